/*
 * Tests how the firmware's default settings become variable-store HOBs. PublishDefaultStore looks
 * through the firmware volumes for a named freeform file, copies the store from its first section
 * into a HOB, and applies the byte patches of later sections until one lists this board. In
 * recovery mode it also registers OnMemoryConvertDefaultStore, which copies the live variables
 * into a plain store once permanent memory exists. The two steps share only the HOB list, where
 * the board id must already be present as a PlatformInfo record. The helpers build stores, files
 * and volumes, and the tests compare the HOB bytes with a separately built expected store.
 */
#include <cstring>

#include "board/PlatformInfo.h"
#include "frame/DefaultStore.h"
#include "platform/FirmwareServices.h"
#include "sim/foundation/VariableStoreImage.h"
#include "support/Fixture.h"
#include "image/FirmwareVolume.h"

namespace {

using namespace testing_support;
using sim::StoreFormat;
using sim::StoreSpec;
using sim::StoreVariable;

// The board id that the default PlatformInfo record carries. Sections name boards as pairs of
// default set and SKU, and only set 0 with this SKU counts as a match.
constexpr uint16_t kSku = 0x55;
constexpr EFI_GUID kVendor = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOtherVendor = {0x5678EF01, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr EFI_GUID kOtherFile = {0x0BADF11E, 0x5555, 0x6666, {9, 9, 9, 9, 9, 9, 9, 9}};

// Gives neighbouring bytes different values, so a patch that lands one byte off shows up in the
// comparison. The cast makes the sequence wrap after 0xFF.
std::vector<uint8_t> Counting(uint8_t first, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

StoreVariable Var(std::u16string name, const EFI_GUID& guid, uint32_t attributes, std::vector<uint8_t> data) {
  StoreVariable v;
  v.name = std::move(name);
  v.guid = guid;
  v.attributes = attributes;
  v.data = std::move(data);
  return v;
}

// The 16 data bytes run from 0x10 to 0x1F, so an unpatched byte n reads 0x10 + n. Most patch tests
// aim at this variable.
StoreVariable SetupVar() { return Var(u"Setup", kVendor, 0x7, Counting(0x10, 16)); }
StoreVariable LangVar() { return Var(u"Lang", kOtherVendor, 0x3, {'e', 'n', 'g', 0}); }
StoreVariable StaleVar() {
  StoreVariable v = Var(u"Stale", kVendor, 0x7, {0xA1, 0xA2, 0xA3});
  v.state = 0x3C;  // deleted: valid sizes, not live
  return v;
}
// An erased slot: its sizes count as 0, so the next header follows its own 60 bytes.
StoreVariable ErasedVar() {
  // The header claims 8 bytes of name and 8 of data, but header_only stores neither. A walk that
  // believed those sizes would step 16 bytes too far and miss the variable that follows.
  StoreVariable v = Var(u"", kVendor, 0xFFFFFFFF, {});
  v.state = 0xFF;
  v.header_only = true;
  v.name_size = 8;
  v.data_size = 8;
  return v;
}

// With the default list, Setup is variable 0 and Lang is variable 3, with a deleted and an erased
// entry between them. Tests use these indexes, so changing the order breaks their offsets. The
// Format and State bytes are set explicitly so that the conversion can be seen to carry them over.
StoreSpec AuthenticatedStore(std::vector<StoreVariable> variables = {SetupVar(), StaleVar(), ErasedVar(), LangVar()}) {
  StoreSpec spec;
  spec.format = StoreFormat::Authenticated;
  spec.format_byte = 0x5A;
  spec.state_byte = 0xFE;
  spec.variables = std::move(variables);
  return spec;
}

// The plain store the conversion must produce: the live variables, same Format and State.
std::vector<uint8_t> ConvertedStore(std::vector<StoreVariable> live) {
  // Starting from the authenticated spec keeps the Format and State bytes equal on both sides. The
  // caller passes only the variables that should survive; nothing is filtered here.
  StoreSpec spec = AuthenticatedStore(std::move(live));
  spec.format = StoreFormat::Plain;
  return sim::BuildVariableStore(spec).bytes;
}

// Offset of a variable's data byte in the store as it lies in a file's first section.
uint16_t DataOffset(const StoreSpec& spec, size_t variable, size_t byte, size_t first_entries = 1) {
  // The alignment of the first variable depends on where the store begins, and that depends on how
  // many board pairs precede it in the section. A wrong first_entries therefore shifts the offset.
  // The result is 16 bits wide because that is the offset field of a patch record.
  const auto image = sim::BuildVariableStore(spec, sim::FirstSectionStorePhase(first_entries));
  return static_cast<uint16_t>(image.data_offsets[variable] + byte);
}

// Prepares a platform in the given boot mode, by default with the PlatformInfo record that names
// the board. That record is the first HOB creation, which matters to tests that make a later
// creation fail by number.
std::unique_ptr<sim::host::HostPlatform> Board(EFI_BOOT_MODE mode, uint16_t sku = kSku, bool record = true,
                                               sim::FoundationConfig foundation = {}) {
  foundation.boot_mode = mode;
  auto p = MakePlatform({}, foundation);
  if (record) {
    PlatformInfo info{};
    info.BoardId = sku;
    BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info);
  }
  return p;
}

// Wraps each body in a well-formed raw section. Use RawFile instead where a test needs a section
// header with a false size.
image::FileSpec SectionFile(const std::vector<std::vector<uint8_t>>& bodies, EFI_GUID name = DefaultStoreFileGuid,
                            uint8_t type = EFI_FV_FILETYPE_FREEFORM) {
  image::FileSpec file;
  file.name = name;
  file.type = type;
  for (const auto& body : bodies) file.sections.push_back(image::RawSection(body));
  return file;
}

// Takes the file contents as they are, section headers included, so that damaged or missing
// sections can be expressed.
image::FileSpec RawFile(std::vector<uint8_t> data, EFI_GUID name = DefaultStoreFileGuid,
                        uint8_t type = EFI_FV_FILETYPE_FREEFORM) {
  image::FileSpec file;
  file.name = name;
  file.type = type;
  file.data = std::move(data);
  return file;
}

// Volumes are numbered in the order they are added, and the search order tests rely on that. The
// ASSERT leaves only this helper, so a test whose volume failed to build is marked failed but runs
// on.
void AddVolume(sim::host::HostPlatform& p, const std::vector<image::FileSpec>& files) {
  std::string error;
  const auto volume = image::BuildVolume({}, files, &error);
  ASSERT_TRUE(volume) << error;
  p.foundation.AddFirmwareVolume(*volume);
}

std::vector<uint8_t> HobData(sim::host::HostPlatform& p, const EFI_GUID& name, size_t count) {
  const auto hob = p.foundation.FindGuidHob(name);
  if (!hob) return {};
  // The data of a GUID HOB starts 24 bytes in, after the 8-byte HOB header and the 16-byte GUID. A
  // missing HOB gives an empty vector, which then fails the comparison instead of reading a bad
  // address.
  return p.memory.ReadBytes(*hob + 24, static_cast<uint32_t>(count));
}

uint16_t HobLength(sim::host::HostPlatform& p, const EFI_GUID& name) {
  const auto hob = p.foundation.FindGuidHob(name);
  // The length field sits 2 bytes into the HOB header. No real HOB has length 0, so that value can
  // stand for a missing one.
  return hob ? GuestRead<uint16_t>(p.memory, *hob + 2) : 0;
}

// Header and data together are rounded up to a multiple of 8: 3 data bytes give 24 + 3 = 27, and
// so a length of 32. The result must fit 16 bits, which limits how large a store can be published.
uint16_t GuidHobLength(size_t data) { return static_cast<uint16_t>((24 + data + 7) & ~size_t{7}); }

bool ConversionRegistered(const sim::Foundation& f) {
  // The log entry names both the PPI and the callback, so another module's notification on
  // permanent memory does not count as this one.
  return LogIndex(f, "NotifyPpi", "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI -> OnMemoryConvertDefaultStore") >= 0;
}

// ---------------------------------------------------------------- when it acts

struct ModeCase {
  const char* name;
  EFI_BOOT_MODE mode;
  bool loads;
};

class DefaultStoreBootMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DefaultStoreBootMode, OnlyRecoveryAndDefaultSettingsSearchForTheFile) {
  const ModeCase& c = GetParam();
  auto p = Board(c.mode);
  const StoreSpec spec = AuthenticatedStore();
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(spec, {{0, kSku}}, {}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  // Checks the search as well as the result: in the other modes the volumes must not even be
  // looked at, although a matching file is there.
  EXPECT_EQ(LogIndex(p->foundation, "FfsFindNextVolume") >= 0, c.loads);
  EXPECT_EQ(p->foundation.FindGuidHob(AuthenticatedStoreGuid).has_value(), c.loads);
}

INSTANTIATE_TEST_SUITE_P(Modes, DefaultStoreBootMode,
                         ::testing::Values(ModeCase{"full_configuration", BOOT_WITH_FULL_CONFIGURATION, false},
                                           ModeCase{"no_changes", BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, false},
                                           ModeCase{"s3_resume", BOOT_ON_S3_RESUME, false},
                                           ModeCase{"flash_update", BOOT_ON_FLASH_UPDATE, false},
                                           ModeCase{"default_settings", BOOT_WITH_DEFAULT_SETTINGS, true},
                                           ModeCase{"recovery", BOOT_IN_RECOVERY_MODE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultStore, WithoutAPlatformInfoRecordNothingIsSearched) {
  // Recovery mode and a matching file are both present, so the missing record is the only reason
  // left for the failure.
  auto p = Board(BOOT_IN_RECOVERY_MODE, kSku, /*record=*/false);
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(AuthenticatedStore(), {{0, kSku}}, {}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_NOT_FOUND);
  EXPECT_EQ(LogIndex(p->foundation, "FfsFindNextVolume"), -1);
}

// ---------------------------------------------------------------- the store and its patches

TEST(DefaultStore, FirstSectionSkuGetsTheStoreUnpatchedAndDefaultSettingsRegisterNoConversion) {
  // The first section lists two boards and the match is its second pair, so the whole list has to
  // be scanned. The later section names the same board with a patch to 0xEE; it must not be
  // applied, because the search ended at the first match.
  auto p = Board(BOOT_WITH_DEFAULT_SETTINGS);
  const StoreSpec spec = AuthenticatedStore();
  const auto sections = sim::DefaultStoreSections(
      spec, {{0, 0x10}, {0, kSku}}, {{{{0, kSku}}, {{DataOffset(spec, 0, 0, 2), 0xEE}}}});
  AddVolume(*p, {SectionFile(sections)});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);

  // In the HOB the variables start right after the header: Size shrinks by the two bytes
  // of alignment the store needed in the file.
  const auto expected = sim::BuildVariableStore(spec).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
  // The store's Size in the file includes the 2 alignment bytes that the HOB copy drops. The HOB
  // is allocated before that shrink, so its length is counted from the larger size.
  EXPECT_EQ(HobLength(*p, AuthenticatedStoreGuid), GuidHobLength(expected.size() + 2 + 3)) << "data length Size + 3";
  EXPECT_FALSE(ConversionRegistered(p->foundation));
}

TEST(DefaultStore, PatchesAddUpToTheMatchingSectionAndRecoveryConvertsOnceMemoryExists) {
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  const StoreSpec spec = AuthenticatedStore();
  const auto setup = [&](size_t byte) { return DataOffset(spec, 0, byte); };
  const auto sections = sim::DefaultStoreSections(
      spec, {{0, 0x10}},
      {
          {{{1, kSku}, {0, 0x20}}, {{setup(0), 0xA0}, {setup(1), 0xA1}}},  // another default set: no match
          {{{0, kSku}}, {{setup(1), 0xB1}, {DataOffset(spec, 3, 0), 'f'}}},
          {{{0, kSku}}, {{setup(2), 0xC2}}},  // after the match: never applied
      });
  AddVolume(*p, {SectionFile(sections)});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);

  // Setup byte 0 keeps 0xA0 from a section that does not match, because patches accumulate on the
  // way to the match. Byte 1 is written as 0xA1 and then 0xB1, so the later section wins. Byte 2
  // stays 0x12, since the section holding 0xC2 lies after the match.
  StoreSpec patched = spec;
  patched.variables[0].data[0] = 0xA0;
  patched.variables[0].data[1] = 0xB1;
  patched.variables[3].data[0] = 'f';
  const auto expected = sim::BuildVariableStore(patched).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
  ASSERT_TRUE(ConversionRegistered(p->foundation));
  // Before permanent memory exists only the notification may be in place. Installing memory below
  // is what runs the callback and creates the plain copy.
  EXPECT_FALSE(p->foundation.FindGuidHob(PlainStoreGuid));

  p->foundation.InstallPermanentMemory({});
  // Only the live variables, past the deleted one and the erased header.
  const auto converted = ConvertedStore({patched.variables[0], patched.variables[3]});
  EXPECT_EQ(HobData(*p, PlainStoreGuid, converted.size()), converted);
  // The target is sized from the live variables alone, so the room taken by the deleted and erased
  // entries is not carried over.
  EXPECT_EQ(HobLength(*p, PlainStoreGuid), GuidHobLength(converted.size() + 3));
  const long returned = LogIndex(p->foundation, "NotifyReturned", "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI");
  ASSERT_GE(returned, 0);
  EXPECT_EQ(p->foundation.Log()[returned].status, EFI_SUCCESS);
}

// Recovery mode is chosen because it would register the conversion for an authenticated store. A
// store that is already plain must be published under its own GUID and left at that.
TEST(DefaultStore, APlainStoreIsPublishedAndNotConverted) {
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  StoreSpec spec = AuthenticatedStore({SetupVar(), LangVar()});
  spec.format = StoreFormat::Plain;
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(spec, {{0, kSku}}, {}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  const auto expected = sim::BuildVariableStore(spec).bytes;
  EXPECT_EQ(HobData(*p, PlainStoreGuid, expected.size()), expected);
  EXPECT_FALSE(ConversionRegistered(p->foundation));
}

TEST(DefaultStore, AnUnmatchedSkuHidesTheStoreHob) {
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  const StoreSpec spec = AuthenticatedStore();
  // The second section holds the right SKU but under default set 1, next to set 0 with another
  // SKU. Neither pair alone is a match, so the two halves must be compared together.
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(spec, {{0, 0x10}}, {{{{0, 0x20}, {1, kSku}}, {}}}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_NOT_FOUND);
  EXPECT_FALSE(p->foundation.FindGuidHob(AuthenticatedStoreGuid));
  // The store is copied before the boards are compared, so a HOB already exists when the search
  // fails. It cannot be removed from the list; its type is changed to unused while its length
  // stays, which keeps the HOBs after it reachable.
  const size_t size = sim::BuildVariableStore(spec, 2).bytes.size();
  int unused = 0;
  for (const auto& hob : p->foundation.Hobs()) {
    if (hob.type != EFI_HOB_TYPE_UNUSED) continue;
    ++unused;
    EXPECT_EQ(hob.length, GuidHobLength(size + 3));
  }
  EXPECT_EQ(unused, 1);
  EXPECT_FALSE(ConversionRegistered(p->foundation));
}

TEST(DefaultStore, TheFirstMatchingFileInVolumeOrderIsUsed) {
  auto p = Board(BOOT_WITH_DEFAULT_SETTINGS);
  StoreSpec first = AuthenticatedStore({SetupVar()});
  StoreSpec second = first;
  // The second store differs from the first only in its Setup bytes, all 0x77, so the HOB contents
  // reveal which file was taken.
  second.variables[0].data.assign(16, 0x77);
  const auto sections = [](const StoreSpec& s) { return sim::DefaultStoreSections(s, {{0, kSku}}, {}); };
  // Volume 0: the name on a file of another type, another freeform file, then the store.
  AddVolume(*p, {SectionFile(sections(second), DefaultStoreFileGuid, EFI_FV_FILETYPE_RAW),
                 SectionFile(sections(second), kOtherFile), SectionFile(sections(first))});
  AddVolume(*p, {SectionFile(sections(second))});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  const auto expected = sim::BuildVariableStore(first).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
}

TEST(DefaultStore, TheLowerNumberedVolumeWins) {
  // Both volumes hold a valid match for this board, so only the search order decides between them.
  auto p = Board(BOOT_WITH_DEFAULT_SETTINGS);
  StoreSpec first = AuthenticatedStore({SetupVar()});
  StoreSpec second = first;
  second.variables[0].data.assign(16, 0x77);
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(first, {{0, kSku}}, {}))});
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(second, {{0, kSku}}, {}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  const auto expected = sim::BuildVariableStore(first).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
  EXPECT_EQ(LogIndex(p->foundation, "FfsFindNextVolume", "1"), -1) << "the search ends with the first file";
}

struct MissingCase {
  const char* name;
  std::vector<std::vector<image::FileSpec>> volumes;
};

class DefaultStoreMissing : public ::testing::TestWithParam<MissingCase> {};

// Nothing usable is found in these cases, so no HOB may be created at all, not even one that is
// hidden afterwards. The PlatformInfo record is the one GUID HOB allowed, recognised by its
// length.
TEST_P(DefaultStoreMissing, IsNotFoundAndPublishesNothing) {
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  for (const auto& files : GetParam().volumes) AddVolume(*p, files);
  EXPECT_EQ(PublishDefaultStore(), EFI_NOT_FOUND);
  for (const auto& hob : p->foundation.Hobs()) {
    EXPECT_NE(hob.type, EFI_HOB_TYPE_UNUSED);
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION) EXPECT_EQ(hob.length, GuidHobLength(sizeof(PlatformInfo)));
  }
}

