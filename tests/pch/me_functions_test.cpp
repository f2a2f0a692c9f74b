// The ME interface functions: the disable bit per function and series, the
// enable and disable order, the wake and quiesce paths through BAR0, and the
// bounded waits on a busy bit.
#include "pch/MeFunctions.h"
#include "pch/PchTestSupport.h"
#include "platform/FirmwareServices.h"
#include "sim/machine/devices/MeFunction.h"
#include "sim/machine/devices/Sideband.h"

namespace {

using namespace testing_support;
using pch_test::Pci;
using pch_test::Sb;
using pch_test::Write;
using pch_test::WritesSince;

// Device IDs that pick the disable-bit block. 0x9D44 sits in neither the H nor the LP list, and
// the cases below expect it to use the H offsets.
constexpr uint16_t kH = 0xA145;
constexpr uint16_t kLp = 0x9D41;
constexpr uint16_t kOther = 0x9D44;
constexpr uint64_t kMs = 1000000;
// Indexed by function number. Functions 2 and 3 hold zero because Make places no BAR for them;
// their power state is changed through configuration space instead. The low-power control sits at
// BAR0 + 0x800, so function 0 answers at 0xFED1A800 and function 1 at 0xFED1B800.
constexpr uint32_t kBars[5] = {0xFED1A000, 0xFED1B000, 0, 0, 0xFED1C000};

// The machine as the module entry leaves it: BAR0 of 0, 1, 4 placed, memory decode and bus master on.
class Me : public ::testing::Test {
 protected:
  // Has to run before anything else in a test, since p stays null until then. It is a method
  // rather than SetUp so that each test can pass its own machine configuration. The sideband
  // window is forced open because the disable bits are written through it.
  void Make(sim::MachineConfig config = {}) {
    config.pch.sideband_window_open = true;
    p = MakePlatform(config);
    for (uint8_t f : {0, 1, 4}) {
      p->machine.MmioWrite(PciAddr(0, 22, f, 0x10), 4, kBars[f] | 1);
      // 6 is memory decode (bit 1) plus bus master (bit 2). Tests that expect the command to be
      // restored to 0x06 rely on this value.
      p->machine.MmioWrite(PciAddr(0, 22, f, 0x04), 4, 6);
    }
    // The result is dropped: the call is here so that calibration runs under the normal pause
    // cost, and before the trace is cleared.
    GetTscFrequency();
    // Coarser spins once calibrated: the 1 ms waits stay exact, seconds of them cost less host time.
    p->machine.Costs().pause_ns = 10000;
    // Comes last, so that the exact write lists and the empty-trace checks see only what the
    // function under test did, not the BAR setup above.
    p->machine.Trace().Clear();
  }
  sim::MeFunction* Function(uint8_t f) { return p->machine.FindAs<sim::MeFunction>("me" + std::to_string(f)); }
  sim::SidebandWindow& Fabric() { return *p->machine.FindAs<sim::SidebandWindow>("sideband"); }
  // Counts reads as well as writes. The offset into the configuration window, shifted right by 12,
  // is bus, device and function: 0xE00B2000 gives 0xB2, which is device 22 (0xB0) function 2 on
  // bus 0.
  bool AnyPciAccessTo(uint8_t f) {
    for (const auto& a : p->machine.Trace().Entries()) {
      if (a.space == Space::Pci && ((a.address - 0xE0000000) >> 12) == ((22u << 3) | f)) return true;
    }
    return false;
  }
  std::unique_ptr<sim::host::HostPlatform> p;
};

// The expected offset is spelled out per series and function, so the table does not depend on the
// lookup it checks.
struct BlockCase {
  const char* name;
  uint16_t device_id;
  uint8_t function;
  uint16_t disable_register;
};

// Uses WithParamInterface because Me already derives from ::testing::Test; TestWithParam would
// bring in a second Test base.
class MeDisableBit : public Me, public ::testing::WithParamInterface<BlockCase> {};

// The register starts with its low byte full, so a write that lost neighbouring bits would show:
// 0x0FF becomes 0x1FF on disable and returns to 0x0FF on enable. Disabling first gives the enable
// a set bit to clear.
TEST_P(MeDisableBit, DisableSetsAndEnableClearsBit8OfTheSeriesBlock) {
  sim::MachineConfig config;
  config.lpc_device_id = GetParam().device_id;
  Make(config);
  const uint16_t reg = GetParam().disable_register;
  Fabric().Set(0xBA, reg, 4, 0x000000FF);

  SetMeFunctionState(GetParam().function, 0);
  EXPECT_EQ(Fabric().Get(0xBA, reg), 0x000001FFu);
  SetMeFunctionState(GetParam().function, 1);
  EXPECT_EQ(Fabric().Get(0xBA, reg), 0x000000FFu);
  // No other register of the fabric was written.
  for (const auto& a : Fabric().LogOf(0xBA)) EXPECT_EQ(a.offset, reg);
}

// The same offset can mean different functions on the two series: 0x81C is function 1 on LP but
// function 2 on H, and 0x71C is function 4 on LP but function 3 on H. Picking the wrong block
// would therefore hide the wrong function.
INSTANTIATE_TEST_SUITE_P(
    Blocks, MeDisableBit,
    ::testing::Values(BlockCase{"lp_f0", kLp, 0, 0xA1C}, BlockCase{"lp_f1", kLp, 1, 0x81C},
                      BlockCase{"lp_f2", kLp, 2, 0xC1C}, BlockCase{"lp_f3", kLp, 3, 0xB1C},
                      BlockCase{"lp_f4", kLp, 4, 0x71C}, BlockCase{"h_f0", kH, 0, 0x61C},
                      BlockCase{"h_f1", kH, 1, 0x41C}, BlockCase{"h_f2", kH, 2, 0x81C},
                      BlockCase{"h_f3", kH, 3, 0x71C}, BlockCase{"h_f4", kH, 4, 0x31C},
                      BlockCase{"other_f1", kOther, 1, 0x41C}, BlockCase{"other_f4", kOther, 4, 0x31C}),
    [](const auto& info) { return std::string(info.param.name); });

// The order matters. Memory decode must be on for the control write at BAR0 + 0x800 to arrive, and
// the disable bit must come last because the function stops answering once it is set. Unlike the
// wake, quiescing ends with the command at 0 rather than its earlier 0x06.
TEST_F(Me, DisablingFunction1QuiescesItThenSetsItsDisableBitAndItVanishes) {
  Make();
  SetMeFunctionState(1, 0);
  EXPECT_EQ(WritesSince(p->machine),
            (std::vector<Write>{Pci(22, 1, 0x04, 1, 0x06), {Space::Mmio, 4, 0xFED1B800, 0x4},
                                Pci(22, 1, 0x04, 1, 0x00), Sb(0xBA, 0x41C, 4, 0x100)}));
  EXPECT_TRUE(Function(1)->LowPower());
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 22, 1, 0x02), 2), 0xFFFFu) << "hidden from the bus";
}

