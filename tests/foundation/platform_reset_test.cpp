// A platform reset between boots is a new platform: the next boot makes the
// same accesses at the same virtual times, calls the same services with the
// same results and publishes the same HOBs as one on a platform built for it.
#include <gtest/gtest.h>

#include <tuple>

#include "board/PlatformInfo.h"
#include "sim/foundation/Guid.h"
#include "support/Fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define BOARDINIT_MALLOC_HOOKS 1
#endif
#endif

namespace {

using namespace testing_support;

// What a boot did, without the host addresses its records carry.
struct Seen {
  std::vector<std::tuple<sim::Space, sim::Op, unsigned, uint64_t, uint64_t, uint64_t, bool>> accesses;
  std::vector<std::tuple<std::string, uint32_t, uint64_t, unsigned>> calls;
  std::vector<std::pair<uint16_t, uint16_t>> hobs;
  std::vector<std::string> ppis;
  uint32_t heap_used = 0;
  uint64_t virtual_ns = 0;
  std::vector<uint8_t> platform_info;
  bool stopped = false;
};

Seen Observe(sim::host::HostPlatform& p, const sim::BootPlan& plan) {
  const sim::BootOutcome outcome = p.Boot(plan);
  Seen seen;
  seen.stopped = outcome.stopped;
  for (const auto& a : p.machine.Trace().Entries()) {
    seen.accesses.emplace_back(a.space, a.op, a.width, a.address, a.value, a.time_ns, a.unmodelled);
  }
  for (const auto& c : p.foundation.Log()) seen.calls.emplace_back(c.service, c.status, c.time_ns, c.depth);
  for (const auto& h : p.foundation.Hobs()) seen.hobs.emplace_back(h.type, h.length);
  for (const auto& ppi : p.foundation.Ppis()) seen.ppis.push_back(sim::FormatGuid(ppi.guid));
  seen.heap_used = p.foundation.HeapUsed();
  seen.virtual_ns = p.machine.Clock().NowNs();
  if (auto hob = p.foundation.FindGuidHob(PlatformInfoHobGuid)) seen.platform_info = p.memory.ReadBytes(*hob + 24, 10);
  return seen;
}

void ExpectSame(const Seen& a, const Seen& b) {
  EXPECT_EQ(a.accesses, b.accesses);
  EXPECT_EQ(a.calls, b.calls);
  EXPECT_EQ(a.hobs, b.hobs);
  EXPECT_EQ(a.ppis, b.ppis);
  EXPECT_EQ(a.heap_used, b.heap_used);
  EXPECT_EQ(a.virtual_ns, b.virtual_ns);
  EXPECT_EQ(a.platform_info, b.platform_info);
  EXPECT_EQ(a.stopped, b.stopped);
}

// A boot unlike the default one in every part a reset must undo: another
// machine, boot mode and board, variables, outside PPIs, pool and HOBs.
struct Other {
  sim::MachineConfig machine;
  sim::FoundationConfig foundation;
  sim::BootPlan plan;
  Other() {
    machine.fru.fields = {"Quorin", "Tessel ULT", "", ""};
    machine.wake_status = true;
    machine.sleep_type = 5;
    foundation.boot_mode = BOOT_ON_S3_RESUME;
    plan.capsule.present = true;
    plan.cache.present = true;
    plan.variables = sim::VariableService::AtEntry;
  }
};

TEST(PlatformReset, TheNextBootIsTheBootOfANewPlatform) {
  const Other other;
  auto fresh = MakePlatform();
  const Seen expected = Observe(*fresh, {});
  ASSERT_FALSE(expected.accesses.empty());

  auto reused = MakePlatform(other.machine, other.foundation);
  reused->foundation.Variables().Set(u"MemoryConfig", *sim::ParseGuid("C94F8C4D-9B9A-45FE-8A55-238B67302643"),
                                     std::vector<uint8_t>(64, 0x5A));
  const Seen before = Observe(*reused, other.plan);
  ASSERT_NE(before.platform_info, expected.platform_info) << "the other boot must publish another board";

  reused->Reset();
  ExpectSame(Observe(*reused, {}), expected);
  // And back: the reset takes the configuration it is given.
  reused->Reset(other.machine, other.foundation);
  reused->foundation.Variables().Set(u"MemoryConfig", *sim::ParseGuid("C94F8C4D-9B9A-45FE-8A55-238B67302643"),
                                     std::vector<uint8_t>(64, 0x5A));
  ExpectSame(Observe(*reused, other.plan), before);
}

TEST(PlatformReset, ReleasesWhatABootAllocatedAndExported) {
  auto fresh = MakePlatform();
  const size_t regions = fresh->memory.Regions().size();
  const size_t exports = fresh->calls.Exports();
  const Other other;
  fresh->Boot(other.plan);
  ASSERT_GT(fresh->memory.Regions().size(), regions);
  ASSERT_GT(fresh->calls.Exports(), exports);
  const sim::GuestAddr services = fresh->foundation.PeiServices();
  const sim::GuestAddr hob_list = fresh->foundation.HobList();

  fresh->Reset();
  EXPECT_EQ(fresh->memory.Regions().size(), regions);
  EXPECT_EQ(fresh->calls.Exports(), exports);
  EXPECT_EQ(fresh->foundation.PeiServices(), services);
  EXPECT_EQ(fresh->foundation.HobList(), hob_list);
  EXPECT_TRUE(fresh->foundation.Log().empty());
  EXPECT_TRUE(fresh->foundation.Ppis().empty());
  EXPECT_EQ(fresh->machine.Trace().Total(), 0u);
  EXPECT_EQ(fresh->machine.Clock().NowNs(), 0u);
}

TEST(PlatformReset, TakesAnotherHobListSize) {
  sim::FoundationConfig bigger;
  bigger.heap_size = 0x40000;
  auto fresh = MakePlatform({}, bigger);
  const Seen expected = Observe(*fresh, {});
  auto reused = MakePlatform();
  Observe(*reused, {});
  reused->Reset({}, bigger);
  EXPECT_EQ(reused->foundation.HeapSize(), 0x40000u);
  ExpectSame(Observe(*reused, {}), expected);
}

// A boot that scribbled over the services table and the HOB list leaves the next one a sound foundation.
TEST(PlatformReset, RewritesTheServicesTableAndTheHobList) {
  auto fresh = MakePlatform();
  const Seen expected = Observe(*fresh, {});
  fresh->Reset();
  std::vector<uint8_t> junk(fresh->foundation.HeapSize(), 0xCC);
  fresh->memory.Write(fresh->foundation.HobList(), junk.data(), static_cast<uint32_t>(junk.size()));
  const uint32_t table = fresh->memory.Read32(fresh->foundation.PeiServices());
  fresh->memory.Write(table, junk.data(), sizeof(EFI_PEI_SERVICES));
  fresh->Reset();
  ExpectSame(Observe(*fresh, {}), expected);
}

// Released and reset again, as the fuzzers do an input: the models built
// anew, nothing left of the boot before.
TEST(PlatformReset, AReleasedPlatformResetBootsLikeANewOne) {
  const Other other;
  auto fresh = MakePlatform();
  const Seen expected = Observe(*fresh, {});
  auto fresh_other = MakePlatform(other.machine, other.foundation);
  const Seen expected_other = Observe(*fresh_other, other.plan);

  auto reused = MakePlatform(other.machine, other.foundation);
  Observe(*reused, other.plan);
  reused->Release();
  EXPECT_TRUE(reused->machine.Devices().empty());
  EXPECT_TRUE(reused->foundation.Log().empty());
  reused->Reset();
  ExpectSame(Observe(*reused, {}), expected);
  reused->Release();
  reused->Reset(other.machine, other.foundation);
  ExpectSame(Observe(*reused, other.plan), expected_other);
}

// Without the service-call log a boot is the same boot.
TEST(PlatformReset, ABootWithoutTheCallLogIsTheSameBoot) {
  sim::FoundationConfig unlogged;
  unlogged.call_log = false;
  auto logged = MakePlatform();
  Seen expected = Observe(*logged, {});
  ASSERT_FALSE(expected.calls.empty());
  expected.calls.clear();
  auto p = MakePlatform({}, unlogged);
  ExpectSame(Observe(*p, {}), expected);
}

// Counts the heap's allocations and frees while on, as libFuzzer does over
// an input (the sanitizers' hooks; once installed they stay).
struct HeapCounts {
  static inline bool on = false;
  static inline size_t mallocs = 0, frees = 0;
  static void Malloc(const volatile void*, size_t) { mallocs += on ? 1 : 0; }
  static void Free(const volatile void*) { frees += on ? 1 : 0; }
};

// Reset, boot, release: the cycle frees as often as it allocates, whatever
// the machine of the cycle before (the fuzzers' leak check counts on it).
TEST(PlatformReset, ACycleOfResetBootAndReleaseFreesAsOftenAsItAllocates) {
#ifndef BOARDINIT_MALLOC_HOOKS
  GTEST_SKIP() << "the heap's hooks come with the sanitizers";
#else
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(HeapCounts::Malloc, HeapCounts::Free) != 0;
  ASSERT_TRUE(installed);
  const Other other;
  sim::MachineConfig with_spd = other.machine;
  sim::SpdDeviceConfig spd;
  for (uint8_t address : {0xA0, 0xA2, 0xA4}) {
    spd.address = address;
    with_spd.spd_devices.push_back(spd);
  }
  auto p = MakePlatform();
  auto cycle = [&](const sim::MachineConfig& machine, const sim::FoundationConfig& foundation,
                   const sim::BootPlan& plan) {
    HeapCounts::mallocs = HeapCounts::frees = 0;
    HeapCounts::on = true;
    p->Reset(machine, foundation);
    p->Boot(plan);
    p->Release();
    HeapCounts::on = false;
    return std::make_pair(HeapCounts::mallocs, HeapCounts::frees);
  };
  // Once each first: the foundation's records keep their capacity from boot to boot.
  cycle(with_spd, other.foundation, other.plan);
  cycle({}, {}, {});
  const std::tuple<sim::MachineConfig, sim::FoundationConfig, sim::BootPlan> inputs[] = {
      {with_spd, other.foundation, other.plan}, {{}, {}, {}}, {other.machine, other.foundation, other.plan}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& [machine, foundation, plan] : inputs) {
      const auto [mallocs, frees] = cycle(machine, foundation, plan);
      EXPECT_GT(mallocs, 100u);
      EXPECT_EQ(mallocs, frees) << "round " << round << ", " << machine.spd_devices.size() << " SPD devices";
    }
  }
#endif
}

}  // namespace