// The last case has a section that does list this board but ends after the list. Matching the
// board is not enough; there must also be room for a store.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultStoreMissing,
    ::testing::Values(MissingCase{"no_volume", {}},
                      MissingCase{"no_such_file",
                                  {{SectionFile(sim::DefaultStoreSections(AuthenticatedStore(), {{0, kSku}}, {}),
                                                kOtherFile)}}},
                      MissingCase{"file_without_sections", {{RawFile({})}}},
                      MissingCase{"section_too_small_for_a_store",
                                  {{RawFile(sim::DefaultStoreFileData({sim::DefaultSectionBody({{0, kSku}}, {})}))}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is how many bytes are left over after the last whole record. A record takes 3
// bytes, a 16-bit offset and a value, so 1 and 2 are the possible remainders.
class TrailingRecordBytes : public ::testing::TestWithParam<size_t> {};

TEST_P(TrailingRecordBytes, AreIgnored) {
  auto p = Board(BOOT_WITH_DEFAULT_SETTINGS);
  const StoreSpec spec = AuthenticatedStore({SetupVar()});
  auto records = sim::DeltaRecords({{DataOffset(spec, 0, 4), 0x44}});
  // What would be the start of one more record: an offset into the store.
  const uint16_t bait = DataOffset(spec, 0, 5);
  // The offset is stored low byte first, as in a real record. With both bytes present only the
  // value is missing, so a reader that rounded up would patch Setup byte 5.
  const uint8_t tail[2] = {static_cast<uint8_t>(bait), static_cast<uint8_t>(bait >> 8)};
  records.insert(records.end(), tail, tail + GetParam());
  const auto first = sim::BuildVariableStore(spec, sim::FirstSectionStorePhase(1)).bytes;
  // The next section starts with 0x99 bytes, which a 3-byte read past the end would take as the value.
  const auto bodies = std::vector<std::vector<uint8_t>>{sim::DefaultSectionBody({{0, 0x10}}, first),
                                                        sim::DefaultSectionBody({{0, kSku}}, records),
                                                        std::vector<uint8_t>(8, 0x99)};
  AddVolume(*p, {RawFile(sim::DefaultStoreFileData(bodies))});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  // Byte 4 changes to 0x44 from the whole record, and byte 5 must keep its original 0x15.
  StoreSpec patched = spec;
  patched.variables[0].data[4] = 0x44;
  const auto expected = sim::BuildVariableStore(patched).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Remainders, TrailingRecordBytes, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "_bytes"; });

// ---------------------------------------------------------------- damaged files

class SectionSizeBelowHeader : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SectionSizeBelowHeader, EndsTheWalk) {
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  const StoreSpec spec = AuthenticatedStore({SetupVar()});
  const auto first = sim::BuildVariableStore(spec, sim::FirstSectionStorePhase(1)).bytes;
  // The third section is intact and lists this board, so finding it would make the call succeed.
  // The damaged second section must stop the walk before that.
  const auto bodies = std::vector<std::vector<uint8_t>>{
      sim::DefaultSectionBody({{0, 0x10}}, first),
      sim::DefaultSectionBody({{0, kSku}}, sim::DeltaRecords({{DataOffset(spec, 0, 0), 0xAA}})),
      sim::DefaultSectionBody({{0, kSku}}, {})};
  // An empty optional keeps a section's true size, so only the second header is given the false
  // one.
  AddVolume(*p, {RawFile(sim::DefaultStoreFileData(bodies, {std::nullopt, GetParam()}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_NOT_FOUND) << "no section after the damaged one is reached";
  EXPECT_FALSE(p->foundation.FindGuidHob(AuthenticatedStoreGuid));
}

// A section header is 4 bytes long. Size 0 would leave a walk standing on the same section for
// ever, while 1 and 3 would move it to a place inside the header.
INSTANTIATE_TEST_SUITE_P(Sizes, SectionSizeBelowHeader, ::testing::Values(0u, 1u, 3u),
                         [](const auto& info) { return "size_" + std::to_string(info.param); });

TEST(DefaultStore, ASectionClaimingMoreThanTheFileEndsWithTheFile) {
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  StoreSpec spec = AuthenticatedStore({SetupVar()});
  const uint16_t bait = DataOffset(spec, 0, 5);
  std::vector<uint8_t> data;
  // Tries 0 to 7 free bytes at the end of the store until the 24-byte file header plus the data is
  // a multiple of 8. Files are aligned to 8, so no padding then separates this file from the next.
  // The chosen padding stays in spec and is therefore part of the expected store too.
  for (uint32_t pad = 0; pad < 8; ++pad) {
    spec.free_bytes = pad;
    const auto bodies = std::vector<std::vector<uint8_t>>{
        sim::DefaultSectionBody({{0, 0x10}}, sim::BuildVariableStore(spec, sim::FirstSectionStorePhase(1)).bytes),
        sim::DefaultSectionBody({{0, kSku}},
                                sim::DeltaRecords({{DataOffset(spec, 0, 4), 0x44}, {DataOffset(spec, 0, 6), 0x66}}))};
    data = sim::DefaultStoreFileData(bodies);
    if ((24 + data.size()) % 8 == 0) {
      // The second section claims 0x30 bytes more than it has, which reaches into the header of
      // the next file.
      data = sim::DefaultStoreFileData(bodies, {std::nullopt, static_cast<uint32_t>(4 + bodies[1].size() + 0x30)});
      break;
    }
  }
  ASSERT_EQ((24 + data.size()) % 8, 0u) << "the next file starts right where this one ends";
  // Read as records, the next file's name would write 0xEE to a byte of the store.
  const EFI_GUID bait_name = {0x00EE0000u | bait, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  // The name is the first field of a file header, so its bytes come straight after the genuine
  // records: the bait offset low byte first, then 0xEE. A walk bounded by the section's claim
  // instead of the file would change Setup byte 5.
  AddVolume(*p, {RawFile(data), RawFile({1, 2, 3, 4}, bait_name, EFI_FV_FILETYPE_RAW)});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  StoreSpec patched = spec;
  patched.variables[0].data[4] = 0x44;
  patched.variables[0].data[6] = 0x66;
  const auto expected = sim::BuildVariableStore(patched).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
}

TEST(DefaultStore, AFirstSectionClaimingMoreThanTheFileStillGivesItsStore) {
  auto p = Board(BOOT_WITH_DEFAULT_SETTINGS);
  const StoreSpec spec = AuthenticatedStore({SetupVar(), LangVar()});
  const auto body = sim::DefaultSectionBody({{0, kSku}}, sim::BuildVariableStore(spec, 2).bytes);
  // The excess of 0x100 lies behind a complete store. Cutting the section off at the end of the
  // file loses nothing, so the call still succeeds.
  AddVolume(*p, {RawFile(sim::DefaultStoreFileData({body}, {static_cast<uint32_t>(4 + body.size() + 0x100)}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  const auto expected = sim::BuildVariableStore(spec).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
}

struct OversizeCase {
  const char* name;
  uint32_t real_size;     // bytes of store in the file
  uint32_t claimed_size;  // its Size field
  EFI_STATUS status;
};

class StoreSize : public ::testing::TestWithParam<OversizeCase> {};

// Builds a store whose true length and Size field are set independently, then checks either the
// published HOB or that the HOB count did not change.
TEST_P(StoreSize, PublishesOnlyWhatTheFileAndAGuidHobHold) {
  const OversizeCase& c = GetParam();
  auto p = Board(BOOT_WITH_DEFAULT_SETTINGS);
  StoreSpec spec = AuthenticatedStore({SetupVar()});
  const uint32_t variables = static_cast<uint32_t>(sim::BuildVariableStore(spec, 2).bytes.size());
  // Free space fills the store up to real_size. The variables are measured at the same alignment
  // they get in the file, otherwise the total would miss its target.
  spec.free_bytes = c.real_size - variables;
  spec.size = c.claimed_size;
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(spec, {{0, kSku}}, {}))});
  const auto before = p->foundation.Hobs().size();
  EXPECT_EQ(PublishDefaultStore(), c.status);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(HobLength(*p, AuthenticatedStoreGuid), GuidHobLength(c.claimed_size + 3));
    // Skips the 24 bytes before the HOB data and the store's 16-byte GUID to reach its Size field,
    // which must have shrunk by the 2 alignment bytes.
    EXPECT_EQ(GuestRead<uint32_t>(p->memory, *p->foundation.FindGuidHob(AuthenticatedStoreGuid) + 24 + 16),
              c.claimed_size - 2);
  } else {
    EXPECT_EQ(p->foundation.Hobs().size(), before) << "nothing published, not even a hidden HOB";
  }
}

// The limit comes from the 16-bit HOB length: 0xFFDD + 3 + 24 = 0xFFF8 just fits, while one byte
// more gives 0xFFF9, which rounds up to 0x10000. In 32 bits 0xFFFFFFFE + 3 wraps to 1 and would
// look tiny, so the bound must hold before the sum is used. That row also exceeds the file, yet
// reports EFI_OUT_OF_RESOURCES. A store header takes 28 bytes, which makes 27 too small.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreSize,
    ::testing::Values(OversizeCase{"largest_a_hob_holds", 0xFFDD, 0xFFDD, EFI_SUCCESS},
                      OversizeCase{"one_byte_more", 0xFFDE, 0xFFDE, EFI_OUT_OF_RESOURCES},
                      OversizeCase{"wraps_32_bits_with_the_slack", 0x200, 0xFFFFFFFE, EFI_OUT_OF_RESOURCES},
                      OversizeCase{"more_than_the_file_holds", 0x200, 0x300, EFI_NOT_FOUND},
                      OversizeCase{"smaller_than_its_header", 0x200, 27, EFI_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultStore, DeltaRecordsOutsideTheCopiedVariablesAreSkipped) {
  auto p = Board(BOOT_WITH_DEFAULT_SETTINGS);
  const StoreSpec spec = AuthenticatedStore({SetupVar()});
  const uint16_t size = static_cast<uint16_t>(sim::BuildVariableStore(spec, 2).bytes.size());
  // The records aim at the store header (0 and 1), the alignment gap before the first variable
  // (29), the byte just past the store (size) and far beyond it (0xFFFF). The valid record comes
  // last, so it also proves that a skipped record does not end the list.
  const auto sections = sim::DefaultStoreSections(
      spec, {{0, 0x10}},
      {{{{0, kSku}},
        {{0, 0x11}, {1, 0x12}, {29, 0x22}, {size, 0x33}, {0xFFFF, 0x44}, {DataOffset(spec, 0, 0), 0x55}}}});
  AddVolume(*p, {SectionFile(sections)});
  EXPECT_EQ(PublishDefaultStore(), EFI_SUCCESS);
  StoreSpec patched = spec;
  patched.variables[0].data[0] = 0x55;
  const auto expected = sim::BuildVariableStore(patched).bytes;
  const auto hob = p->foundation.FindGuidHob(AuthenticatedStoreGuid);
  ASSERT_TRUE(hob);
  // Type and length are read straight from memory, since a patch applied below the start of the
  // data could damage the HOB's own header.
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, *hob), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, *hob + 2), GuidHobLength(size + 3));
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
  // The HOB's slack after the store is untouched by the record aimed at Size.
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size() + 1).back(), 0xAF);
}

TEST(DefaultStore, AStoreHobThatCannotBeCreatedPublishesNothing) {
  // The record is HOB creation 1; the store would be 2.
  sim::FoundationConfig foundation;
  foundation.fail_hob_creation_at = 2;
  // Recovery mode is used so that a conversion would normally be registered. Without a source
  // store there is nothing to convert, so the notification must be missing too.
  auto p = Board(BOOT_IN_RECOVERY_MODE, kSku, true, foundation);
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(AuthenticatedStore(), {{0, kSku}}, {}))});
  EXPECT_EQ(PublishDefaultStore(), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(p->foundation.FindGuidHob(AuthenticatedStoreGuid));
  EXPECT_FALSE(ConversionRegistered(p->foundation));
}

