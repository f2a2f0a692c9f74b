// The simulated PEI foundation's PI semantics, seen from a caller.
#include <cstring>

#include "platform/FirmwareServices.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// The two GUIDs differ in their first field alone, which is also the part the log search for B
// looks for.
constexpr EFI_GUID kPpiA = {0xA0A0A0A0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kPpiB = {0xB0B0B0B0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Callback bookkeeping lives in the test, outside the module.
std::vector<std::string>* g_events = nullptr;

// A notify callback has no parameter for user data, so it reaches the running test through
// g_events. The interface pointer is written out as a decimal number for the test to compare.
EFI_STATUS EFIAPI RecordA(PEI_SERVICES_PTR, EFI_PEI_NOTIFY_DESCRIPTOR*, void* ppi) {
  g_events->push_back("A:" + std::to_string(reinterpret_cast<uintptr_t>(ppi)));
  return EFI_SUCCESS;
}

// The tests use its address and not its value.
const uint32_t kInterfaceA = 0x1234;
// The foundation hands back the installed descriptor's own address, as the LocatePpi test shows,
// so a descriptor must outlive the call that installs it. One local to the callback below would be
// gone when the callback returns.
const EFI_PEI_PPI_DESCRIPTOR kDescriptorB = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kPpiB,
                                             nullptr};

// The two events bracket the inner installation, so whatever B's callback records in between ran
// nested inside it.
EFI_STATUS EFIAPI InstallBFromCallback(PEI_SERVICES_PTR, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  g_events->push_back("installing B");
  InstallPpi(&kDescriptorB);
  g_events->push_back("installed B");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordB(PEI_SERVICES_PTR, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  g_events->push_back("B");
  return EFI_SUCCESS;
}

// gtest builds a new fixture for each test, so the events start empty and the platform is new.
struct FoundationFixture : ::testing::Test {
  std::vector<std::string> events;
  std::unique_ptr<sim::host::HostPlatform> p = MakePlatform();
  void SetUp() override { g_events = &events; }
  // The vector dies with the fixture; clearing the pointer keeps it from outliving what it points
  // to.
  void TearDown() override { g_events = nullptr; }
};

// Descriptor lists have no count and run until an entry carries the terminate flag. With it set, a
// single variable is a complete list; without it the walk would read on past the variable.
constexpr UINTN kNotify = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

TEST_F(FoundationFixture, NotifyForAnInstalledPpiRunsInsideTheRegistration) {
  const EFI_PEI_PPI_DESCRIPTOR a = {kPpi, &kPpiA, const_cast<uint32_t*>(&kInterfaceA)};
  ASSERT_EQ(InstallPpi(&a), EFI_SUCCESS);
  const EFI_PEI_NOTIFY_DESCRIPTOR n = {kNotify, &kPpiA, RecordA};
  events.push_back("before");
  EXPECT_EQ(NotifyPpi(&n), EFI_SUCCESS);
  // With "before" and "after" around the registration, the callback's event can be second of three
  // only if it ran before NotifyPpi returned.
  events.push_back("after");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "A:" + std::to_string(reinterpret_cast<uintptr_t>(&kInterfaceA)));
}

TEST_F(FoundationFixture, NotifyForALaterPpiRunsOnItsInstallationAndCallbacksNest) {
  const EFI_PEI_NOTIFY_DESCRIPTOR na = {kNotify, &kPpiA, InstallBFromCallback};
  const EFI_PEI_NOTIFY_DESCRIPTOR nb = {kNotify, &kPpiB, RecordB};
  ASSERT_EQ(NotifyPpi(&na), EFI_SUCCESS);
  ASSERT_EQ(NotifyPpi(&nb), EFI_SUCCESS);
  // Registering for PPIs that are not there yet calls nothing.
  EXPECT_TRUE(events.empty());
  const EFI_PEI_PPI_DESCRIPTOR a = {kPpi, &kPpiA, nullptr};
  ASSERT_EQ(InstallPpi(&a), EFI_SUCCESS);
  // Installing A calls InstallBFromCallback, which installs B, and B's callback runs before that
  // inner InstallPpi returns. A foundation that queued callbacks would give "installing B",
  // "installed B", "B".
  EXPECT_EQ(events, (std::vector<std::string>{"installing B", "B", "installed B"}));
  // The log shows the nesting depth of the inner installation.
  const long inner = LogIndex(p->foundation, "InstallPpi", "{B0B0B0B0");
  // The index is checked first because a negative one, for no match, must not be used on the log.
  ASSERT_GE(inner, 0);
  EXPECT_GT(p->foundation.Log()[inner].depth, 0u);
}

// Instances count from 0 in order of installation, so with two installed, instance 2 is past the
// end.
TEST_F(FoundationFixture, LocatePpiFindsByGuidAndInstance) {
  uint32_t first = 1, second = 2;
  const EFI_PEI_PPI_DESCRIPTOR d1 = {kPpi, &kPpiA, &first};
  const EFI_PEI_PPI_DESCRIPTOR d2 = {kPpi, &kPpiA, &second};
  InstallPpi(&d1);
  InstallPpi(&d2);
  void* ppi = nullptr;
  EXPECT_EQ(LocatePpi(&kPpiA, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &first);
  // The library's LocatePpi takes no instance and finds the first, so the later ones are asked for
  // through the services table.
  PEI_SERVICES_PTR services = GetPeiServices();
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  EXPECT_EQ((*services)->LocatePpi(services, &kPpiA, 1, &descriptor, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &second);
  EXPECT_EQ(descriptor, &d2);
  EXPECT_EQ((*services)->LocatePpi(services, &kPpiA, 2, nullptr, &ppi), EFI_NOT_FOUND);
  EXPECT_EQ(LocatePpi(&kPpiB, &ppi), EFI_NOT_FOUND);
}

// Each call gets a descriptor carrying the other kind's flag, and a refused list must leave no
// entry behind.
TEST_F(FoundationFixture, MalformedDescriptorListsAreRejectedWhole) {
  const EFI_PEI_PPI_DESCRIPTOR not_a_ppi = {kNotify, &kPpiA, nullptr};
  EXPECT_EQ(InstallPpi(&not_a_ppi), EFI_INVALID_PARAMETER);
  const EFI_PEI_NOTIFY_DESCRIPTOR not_a_notify = {kPpi, &kPpiA, RecordA};
  EXPECT_EQ(NotifyPpi(&not_a_notify), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(p->foundation.Ppis().empty());
  EXPECT_TRUE(p->foundation.Notifications().empty());
}

TEST_F(FoundationFixture, BootModeLivesInTheHandOffHob) {
  EXPECT_EQ(GetBootMode(), BOOT_WITH_FULL_CONFIGURATION);
  SetBootMode(BOOT_ON_S3_RESUME);
  EXPECT_EQ(GetBootMode(), BOOT_ON_S3_RESUME);
  // The hand-off HOB is the first in the list, so the list's address can be read as that HOB.
  const auto* phit = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(GetHobList());
  EXPECT_EQ(phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(phit->BootMode, BOOT_ON_S3_RESUME);
}

// A length of 27 becomes (27 + 7) & ~7 = 32, which keeps the next HOB on an 8-byte boundary.
TEST_F(FoundationFixture, CreateHobRoundsLengthsUpToEightAndKeepsTheEndHob) {
  void* hob = nullptr;
  ASSERT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 27, &hob), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER*>(hob)->HobLength, 32u);
  EXPECT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 4, &hob), EFI_INVALID_PARAMETER) << "shorter than a header";
  const auto hobs = p->foundation.Hobs();
  // Hand-off, the one created and the end marker: the refused request for 4 bytes has added
  // nothing.
  ASSERT_EQ(hobs.size(), 3u);
  EXPECT_EQ(hobs[0].type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[1].type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(hobs[2].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  for (const auto& h : hobs) EXPECT_EQ(h.address % 8, 0u);
}

// Allocations count from 1, and the third succeeds again: the setting fails one call, not all from
// there on.
TEST_F(FoundationFixture, FaultInjectionFailsExactlyTheKthAllocation) {
  sim::FoundationConfig config;
  config.fail_allocation_at = 2;
  // AllocatePool names no platform and acts on the one made last, so these calls go to q and not
  // to the fixture's p.
  auto q = MakePlatform({}, config);
  EXPECT_NE(AllocatePool(8), nullptr);
  EXPECT_EQ(AllocatePool(8), nullptr);
  EXPECT_NE(AllocatePool(8), nullptr);
}

// The hook sees every allocation and HOB creation in order, the pool's own
// HOB as a creation too, and fails the points it answers true for.
TEST_F(FoundationFixture, FaultPointHookSeesEveryPointAndFailsTheOnesItChooses) {
  std::vector<std::string> seen;
  // Allocations and creations are numbered separately. AllocatePool is allocation 1 and, for its
  // own HOB, creation 1, so the first CreateHob is creation 2 and fails. The failed attempt uses
  // up its number, which makes the retry creation 3.
  p->foundation.SetFaultPointHook([&](sim::FaultPoint point, uint32_t n) {
    seen.push_back((point == sim::FaultPoint::Allocation ? "allocation " : "creation ") + std::to_string(n));
    return point == sim::FaultPoint::HobCreation && n == 2;
  });
  void* hob = nullptr;
  EXPECT_NE(AllocatePool(8), nullptr);
  EXPECT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24, &hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24, &hob), EFI_SUCCESS);
  EXPECT_EQ(seen, (std::vector<std::string>{"allocation 1", "creation 1", "creation 2", "creation 3"}));
  p->Reset();
  EXPECT_NE(AllocatePool(8), nullptr) << "a reset platform keeps no hook";
  EXPECT_EQ(seen.size(), 4u);
}

// Each pair is a file's type and its full size including the 24-byte header, so a size below 24
// would wrap the body's length. All files together must fit in the 0x1000 bytes. The erase byte
// also decides the polarity the volume declares.
std::vector<uint8_t> MakeVolume(const std::vector<std::pair<uint8_t, uint32_t>>& files, uint8_t erase = 0xFF) {
  // Minimal PI volume: 0x48-byte header, files 8-byte aligned, erased tail.
  std::vector<uint8_t> fv(0x1000, erase);
  EFI_FIRMWARE_VOLUME_HEADER h{};
  std::memset(h.ZeroVector, 0, sizeof h.ZeroVector);
  h.FvLength = fv.size();
  h.Signature = EFI_FVH_SIGNATURE;
  h.Attributes = erase == 0xFF ? EFI_FVB2_ERASE_POLARITY : 0;
  h.HeaderLength = 0x48;
  h.Revision = 2;
  h.BlockMap[0] = {1, 0x1000};
  std::memcpy(fv.data(), &h, sizeof h);
  // The header structure holds one block map entry and ends at 0x40. The zero entry written here
  // ends the map and brings the header to 0x48; otherwise erased bytes would read as another
  // entry.
  std::memset(fv.data() + 0x40, 0, 8);
  uint32_t at = 0x48;
  uint8_t n = 0;
  for (const auto& [type, size] : files) {
    EFI_FFS_FILE_HEADER f{};
    // Files are numbered from 1 in the order given, pad files included, so a test can tell which
    // ones a search returned.
    f.Name.Data1 = ++n;
    f.Type = type;
    // The size is a 24-bit field, low byte first.
    f.Size[0] = size & 0xFF;
    f.Size[1] = (size >> 8) & 0xFF;
    f.Size[2] = size >> 16;
    const uint8_t state = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
    // State bits are stored inverted when erased flash reads as ones: the three bits make 0x07,
    // written as 0xF8 for an erase byte of 0xFF.
    f.State = erase == 0xFF ? static_cast<uint8_t>(~state) : state;
    std::memcpy(fv.data() + at, &f, sizeof f);
    std::memset(fv.data() + at + sizeof f, 0x5A, size - sizeof f);
    // The next header starts at the next multiple of 8: a 29-byte file at 0x48 ends at 0x65, so
    // the next one is at 0x68 and the gap keeps the erase byte.
    at = (at + size + 7) & ~7u;
  }
  return fv;
}

TEST_F(FoundationFixture, FileSearchWalksAlignedFilesByTypeAndSkipsPad) {
  const sim::GuestAddr volume = p->foundation.AddFirmwareVolume(
      MakeVolume({{EFI_FV_FILETYPE_FREEFORM, 29}, {EFI_FV_FILETYPE_FFS_PAD, 40}, {EFI_FV_FILETYPE_RAW, 100},
                  {EFI_FV_FILETYPE_FREEFORM, 24}}));
  EFI_PEI_FV_HANDLE handle = nullptr;
  ASSERT_EQ(FfsFindNextVolume(0, &handle), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), volume);
  EXPECT_EQ(FfsFindNextVolume(1, &handle), EFI_NOT_FOUND);

  std::vector<uint32_t> found;
  // A null handle starts at the first file, and each call goes on from the handle the last one
  // returned. It is set back to null before the second walk.
  EFI_PEI_FILE_HANDLE file = nullptr;
  while (FfsFindNextFile(EFI_FV_FILETYPE_ALL, reinterpret_cast<EFI_PEI_FV_HANDLE>(volume), &file) == EFI_SUCCESS) {
    found.push_back(static_cast<EFI_FFS_FILE_HEADER*>(file)->Name.Data1);
  }
  // File 2 is the pad: even a search for all types passes over it.
  EXPECT_EQ(found, (std::vector<uint32_t>{1, 3, 4}));
  found.clear();
  file = nullptr;
  while (FfsFindNextFile(EFI_FV_FILETYPE_FREEFORM, reinterpret_cast<EFI_PEI_FV_HANDLE>(volume), &file) ==
         EFI_SUCCESS) {
    found.push_back(static_cast<EFI_FFS_FILE_HEADER*>(file)->Name.Data1);
    EXPECT_EQ((reinterpret_cast<uintptr_t>(file) - volume) % 8, 0u);
  }
  EXPECT_EQ(found, (std::vector<uint32_t>{1, 4}));
}

TEST_F(FoundationFixture, FileSearchStopsAtAFileThatClaimsMoreThanTheVolume) {
  auto fv = MakeVolume({{EFI_FV_FILETYPE_FREEFORM, 24}});
  // Byte 22 of a file header is the top byte of its size.
  fv[0x48 + 22] = 0x10;  // size becomes 0x100018: past the volume end
  const sim::GuestAddr volume = p->foundation.AddFirmwareVolume(fv);
  EFI_PEI_FILE_HANDLE file = nullptr;
  // The oversized file is not handed out at all, though its header lies within the volume.
  EXPECT_EQ(FfsFindNextFile(EFI_FV_FILETYPE_ALL, reinterpret_cast<EFI_PEI_FV_HANDLE>(volume), &file), EFI_NOT_FOUND);
}

}  // namespace
