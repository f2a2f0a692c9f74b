// Every device the module polls or waits on, stuck or failing in each way the
// machine offers: the boot completes, publishes the board the fault leaves,
// and ends inside the window the module's loop bounds allow.
#include <gtest/gtest.h>

#include <ostream>

#include "sim/reliability/StuckDevices.h"

namespace sim::reliability {
// Test listings name the case, not its bytes.
void PrintTo(const StuckDeviceCase& c, std::ostream* os) { *os << c.name; }
}  // namespace sim::reliability

namespace {

using sim::reliability::StuckDeviceCase;

class StuckDevice : public ::testing::TestWithParam<StuckDeviceCase> {};

TEST_P(StuckDevice, BootCompletesWithinTheLoopBounds) {
  const StuckDeviceCase& c = GetParam();
  const auto r = sim::reliability::RunStuckDeviceCase(c);
  EXPECT_TRUE(r.completed) << r.outcome;
  EXPECT_EQ(r.board_id, c.board_id) << r.outcome;
  EXPECT_LE(r.virtual_ns, c.bound_ns);
  EXPECT_GE(r.virtual_ns, c.least_ns) << "the fault did not cost the stall its loop bound allows";
}

INSTANTIATE_TEST_SUITE_P(Faults, StuckDevice, ::testing::ValuesIn(sim::reliability::StuckDeviceCases()),
                         [](const auto& info) { return info.param.name; });

// 1,000,000 rounds of 10 µs, the idle wait's bound, written out: the table's
// arithmetic may not drift from it.
TEST(StuckDeviceBounds, SmbusStuckBusyCostsTenSecondsOfRounds) {
  for (const auto& c : sim::reliability::StuckDeviceCases()) {
    if (c.name != "smbus_host_stuck_busy") continue;
    EXPECT_GE(c.stall_ns, 1000000ull * 10000ull);
    EXPECT_LT(c.stall_ns, 1000000ull * 10000ull * 25 / 10) << "a round costs at most the delay, a pause and two I/O accesses";
    return;
  }
  FAIL() << "no stuck-busy case";
}

}  // namespace