// ---------------------------------------------------------------- the conversion's bounds

struct ConversionCase {
  const char* name;
  StoreSpec source;
  std::vector<StoreVariable> converted;
};

// Places the entry under test behind a live and a deleted variable, so the walk has to pass both
// before it meets the damage. When size is given, it replaces the true value in the store header.
StoreSpec WithLast(StoreVariable last, std::optional<uint32_t> size = std::nullopt) {
  StoreSpec spec = AuthenticatedStore({SetupVar(), StaleVar(), std::move(last)});
  spec.size = size;
  return spec;
}

// The claimed sizes may differ freely from the 8 data bytes really supplied. With header_only set,
// even those are left out and the store ends right after the header.
StoreVariable Sized(uint32_t name_size, uint32_t data_size, bool header_only) {
  StoreVariable v = Var(u"Big", kVendor, 0x7, Counting(0x60, 8));
  v.name_size = name_size;
  v.data_size = data_size;
  v.header_only = header_only;
  return v;
}

class ConversionBounds : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionBounds, StopsAtTheEndOfTheSourceStore) {
  const ConversionCase& c = GetParam();
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  const auto source = sim::BuildVariableStore(c.source).bytes;
  // The source goes into the HOB list directly, so that damage reaches the conversion without
  // first passing the checks of PublishDefaultStore. The callback is then called by hand, with no
  // need to install permanent memory.
  ASSERT_NE(BuildGuidDataHob(&AuthenticatedStoreGuid, source.data(), source.size()), nullptr);
  EXPECT_EQ(OnMemoryConvertDefaultStore(GetPeiServices(), nullptr, nullptr), EFI_SUCCESS);
  const auto expected = ConvertedStore(c.converted);
  EXPECT_EQ(HobData(*p, PlainStoreGuid, expected.size()), expected);
  // The length shows that a rejected entry adds nothing to the target's size, which the byte
  // comparison alone could not tell.
  EXPECT_EQ(HobLength(*p, PlainStoreGuid), GuidHobLength(expected.size() + 3));
}

