// Publication of the silicon policies: order, descriptors, the small
// records' bytes, and what each allocation failure leaves unpublished.
#include "policy/SiliconPolicies.h"

#include "board/PlatformInfo.h"
#include "platform/FirmwareServices.h"
#include "policy/PolicySupport.h"
#include "records/PolicyRecords.h"

namespace {

using namespace policy_support;

TEST(SiliconPolicies, EachIsPublishedInOrderThroughItsOwnFreshDescriptor) {
  auto p = MakePlatform();
  const auto outcome = p->Boot(MainSequenceOnly());
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  // Comparing whole lists checks the order and the completeness at once: a missing, repeated or
  // swapped policy fails.
  EXPECT_EQ(InstalledNamed(p->foundation, PolicyNames()), PolicyNames());

  const auto all = Allocations(p->foundation);
  // The size expected of each record's own allocation, which excludes its descriptor.
  const std::pair<const char*, uint32_t> records[] = {{"EarlyResourcePolicy", 20}, {"PchConfig", 5160},
                                                      {"CpuPolicy", 36},           {"FlagsPolicy", 4},
                                                      {"EarlySiliconPolicy", 1305}, {"MePolicy", 8}};
  for (const auto& [name, size] : records) {
    const sim::PpiRecord* ppi = FindPpi(p->foundation, name);
    ASSERT_NE(ppi, nullptr) << name;
    EXPECT_TRUE(ppi->by_module) << name;
    // The PPI flag 0x10 together with the end-of-list flag 0x80000000: each descriptor is a
    // complete list of one entry.
    EXPECT_EQ(ppi->flags, 0x80000010u) << name;
    // Both lookups go by address, so a record or descriptor that doesn't come from the pool yields
    // null and fails below.
    const Allocation* record = AllocationAt(all, ppi->ppi);
    const Allocation* descriptor = AllocationAt(all, ppi->descriptor);
    ASSERT_NE(record, nullptr) << name << " record is pool memory";
    ASSERT_NE(descriptor, nullptr) << name << " descriptor is pool memory";
    EXPECT_EQ(record->size, size) << name;
    // Three 32-bit values: the flags at 0, the GUID pointer at 4 and the record's address at 8.
    // The last two are followed below.
    EXPECT_EQ(descriptor->size, 12u) << name;
    // The record comes first, so a failure to allocate it happens before there is any descriptor.
    EXPECT_LT(record->ordinal, descriptor->ordinal) << name;
    // The descriptor's GUID pointer leads to the policy's GUID.
    const uint32_t guid_address = GuestRead<uint32_t>(p->memory, ppi->descriptor + 4);
    EXPECT_EQ(sim::FormatGuid(GuestRead<EFI_GUID>(p->memory, guid_address)), sim::FormatGuid(ppi->guid)) << name;
    EXPECT_EQ(GuestRead<uint32_t>(p->memory, ppi->descriptor + 8), ppi->ppi) << name;
  }
}

// An installation and an allocation are different kinds of event, so they are compared by their
// positions in the common service log and not by allocation ordinals.
TEST(SiliconPolicies, PchConfigIsInstalledBeforeTheCpuPolicyIsAllocated) {
  auto p = MakePlatform();
  p->Boot(MainSequenceOnly());
  const sim::PpiRecord* cpu = FindPpi(p->foundation, "CpuPolicy");
  ASSERT_NE(cpu, nullptr);
  const auto all = Allocations(p->foundation);
  const Allocation* cpu_record = AllocationAt(all, cpu->ppi);
  ASSERT_NE(cpu_record, nullptr);
  const long pch_installed = LogIndex(p->foundation, "InstallPpi", "PchConfig");
  // Without this, a missing installation would have a negative index and pass the comparison
  // below.
  ASSERT_GE(pch_installed, 0);
  EXPECT_LT(pch_installed, cpu_record->log_index);
}

TEST(SiliconPolicies, SmallRecordsHoldTheirPublishedBytes) {
  auto p = MakePlatform();
  p->Boot(MainSequenceOnly());
  const auto hob = p->foundation.FindGuidHob(PlatformInfoHobGuid);
  ASSERT_TRUE(hob.has_value());
  // The data of the HOB follows its GUID header, and the flag is byte 6 of that data. It is read
  // from the boot's own HOB because the expected record depends on it.
  const uint8_t ec_present = GuestRead<uint8_t>(p->memory, *hob + sizeof(EFI_HOB_GUID_TYPE) + 6);

  // Read as little-endian words, bytes 4 to 15 are 0xFE600000, 0x00200000 and 0x0010D000. Byte 16
  // takes only bit 0 of the flag, and the rest of that word is zero.
  const std::vector<uint8_t> early = {2,    2,    10,   0,    0x00, 0x00, 0x60, 0xFE, 0x00, 0x00,
                                      0x20, 0x00, 0x00, 0xD0, 0x10, 0x00, uint8_t(ec_present & 1), 0,
                                      0,    0};
  EXPECT_EQ(Bytes(p->memory, FindPpi(p->foundation, "EarlyResourcePolicy")->ppi, 20), early);
  EXPECT_EQ(Bytes(p->memory, FindPpi(p->foundation, "FlagsPolicy")->ppi, 4), (std::vector<uint8_t>{2, 6, 0, 0}));
  const auto me = Bytes(p->memory, FindPpi(p->foundation, "MePolicy")->ppi, 8);
  EXPECT_EQ(me[0], 2);
  // The mask leaves the other bits of this byte open; only bits 2 and 4 are required.
  EXPECT_EQ(me[1] & 0x14, 0x14) << "bits 2 and 4 are set before the ME step";
}

struct EcCase {
  const char* name;
  // False means no platform information HOB is built at all, in which case the flags must be zero.
  bool hob;
  uint8_t ec_present;
  uint32_t flags;
};

class ResourceFlagsTest : public ::testing::TestWithParam<EcCase> {};

// The policies are built directly, without a boot, so the case alone decides what the HOB holds.
// The whole 32-bit word is compared, so stray bits show: 0xFE must give 0 and 0xFF must give 1.
TEST_P(ResourceFlagsTest, CopyOnlyBitZeroOfEcPresent) {
  const EcCase& c = GetParam();
  auto p = MakePlatform();
  if (c.hob) {
    // Zero-initialised, so the EC flag is the only input that differs between the cases.
    PlatformInfo info{};
    info.EcPresent = c.ec_present;
    BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info);
  }
  BuildSiliconPolicies();
  const sim::PpiRecord* early = FindPpi(p->foundation, "EarlyResourcePolicy");
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, early->ppi + 16), c.flags);
}

