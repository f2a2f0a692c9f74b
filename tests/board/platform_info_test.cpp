// The platform information record: completion from the board controller,
// the product-identification HOB and the PCD value, the LPC pair handed
// back, and finding the published record.
#include "board/PlatformInfo.h"

#include <cstring>
#include <functional>

#include "platform/FirmwareServices.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Result of one completion run. It keeps the platform alive because the HOBs and the log that the
// tests inspect afterwards live in it.
struct Completed {
  std::unique_ptr<sim::host::HostPlatform> p;
  std::shared_ptr<sim::PcdPpiRecord> pcd;
  PlatformInfo info;
  EFI_STATUS status;
};

Completed Complete(const sim::MachineConfig& config, const sim::PcdPpiConfig& pcd = {true, EFI_SUCCESS}) {
  Completed c;
  c.p = MakePlatform(config);
  // Has to come before completion, which looks the PPI up while it runs. A config starting with
  // false leaves it absent.
  c.pcd = sim::InstallPcdPpi(c.p->foundation, pcd);
  c.info = PlatformInfo{};
  c.status = CompletePlatformInfo(&c.info);
  return c;
}

std::vector<uint8_t> GuidHobData(sim::host::HostPlatform& p, const EFI_GUID& guid, uint32_t size) {
  auto hob = p.foundation.FindGuidHob(guid);
  if (!hob) return {};
  return p.memory.ReadBytes(*hob + 24, size);
}

// Walks the whole HOB list, since FindGuidHob gives a single address and would not reveal a
// duplicate record.
size_t GuidHobCount(sim::host::HostPlatform& p, const EFI_GUID& guid) {
  size_t count = 0;
  for (const auto& hob : p.foundation.Hobs()) {
    EFI_GUID name;
    // The GUID follows the 8-byte generic header. The order of the conditions matters: name is
    // compared only after ReadValue has filled it.
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION && p.memory.ReadValue(hob.address + 8, name) &&
        std::memcmp(&name, &guid, sizeof guid) == 0) {
      ++count;
    }
  }
  return count;
}

// The 36 bytes of the record as later phases read them.
std::vector<uint8_t> ExpectedRecord(uint8_t selector, uint16_t product_id) {
  // Layout: selector and three zero bytes, 16 GUID bytes, the product id, then 14 fixed bytes, 36
  // in all. Multi-byte numbers are stored low byte first, so 29206FC2 begins C2 6F 20 29 and
  // product id 0x802E becomes 2E 80.
  std::vector<uint8_t> r = {selector, 0, 0, 0,
                            // {29206FC2-9EAB-4612-ACA1-1E3D098FB1B3}
                            0xC2, 0x6F, 0x20, 0x29, 0xAB, 0x9E, 0x12, 0x46, 0xAC, 0xA1, 0x1E, 0x3D, 0x09, 0x8F, 0xB1,
                            0xB3, uint8_t(product_id), uint8_t(product_id >> 8), 0x58, 0x22, 0x01, 0x00, 0x00, 0x00,
                            0x03, 0x00, 0x3F, 0x71, 0x03, 0x00, 0x3F, 0x71};
  return r;
}

struct RevisionCase {
  const char* name;
  // The raw code as the controller reports it, before completion masks it.
  uint8_t revision;
  uint8_t selector;
  uint16_t product_id;
};

class ProductIdByRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(ProductIdByRevision, PublishesTheRecordAndSetsPcdTokenSix) {
  const RevisionCase& rc = GetParam();
  sim::MachineConfig config;
  config.board_controller.revision_code = rc.revision;
  auto c = Complete(config);
  EXPECT_EQ(c.status, EFI_SUCCESS);
  EXPECT_EQ(GuidHobData(*c.p, ProductIdRecordGuid, 36), ExpectedRecord(rc.selector, rc.product_id));
  EXPECT_EQ(GuidHobCount(*c.p, ProductIdRecordGuid), 1u);
  ASSERT_EQ(c.pcd->calls.size(), 1u);
  EXPECT_EQ(c.pcd->calls[0].member, "Set16");
  EXPECT_EQ(c.pcd->calls[0].token, 6u);
  EXPECT_EQ(c.pcd->calls[0].value, rc.product_id);
  // The value must also have been stored under token 6, not just passed in the call; at() throws
  // if the token is missing.
  EXPECT_EQ(c.pcd->values.at(6), rc.product_id);
}

