// Once permanent memory is installed: the ranges each scenario hands the
// cache PPI, worked out from its memory map (flash write-protected, memory
// below 4 GiB write-back up to the next 256 MiB, the rounding gap
// uncacheable), and the CPU and fixed MMIO HOBs.
#include <utility>
#include <vector>

#include "tests/e2e/ScenarioBoot.h"

namespace {

using testing_support::GuestRead;

struct Range {
  uint64_t base;
  uint64_t length;
  uint32_t type;
};

struct CacheFacts {
  const char* scenario;
  bool cache_ppi;
  std::vector<Range> ranges;  // in call order
  bool mmio_hobs;             // not on S3 resume
};

constexpr uint32_t kUncacheable = 0, kWriteProtected = 5, kWriteBack = 6;
constexpr Range kFlash = {0xFF700000, 0x900000, kWriteProtected};

// The fixed windows and the flash, in the order they are described.
const std::vector<std::pair<uint64_t, uint64_t>> kMmioWindows = {
    {0xE0000000, 0x10000000}, {0xFEC00000, 0x1000}, {0xFEE00000, 0x1000}, {0xFED10000, 0x8000},
    {0xFED18000, 0x1000},     {0xFED19000, 0x1000}, {0xFED84000, 0x1000}, {0xFF700000, 0x900000}};

class CacheRanges : public ::testing::TestWithParam<CacheFacts> {};

TEST_P(CacheRanges, FollowTheMemoryMap) {
  const CacheFacts& f = GetParam();
  e2e::BootedScenario b = e2e::BootScenarioFile(f.scenario);
  ASSERT_TRUE(b.platform);
  ASSERT_TRUE(b.outcome.cache);
  const auto& calls = b.outcome.cache->calls;
  if (!f.cache_ppi) {
    EXPECT_TRUE(calls.empty());
  } else {
    ASSERT_EQ(calls.size(), f.ranges.size() + 2);
    EXPECT_EQ(calls.front().member, "BeginUpdate");
    EXPECT_EQ(calls.back().member, "CommitUpdate");
    for (size_t i = 0; i < f.ranges.size(); ++i) {
      const auto& c = calls[i + 1];
      EXPECT_EQ(c.member, "SetRangeType") << i;
      EXPECT_EQ(c.base, f.ranges[i].base) << "range " << i;
      EXPECT_EQ(c.length, f.ranges[i].length) << "range " << i;
      EXPECT_EQ(c.type, f.ranges[i].type) << "range " << i;
    }
    for (const auto& c : calls) EXPECT_EQ(c.self, b.outcome.cache->interface) << c.member;
  }

  auto& memory = b.platform->memory;
  std::vector<std::pair<uint64_t, uint64_t>> mmio_resources, mmio_allocations;
  unsigned cpu_hobs = 0;
  for (const auto& hob : b.platform->foundation.Hobs()) {
    if (hob.type == EFI_HOB_TYPE_CPU) {
      ++cpu_hobs;
      EXPECT_EQ(GuestRead<uint8_t>(memory, hob.address + 8), 39) << "SizeOfMemorySpace: the machine's address width";
      EXPECT_EQ(GuestRead<uint8_t>(memory, hob.address + 9), 16) << "SizeOfIoSpace";
    }
    if (hob.type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && GuestRead<uint32_t>(memory, hob.address + 24) == 1 &&
        GuestRead<uint32_t>(memory, hob.address + 28) == 0x403) {
      mmio_resources.emplace_back(GuestRead<uint64_t>(memory, hob.address + 32),
                                  GuestRead<uint64_t>(memory, hob.address + 40));
    }
    if (hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION && GuestRead<uint32_t>(memory, hob.address + 40) == 11) {
      mmio_allocations.emplace_back(GuestRead<uint64_t>(memory, hob.address + 24),
                                    GuestRead<uint64_t>(memory, hob.address + 32));
    }
  }
  EXPECT_EQ(cpu_hobs, 1u);
  const std::vector<std::pair<uint64_t, uint64_t>> none;
  EXPECT_EQ(mmio_resources, f.mmio_hobs ? kMmioWindows : none);
  EXPECT_EQ(mmio_allocations, f.mmio_hobs ? kMmioWindows : none);
}

INSTANTIATE_TEST_SUITE_P(
    Library, CacheRanges,
    ::testing::Values(
        // No cache PPI: caching is left alone, the HOBs are still built.
        CacheFacts{"default.toml", false, {}, true},
        CacheFacts{"s3-resume.toml", false, {}, false},
        // The default map: 1 MiB to 2 GiB below 4 GiB (the legacy range below 1 MiB and 2 GiB above do not count).
        CacheFacts{"capsule-update.toml",
                   true,
                   {kFlash, {0, 0x80000000, kWriteBack}, {0x80000000, 0, kUncacheable}},
                   true},
        // 1 MiB + 0x7F700000 system + 0x10000000 reserved (0x3C07) = 0x8F800000.
        CacheFacts{"cache-ranges.toml",
                   true,
                   {kFlash, {0, 0x90000000, kWriteBack}, {0x8F800000, 0x800000, kUncacheable}},
                   true},
        // 0xA0000000 + 0x1000000 reserved (0x3C03) - 0x800000 above 4 GiB = 0xA0800000.
        CacheFacts{"s3-resume-cache.toml",
                   true,
                   {kFlash, {0, 0xB0000000, kWriteBack}, {0xA0800000, 0xF800000, kUncacheable}},
                   false}),
    [](const auto& info) { return e2e::ScenarioTestName(info.param.scenario); });

}  // namespace
