// The capsule and cache PPIs other modules provide, as this module finds
// and calls them: present or absent, answers as configured, every call kept.
#include "frame/PermanentMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/PiCapsule.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Turns a failed lookup into null, so a test can check presence and get the interface in one step.
CachePpi* FoundCache() {
  void* ppi = nullptr;
  return EFI_ERROR(LocatePpi(&CachePpiGuid, &ppi)) ? nullptr : static_cast<CachePpi*>(ppi);
}

// Ranges set between BeginUpdate and CommitUpdate are pending; the record keeps the calls and the
// committed ranges apart.
TEST(CachePpiModel, RecordsEveryCallAndAppliesRangesAtTheCommit) {
  auto p = MakePlatform();
  sim::CachePpiConfig config;
  config.present = true;
  // The record is returned before any call is made and fills up as the PPI is used.
  const auto record = InstallCachePpi(p->foundation, config);
  CachePpi* cache = FoundCache();
  ASSERT_NE(cache, nullptr);
  cache->BeginUpdate(cache);
  EXPECT_EQ(cache->SetRangeType(cache, 0x100000000ull, 0x80000000ull, 6), EFI_SUCCESS);
  // This call is kept as calls[2] but yields no committed range.
  cache->SetRangeType(cache, 0x80000000, 0, 0);
  EXPECT_TRUE(record->committed.empty()) << "nothing applies before the commit";
  cache->CommitUpdate(cache);

  // BeginUpdate is calls[0] and CommitUpdate calls[3], which puts the two ranges at 1 and 2.
  ASSERT_EQ(record->calls.size(), 4u);
  EXPECT_EQ(record->calls[1].member, "SetRangeType");
  EXPECT_EQ(record->calls[1].base, 0x100000000ull) << "both halves of a 64-bit argument";
  EXPECT_EQ(record->calls[1].length, 0x80000000ull);
  EXPECT_EQ(record->calls[1].type, 6u);
  EXPECT_EQ(record->calls[2].length, 0u);
  EXPECT_EQ(record->committed, (std::vector<sim::CacheRange>{{0x100000000ull, 0x80000000ull, 6}}))
      << "a zero-length range changes nothing";
  EXPECT_GE(LogIndex(p->foundation, "CachePpi.SetRangeType", "base 0x100000000 length 0x80000000 type 6"), 0);
}

// The default configuration has the PPI absent. A record comes back all the same, with 0 for its
// interface.
TEST(CachePpiModel, AbsentIsNotFound) {
  auto p = MakePlatform();
  const auto record = InstallCachePpi(p->foundation, {});
  EXPECT_EQ(FoundCache(), nullptr);
  EXPECT_EQ(record->interface, 0u);
}

// A row pairs a configuration with the status expected from the lookup and from the call after it.
struct CapsuleCase {
  const char* name;
  bool present;
  bool pending;
  EFI_STATUS located;
  // Not compared when the lookup is expected to fail, since the test returns before the call.
  EFI_STATUS check;
};

class CapsulePpiModel : public ::testing::TestWithParam<CapsuleCase> {};

// A pending capsule answers EFI_SUCCESS and none pending EFI_NOT_FOUND, the same status an absent
// PPI gives at the lookup, so the two steps are checked separately.
TEST_P(CapsulePpiModel, AnswersCheckCapsuleUpdateAsConfigured) {
  const CapsuleCase& c = GetParam();
  auto p = MakePlatform();
  sim::CapsulePpiConfig config;
  config.present = c.present;
  config.pending = c.pending;
  const auto record = InstallCapsulePpi(p->foundation, config);
  void* ppi = nullptr;
  ASSERT_EQ(LocatePpi(&gEfiPeiCapsulePpiGuid, &ppi), c.located);
  // Without the PPI there is no interface to call.
  if (c.located != EFI_SUCCESS) return;
  EXPECT_EQ(static_cast<EFI_PEI_CAPSULE_PPI*>(ppi)->CheckCapsuleUpdate(GetPeiServices()), c.check);
  // The count is asserted before the first entry is read.
  ASSERT_EQ(record->checks.size(), 1u);
  EXPECT_EQ(record->checks[0].status, c.check);
}

INSTANTIATE_TEST_SUITE_P(Cases, CapsulePpiModel,
                         ::testing::Values(CapsuleCase{"pending", true, true, EFI_SUCCESS, EFI_SUCCESS},
                                           CapsuleCase{"none", true, false, EFI_SUCCESS, EFI_NOT_FOUND},
                                           CapsuleCase{"absent", false, false, EFI_NOT_FOUND, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