// Only the low six bits choose the product: 0x41 & 0x3F is 1, while 0x83 and 0x43 both give 3.
// Codes other than 1, 3 and 4 fall to 0x8888, as 0xFF does after masking to 0x3F. Among these
// cases the selector is 0 for code 3 and 1 otherwise.
INSTANTIATE_TEST_SUITE_P(Codes, ProductIdByRevision,
                         ::testing::Values(RevisionCase{"code_1", 0x01, 1, 0x802E},
                                           RevisionCase{"high_bits_ignored_0x41", 0x41, 1, 0x802E},
                                           RevisionCase{"code_3", 0x03, 0, 0x802F},
                                           RevisionCase{"code_3_with_bit_7", 0x83, 0, 0x802F},
                                           RevisionCase{"code_4", 0x04, 1, 0x8183},
                                           RevisionCase{"code_2", 0x02, 1, 0x8888},
                                           RevisionCase{"zero", 0x00, 1, 0x8888},
                                           RevisionCase{"all_ones_is_0x3F", 0xFF, 1, 0x8888},
                                           RevisionCase{"code_0x43_is_3", 0x43, 0, 0x802F}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformInfoRecord, CompletionSetsItsFieldsAndLeavesTheBoardOnes) {
  sim::MachineConfig config;
  auto p = MakePlatform(config);
  PlatformInfo info;
  // A non-zero fill shows which bytes completion writes. Bytes 4 and 9 still hold 0x99 afterwards,
  // while 5 and 6 become 0 and 7 becomes 1. BoardId 0x1234 stays as 34 12, and family 7 stays at
  // byte 8.
  std::memset(&info, 0x99, sizeof info);
  info.BoardId = 0x1234;
  info.BoardFamily = 7;
  info.EcPresent = 1;
  EXPECT_EQ(CompletePlatformInfo(&info), EFI_SUCCESS);
  uint8_t bytes[10];
  std::memcpy(bytes, &info, 10);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10),
            (std::vector<uint8_t>{0x01, 0x01, 0x34, 0x12, 0x99, 0x00, 0x00, 0x01, 0x07, 0x99}));
}

TEST(PlatformInfoRecord, AnExistingRecordStaysAndThePcdIsStillSet) {
  sim::MachineConfig config;
  config.board_controller.revision_code = 0x04;
  auto p = MakePlatform(config);
  auto pcd = sim::InstallPcdPpi(p->foundation, {true, EFI_SUCCESS});
  // GUID first, then 36 data bytes filled with 0x5A, a pattern that differs from the real record,
  // so an overwrite would show.
  std::vector<uint8_t> body(16 + 36, 0x5A);
  std::memcpy(body.data(), &ProductIdRecordGuid, 16);
  p->foundation.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, body.data(), static_cast<uint16_t>(body.size()));
  PlatformInfo info{};
  EXPECT_EQ(CompletePlatformInfo(&info), EFI_SUCCESS);
  EXPECT_EQ(GuidHobCount(*p, ProductIdRecordGuid), 1u);
  EXPECT_EQ(GuidHobData(*p, ProductIdRecordGuid, 36), std::vector<uint8_t>(36, 0x5A)) << "unchanged";
  ASSERT_EQ(pcd->calls.size(), 1u);
  // Revision code 4 maps to 0x8183, so the PCD value is worked out afresh and not taken from the
  // record already in the list.
  EXPECT_EQ(pcd->calls[0].value, 0x8183u) << "from the new code";
}