INSTANTIATE_TEST_SUITE_P(EcPresent, ResourceFlagsTest,
                         ::testing::Values(EcCase{"NoPlatformInfo", false, 0, 0}, EcCase{"Zero", true, 0x00, 0},
                                           EcCase{"One", true, 0x01, 1}, EcCase{"AllButBitZero", true, 0xFE, 0},
                                           EcCase{"AllBits", true, 0xFF, 1}, EcCase{"Three", true, 0x03, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names an allocation by its policy and its role. Each policy has two allocations, and losing
// either must have the same effect.
struct FailureCase {
  const char* name;
  const char* policy;
  bool descriptor;  // the descriptor's allocation fails, not the record's
};

class AllocationFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The ordinal of the allocation to fail is taken from an undisturbed run,
// so the case names the allocation, not its position.
TEST_P(AllocationFailureTest, LeavesOnlyThatPolicyUnpublished) {
  const FailureCase& c = GetParam();
  uint32_t ordinal = 0;
  {
    auto reference = MakePlatform();
    // The second run builds the same HOB before the policies, so the ordinal found here points at
    // the same allocation there.
    const PlatformInfo info{};
    BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info);
    ASSERT_EQ(BuildSiliconPolicies(), EFI_SUCCESS);
    const sim::PpiRecord* ppi = FindPpi(reference->foundation, c.policy);
    ASSERT_NE(ppi, nullptr);
    const auto all = Allocations(reference->foundation);
    const Allocation* a = AllocationAt(all, c.descriptor ? ppi->descriptor : ppi->ppi);
    ASSERT_NE(a, nullptr);
    // Copied out of the block because the allocation list and the reference platform end with it,
    // before the second platform is made.
    ordinal = a->ordinal;
  }
  sim::FoundationConfig config;
  config.fail_allocation_at = ordinal;
  auto p = MakePlatform({}, config);
  const PlatformInfo info{};
  BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info);
  // A failed allocation isn't reported to the caller: the build still returns success, and the
  // loss shows only in what is published.
  EXPECT_EQ(BuildSiliconPolicies(), EFI_SUCCESS);

  // The full list without the one policy, in the same order, so the policies after the failed one
  // must still appear.
  std::vector<std::string> expected;
  for (const auto& name : PolicyNames()) {
    if (name != c.policy) expected.push_back(name);
  }
  EXPECT_EQ(InstalledNamed(p->foundation, PolicyNames()), expected);
}

// Two rows per policy, record then descriptor, so each of the six is lost once at either stage.
INSTANTIATE_TEST_SUITE_P(
    Allocations, AllocationFailureTest,
    ::testing::Values(FailureCase{"EarlyResourceRecord", "EarlyResourcePolicy", false},
                      FailureCase{"EarlyResourceDescriptor", "EarlyResourcePolicy", true},
                      FailureCase{"PchConfigRecord", "PchConfig", false},
                      FailureCase{"PchConfigDescriptor", "PchConfig", true},
                      FailureCase{"CpuPolicyRecord", "CpuPolicy", false},
                      FailureCase{"CpuPolicyDescriptor", "CpuPolicy", true},
                      FailureCase{"FlagsRecord", "FlagsPolicy", false},
                      FailureCase{"FlagsDescriptor", "FlagsPolicy", true},
                      FailureCase{"TableRecord", "EarlySiliconPolicy", false},
                      FailureCase{"TableDescriptor", "EarlySiliconPolicy", true},
                      FailureCase{"MePolicyRecord", "MePolicy", false},
                      FailureCase{"MePolicyDescriptor", "MePolicy", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