// The mirror image of disabling: the bit is cleared first, since a hidden function cannot be
// reached. The command then goes from 0x00 to 0x06 for the control write and back to the saved
// 0x00.
TEST_F(Me, EnablingFunction0ClearsItsBitThenWakesItAndRestoresTheCommand) {
  sim::MachineConfig config;
  config.pch.me[0].low_power_at_reset = true;
  Make(config);
  Function(0)->Config().Set(0x04, 2, 0x0000);  // memory decode off before the wake
  Fabric().Set(0xBA, 0x61C, 4, 0x100);
  SetMeFunctionState(0, 1);
  EXPECT_EQ(WritesSince(p->machine),
            (std::vector<Write>{Sb(0xBA, 0x61C, 4, 0x000), Pci(22, 0, 0x04, 1, 0x06),
                                {Space::Mmio, 4, 0xFED1A800, 0x0}, Pci(22, 0, 0x04, 1, 0x00)}));
  EXPECT_FALSE(Function(0)->LowPower());
  EXPECT_EQ(Function(0)->Command(), 0x0000) << "memory decode back to what it was";
}

// A single read of the control register is enough to decide that there is nothing to wake, so
// neither a control write nor the wait after it follows. The one command write is the restore to
// 0x06.
TEST_F(Me, WakingAFunctionNotInLowPowerWritesNothingToItsControlAndRestoresTheCommand) {
  Make();
  WakeMeFunction(0);
  EXPECT_EQ(WritesSince(p->machine), (std::vector<Write>{Pci(22, 0, 0x04, 1, 0x06)}));
  EXPECT_EQ(Accesses(p->machine, Space::Mmio, Op::Read, 0xFED1A800).size(), 1u);
}