TEST(PlatformInfoRecord, WithoutThePcdPpiTheRecordIsStillPublished) {
  auto c = Complete({}, {false, EFI_SUCCESS});
  EXPECT_EQ(c.status, EFI_SUCCESS);
  EXPECT_TRUE(c.pcd->calls.empty());
  long located = LogIndex(c.p->foundation, "LocatePpi", "PcdPpi");
  // The log may show the PPI by name or by the start of its GUID, so either form is accepted.
  if (located < 0) located = LogIndex(c.p->foundation, "LocatePpi", "06E81C58");
  // Stops the test before a negative index reaches Log() below.
  ASSERT_GE(located, 0) << "looked for";
  EXPECT_EQ(c.p->foundation.Log()[located].status, EFI_NOT_FOUND);
  EXPECT_EQ(GuidHobData(*c.p, ProductIdRecordGuid, 36), ExpectedRecord(1, 0x802E));
}

TEST(PlatformInfoRecord, AFailingPcdServiceIsIgnored) {
  auto c = Complete({}, {true, EFI_DEVICE_ERROR});
  EXPECT_EQ(c.status, EFI_SUCCESS);
  // One call despite the error: the failed set is not retried, and neither the returned status nor
  // the record depends on it.
  EXPECT_EQ(c.pcd->calls.size(), 1u);
  EXPECT_EQ(GuidHobData(*c.p, ProductIdRecordGuid, 36), ExpectedRecord(1, 0x802E));
}

TEST(PlatformInfoRecord, OutOfHobSpaceForTheRecordIsIgnored) {
  sim::FoundationConfig foundation;
  foundation.fail_hob_creation_at = 1;
  auto p = MakePlatform({}, foundation);
  // The TSC frequency HOB is not needed here: no delay is made.
  PlatformInfo info{};
  EXPECT_EQ(CompletePlatformInfo(&info), EFI_SUCCESS);
  EXPECT_FALSE(p->foundation.FindGuidHob(ProductIdRecordGuid));
  // The field started at 0, so completion still filled the caller's structure although the HOB
  // could not be created.
  EXPECT_EQ(info.Byte7, 1);
}

TEST(PlatformInfoRecord, TheLpcPairIsOpenedForTheEmbeddedControllerThenRestored) {
  auto p = MakePlatform();
  // The upper half, 0x3403, is the decode enables at 0x82. It leaves the embedded-controller bit
  // clear, so completion has something to open and then to restore.
  p->machine.MmioWrite(PciAddr(0, 31, 0, 0x80), 4, 0x34030010);
  const uint32_t before = static_cast<uint32_t>(p->machine.MmioRead(PciAddr(0, 31, 0, 0x80), 4));
  // Confirms that the register holds the whole value; otherwise the restore check at the end would
  // prove little.
  ASSERT_EQ(before, 0x34030010u);
  // Drops the setup write, so that only the writes made by completion are compared.
  p->machine.Trace().Clear();
  PlatformInfo info{};
  CompletePlatformInfo(&info);
  // Bit 0x0800 of the enables is 0x08000000 in the dword: 0x34030010 becomes 0x3C030010 and then
  // returns. The lower half is written back unchanged both times.
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, PciAddr(0, 31, 0, 0x80)),
            (std::vector<uint64_t>{0x3C030010, 0x34030010}));
  for (const auto& a : Accesses(p->machine, Space::Pci, Op::Write, PciAddr(0, 31, 0, 0x80))) EXPECT_EQ(a.width, 4);
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 31, 0, 0x80), 4), before);
}

struct ControllerCase {
  const char* name;
  std::function<void(sim::BoardControllerConfig&)> setup;
  // Expected number of status polls, counting the one that finds the controller ready or the last
  // one before giving up.
  size_t status_reads;
  uint8_t code;
  uint8_t page_left;
};

class BoardRevisionCode : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(BoardRevisionCode, WaitsBoundedForReadyThenReadsPageC) {
  const ControllerCase& c = GetParam();
  sim::MachineConfig config;
  config.board_controller.revision_code = 0x2B;
  // Only the low nibble is used to choose the page left selected, so 0xA5 must end as page 5.
  config.board_controller.home_page = 0xA5;
  // Runs after the common values are set and before the platform is built, so a case can override
  // any of them.
  c.setup(config.board_controller);
  auto p = MakePlatform(config);
  EXPECT_EQ(ReadBoardRevisionCode(), c.code);

