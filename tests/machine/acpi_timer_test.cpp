// The PM timer read at edge times and over runs of steps, against the count
// straight from the virtual time: floor(ns * 3579545 / 1e9), low 24 bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/machine/VirtualClock.h"

namespace {

uint32_t Expected(uint64_t ns) {
  const uint64_t hz = 3579545;
  return static_cast<uint32_t>(((ns / 1000000000u) * hz + (ns % 1000000000u) * hz / 1000000000u) & 0xFFFFFF);
}

struct TimerCase {
  const char* name;
  uint64_t start_ns;  // where the reads begin (one read there first)
  uint64_t step_ns;   // virtual time between reads
  int reads;
};

class AcpiTimerCount : public ::testing::TestWithParam<TimerCase> {};

TEST_P(AcpiTimerCount, EveryReadMatchesTheCountFromTheVirtualTime) {
  const TimerCase& c = GetParam();
  sim::VirtualClock clock;
  clock.Advance(c.start_ns);
  ASSERT_EQ(clock.AcpiTimer(), Expected(c.start_ns));
  uint64_t ns = c.start_ns;
  for (int i = 0; i < c.reads; ++i) {
    clock.Advance(c.step_ns);
    ns += c.step_ns;
    ASSERT_EQ(clock.AcpiTimer(), Expected(ns)) << "at " << ns << " ns";
  }
}

// One tick is 279.37 ns; the counter's 24 bits wrap after 4.687 s, the
// 32 bits carried forward after 1199.86 s.
constexpr uint64_t kWrap24Ns = 4686968875ull;    // first ns at count 2^24
constexpr uint64_t kWrap32Ns = 1199864031882ull;  // first ns at count 2^32

INSTANTIATE_TEST_SUITE_P(
    Times, AcpiTimerCount,
    ::testing::Values(TimerCase{"from_power_on_by_one_ns", 0, 1, 3000},
                      TimerCase{"from_power_on_by_io_reads", 0, 500, 20000},
                      TimerCase{"by_a_tick", 0, 279, 5000},
                      TimerCase{"longest_short_step", 0, 5719, 3000},
                      TimerCase{"just_past_the_short_step", 0, 5720, 3000},
                      TimerCase{"alternating_across_a_second", 999990000, 500, 100},
                      TimerCase{"across_the_24_bit_wrap", kWrap24Ns - 50000, 7, 20000},
                      TimerCase{"across_the_32_bit_wrap", kWrap32Ns - 50000, 13, 10000},
                      TimerCase{"by_milliseconds", 123, 1000000, 3000},
                      TimerCase{"by_odd_seconds", 7, 1000000007, 500},
                      TimerCase{"far_in_the_future", 0xFFFFFFFF00000000ull, 333, 1000}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(AcpiTimerCount, WrapTimesAreTheFirstNanosecondsOfTheirCounts) {
  EXPECT_EQ(Expected(kWrap24Ns - 1), 0xFFFFFFu);
  EXPECT_EQ(Expected(kWrap24Ns), 0u);
  EXPECT_EQ(Expected(kWrap32Ns - 1), 0xFFFFFFu);
  EXPECT_EQ(Expected(kWrap32Ns), 0u);
}

TEST(AcpiTimerCount, AStoppedTimerHoldsItsValueAsTimeGoesOn) {
  sim::VirtualClock clock;
  clock.Advance(1000);
  clock.StopAcpiTimer(0x1234567);
  clock.Advance(100000);
  EXPECT_EQ(clock.AcpiTimer(), 0x234567u);
}

}  // namespace