// The disable bit is set beforehand so that clearing it is observable. The second check covers
// reads too: enabling function 2 is purely a sideband operation.
TEST_F(Me, EnablingFunction2OnHTouchesNoRegisterOfTheFunction) {
  Make();
  Fabric().Set(0xBA, 0x81C, 4, 0x100);
  SetMeFunctionState(2, 1);
  EXPECT_EQ(Fabric().Get(0xBA, 0x81C), 0u);
  EXPECT_FALSE(AnyPciAccessTo(2));
}

// These two have no BAR path, so the value 3, D3hot, is written to their power management register
// at 0x54. It precedes the disable bit for the same reason as above: afterwards the function is
// out of reach.
TEST_F(Me, DisablingFunctions2And3PutsThemInD3HotFirst) {
  Make();
  SetMeFunctionState(3, 0);
  SetMeFunctionState(2, 7);  // any value but 1 disables
  EXPECT_EQ(WritesSince(p->machine),
            (std::vector<Write>{Pci(22, 3, 0x54, 4, 0x3), Sb(0xBA, 0x71C, 4, 0x100), Pci(22, 2, 0x54, 4, 0x3),
                                Sb(0xBA, 0x81C, 4, 0x100)}));
}

// A nonzero register A0 makes the quiesce return before its first command write, yet
// SetMeFunctionState still goes on to hide the function.
TEST_F(Me, QuiescingWithRegisterA0SetLeavesTheFunctionAloneButTheDisableBitIsSet) {
  sim::MachineConfig config;
  config.pch.me[4].register_a0 = 0x00000001;
  Make(config);
  SetMeFunctionState(4, 0);
  EXPECT_EQ(WritesSince(p->machine), (std::vector<Write>{Sb(0xBA, 0x31C, 4, 0x100)}));
  EXPECT_FALSE(Function(4)->LowPower());
}

// Absence skips the accesses to the function itself, not the sideband write. Enabling function 3
// likewise produces just the write to its disable register.
TEST_F(Me, AnAbsentFunctionIsSkippedButItsDisableBitIsWritten) {
  sim::MachineConfig config;
  config.me_present[1] = false;
  Make(config);
  SetMeFunctionState(1, 0);
  SetMeFunctionState(3, 1);
  EXPECT_EQ(WritesSince(p->machine), (std::vector<Write>{Sb(0xBA, 0x41C, 4, 0x100), Sb(0xBA, 0x71C, 4, 0x000)}));
}

// 5 and 0xFF are outside SetMeFunctionState's range. Functions 2 and 3 are valid there, but
// WakeMeFunction and QuiesceMeFunction ignore them because they work through BAR0. An empty trace
// means that not even a read was made.
TEST_F(Me, AFunctionNumberPast4DoesNothing) {
  Make();
  SetMeFunctionState(5, 1);
  SetMeFunctionState(0xFF, 0);
  WakeMeFunction(2);
  QuiesceMeFunction(3);
  EXPECT_TRUE(p->machine.Trace().Entries().empty());
}

struct BarCase {
  const char* name;
  sim::MeBarForm form;
  bool assigned;
};

class MeBar : public Me, public ::testing::WithParamInterface<BarCase> {};

// Calls the quiesce and wake functions directly, because SetMeFunctionState would add a sideband
// write, which also counts as MMIO. Quiescing first puts an assigned function in low power, so
// finding it awake at the end proves that the wake reached the control register.
TEST_P(MeBar, OnlyAnAssignedBarIsUsedToReachTheLowPowerControl) {
  sim::MachineConfig config;
  config.pch.me[1].bar = GetParam().form;
  config.pch.me[1].low_power_at_reset = true;
  Make(config);
  QuiesceMeFunction(1);
  WakeMeFunction(1);
  size_t mmio = 0;
  for (const auto& a : p->machine.Trace().Entries()) mmio += a.space == Space::Mmio;
  if (GetParam().assigned) {
    EXPECT_GT(mmio, 0u);
    EXPECT_FALSE(Function(1)->LowPower()) << "woken";
  } else {
    EXPECT_EQ(mmio, 0u) << "no access through an unassigned BAR, nor a wrapped address";
    // Quiesce still switched the command bits on and off; the wake returned before touching it.
    EXPECT_EQ(WritesSince(p->machine), (std::vector<Write>{Pci(22, 1, 0x04, 1, 0x06), Pci(22, 1, 0x04, 1, 0x00)}));
  }
}