// Damage ends the copy but not the call: the variables before it are kept and the status is
// success. 0x80000000 twice sums to 0 in 32 bits and would pass as an empty variable. 0xFFFFFFF0 +
// 8 does not wrap until the 60 header bytes are added, which gives 0x34. With Size 0x8000 the
// entry would fit the claimed store, so the HOB's own length has to be the bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionBounds,
    ::testing::Values(
        ConversionCase{"whole_store", WithLast(LangVar()), {SetupVar(), LangVar()}},
        ConversionCase{"data_running_past_the_end", WithLast(Sized(10, 0x100, false)), {SetupVar()}},
        ConversionCase{"sizes_summing_past_32_bits", WithLast(Sized(0x80000000, 0x80000000, true)), {SetupVar()}},
        ConversionCase{"name_size_all_but_ones", WithLast(Sized(0xFFFFFFF0, 8, true)), {SetupVar()}},
        ConversionCase{"size_field_beyond_the_hob", WithLast(Sized(10, 0x100, true), 0x8000), {SetupVar()}},
        ConversionCase{"header_cut_by_the_size", WithLast(LangVar(), 0x9C), {SetupVar()}}),
    [](const auto& info) { return std::string(info.param.name); });

// The callback must cope with running when no authenticated store was published, and must not
// leave an empty plain store behind.
TEST(DefaultStoreConversion, WithoutASourceStoreIsNotFound) {
  auto p = Board(BOOT_IN_RECOVERY_MODE);
  EXPECT_EQ(OnMemoryConvertDefaultStore(GetPeiServices(), nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_FALSE(p->foundation.FindGuidHob(PlainStoreGuid));
}

TEST(DefaultStoreConversion, ATargetHobThatCannotBeCreatedIsOutOfResources) {
  sim::FoundationConfig foundation;
  foundation.fail_hob_creation_at = 3;  // record, source, then the target
  auto p = Board(BOOT_IN_RECOVERY_MODE, kSku, true, foundation);
  const auto source = sim::BuildVariableStore(AuthenticatedStore()).bytes;
  ASSERT_NE(BuildGuidDataHob(&AuthenticatedStoreGuid, source.data(), source.size()), nullptr);
  // The status is passed back through the callback, so the failure stays visible to whoever
  // dispatched the notification.
  EXPECT_EQ(OnMemoryConvertDefaultStore(GetPeiServices(), nullptr, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(p->foundation.FindGuidHob(PlainStoreGuid));
}

// ---------------------------------------------------------------- the whole boot

TEST(DefaultStore, ARecoveryBootPublishesTheBoardsStoreAndItsPlainCopy) {
  sim::FoundationConfig foundation;
  foundation.boot_mode = BOOT_IN_RECOVERY_MODE;
  // Board is not used here, because the boot itself has to create the PlatformInfo record before
  // the default store is looked up.
  auto p = MakePlatform({}, foundation);
  const StoreSpec spec = AuthenticatedStore();
  // No FRU EEPROM answers on the default machine: the fallback board 0x42.
  AddVolume(*p, {SectionFile(sim::DefaultStoreSections(spec, {{0, 0x42}}, {}))});
  const auto outcome = p->Boot();
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  const auto expected = sim::BuildVariableStore(spec).bytes;
  EXPECT_EQ(HobData(*p, AuthenticatedStoreGuid, expected.size()), expected);
  // A single boot must leave both HOBs: the authenticated store as found in the file, and the
  // plain copy without the deleted and erased entries.
  const auto converted = ConvertedStore({SetupVar(), LangVar()});
  EXPECT_EQ(HobData(*p, PlainStoreGuid, converted.size()), converted);
  // Registered in the main sequence, before the boot mode is decided.
  const long registered =
      LogIndex(p->foundation, "NotifyPpi", "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI -> OnMemoryConvertDefaultStore");
  ASSERT_GE(registered, 0);
  // The default store therefore works from the boot mode set at the start, which is already
  // recovery here, and not from a mode that the later decision might choose.
  EXPECT_LT(registered, LogIndex(p->foundation, "InstallPpi", "EFI_PEI_MASTER_BOOT_MODE_PPI"));
}

}  // namespace