  const auto status_reads = Accesses(p->machine, Space::Io, Op::Read, 0x904);
  EXPECT_EQ(status_reads.size(), c.status_reads);
  const auto pages = WrittenValues(p->machine, Space::Io, 0x9FF);
  // One page write per poll, one for page 0x0C and one for the page left at the end: 1002 when the
  // controller is never ready. Fatal, because the lines below index this list.
  ASSERT_EQ(pages.size(), c.status_reads + 2);
  for (size_t i = 0; i < c.status_reads; ++i) EXPECT_EQ(pages[i], 0u) << "page 0 before each status read";
  EXPECT_EQ(pages[c.status_reads], 0x0Cu);
  EXPECT_EQ(pages.back(), c.page_left) << "the low four bits of port 0xA03";
  const long revision = IndexOf(p->machine, Space::Io, Op::Read, 0x982);
  const long home = IndexOf(p->machine, Space::Io, Op::Read, 0xA03);
  // The home page is read after the revision, so page 0x0C is still selected when port 0x982 is
  // read.
  EXPECT_GT(home, revision);
}

// Three not-ready answers mean four reads, the fourth being the ready one. A controller that is
// never ready costs 1000 polls, after which the code is read anyway and no error is reported.
INSTANTIATE_TEST_SUITE_P(
    Controllers, BoardRevisionCode,
    ::testing::Values(
        ControllerCase{"ready_at_once", [](sim::BoardControllerConfig&) {}, 1, 0x2B, 0x05},
        ControllerCase{"ready_after_three", [](sim::BoardControllerConfig& b) { b.ready_after_reads = 3; }, 4, 0x2B,
                       0x05},
        ControllerCase{"never_ready", [](sim::BoardControllerConfig& b) { b.never_ready = true; }, 1000, 0x2B, 0x05},
        // All-ones: ready at once, code 0xFF, page 0x0F left selected.
        ControllerCase{"absent", [](sim::BoardControllerConfig& b) { b.present = false; }, 1, 0xFF, 0x0F}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformInfoRecord, AnAbsentBoardControllerGivesTheCatchAllProductId) {
  sim::MachineConfig config;
  config.board_controller.present = false;
  auto c = Complete(config);
  // Every port reads as all ones, so the code is 0xFF, masked to 0x3F. That matches no known code
  // and gives 0x8888 with selector 1.
  EXPECT_EQ(GuidHobData(*c.p, ProductIdRecordGuid, 36), ExpectedRecord(1, 0x8888));
}

TEST(GetPlatformInfoLookup, NoRecordIsNotFoundWithANullPointer) {
  auto p = MakePlatform();
  // A stale non-null pointer shows that the lookup clears the caller's variable on failure instead
  // of leaving it alone.
  PlatformInfo* info = reinterpret_cast<PlatformInfo*>(0x1234);
  EXPECT_EQ(GetPlatformInfo(&info), EFI_NOT_FOUND);
  EXPECT_EQ(info, nullptr);
}

TEST(GetPlatformInfoLookup, TheRecordNearerTheStartOfTheListWins) {
  auto p = MakePlatform();
  // The third initializer is BoardId. The two records differ there, which tells below which one
  // was found.
  const PlatformInfo first = {1, 1, 0x54, 0, 0, 0, 1, 2, 0};
  const PlatformInfo second = {1, 1, 0x42, 0, 0, 0, 1, 1, 0};
  BuildGuidDataHob(&PlatformInfoHobGuid, &first, sizeof first);
  BuildGuidDataHob(&PlatformInfoHobGuid, &second, sizeof second);
  PlatformInfo* info = nullptr;
  EXPECT_EQ(GetPlatformInfo(&info), EFI_SUCCESS);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->BoardId, 0x54);
  // The pointer leads straight into the HOB data, past the 24 bytes of header and GUID. It is not
  // a copy, so a write through it would change the published record.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info), *p->foundation.FindGuidHob(PlatformInfoHobGuid) + 24);
}

}  // namespace