// The all-ones forms guard against address arithmetic on a BAR nobody placed: 0xFFFFFFF0 + 0x800
// cut to 32 bits would land at 0x7F0.
INSTANTIATE_TEST_SUITE_P(Forms, MeBar,
                         ::testing::Values(BarCase{"memory32", sim::MeBarForm::Memory32, true},
                                           BarCase{"memory64", sim::MeBarForm::Memory64, true},
                                           BarCase{"zero", sim::MeBarForm::Zero, false},
                                           BarCase{"all_ones_64", sim::MeBarForm::AllOnes64, false},
                                           BarCase{"all_ones_32", sim::MeBarForm::AllOnes32, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Elapsed time must lie in [min_ns, max_ns). The read count is left unchecked where it depends on
// how the 1 ms polls fall against the transition.
struct BusyCase {
  const char* name;
  bool busy_at_reset;
  bool never_completes;
  uint64_t transition_ns;
  uint64_t min_ns, max_ns;
  size_t control_reads;  // 0: not checked
};

class MeBusy : public Me, public ::testing::WithParamInterface<BusyCase> {};

// A wake can wait twice: before the control write, if the function is already busy, and after it.
// Each wait has its own limit of 5000 ms, and running out does not abort the wake. Time is read
// from the simulated clock.
TEST_P(MeBusy, EachWaitEndsWhenTheBusyBitClearsOrAfter5000WaitsOf1Ms) {
  const BusyCase& c = GetParam();
  sim::MachineConfig config;
  config.pch.me[0].low_power_at_reset = true;
  config.pch.me[0].busy_at_reset = c.busy_at_reset;
  config.pch.me[0].never_completes = c.never_completes;
  config.pch.me[0].transition_ns = c.transition_ns;
  Make(config);
  const uint64_t start = p->machine.Clock().NowNs();
  WakeMeFunction(0);
  const uint64_t elapsed = p->machine.Clock().NowNs() - start;
  EXPECT_GE(elapsed, c.min_ns);
  EXPECT_LT(elapsed, c.max_ns);
  if (c.control_reads != 0) {
    EXPECT_EQ(Accesses(p->machine, Space::Mmio, Op::Read, 0xFED1A800).size(), c.control_reads);
  }
  // The state change is asked for, and the command restored, whatever the busy bit did.
  EXPECT_FALSE(Function(0)->LowPower());
  // The restore has to be the last write even after a timeout; otherwise the command register
  // would keep the value used for the wake.
  EXPECT_EQ(WritesSince(p->machine).back(), Pci(22, 0, 0x04, 1, 0x06));
}

// Traced read counts: "quick" reads once before the write, once after it while still busy, and
// once after a 1 ms wait, so 3. "never_after_the_write" makes 1 + 1 + 5000 = 5002 reads, and
// "never_at_all" 1 + 5000 + 1 + 5000 = 10002. "busy_then_quick" takes about 19 ms plus 20 ms,
// hence the 38 to 41 ms window.
INSTANTIATE_TEST_SUITE_P(
    Waits, MeBusy,
    // Upper bounds leave each 1 ms wait 1% for the delay's own overshoot.
    // Reads of the control register: the first, one after each wait, one after the write.
    ::testing::Values(BusyCase{"quick", false, false, 50000, 1 * kMs, 2 * kMs, 3},
                      // Busy from power-on for 20 ms (about 1 ms of it gone by the call), then 20 ms after the write.
                      BusyCase{"busy_then_quick", true, false, 20 * kMs, 38 * kMs, 41 * kMs, 0},
                      BusyCase{"never_after_the_write", false, true, 0, 5000 * kMs, 5050 * kMs, 5002},
                      BusyCase{"never_at_all", true, true, 0, 10000 * kMs, 10100 * kMs, 10002}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
