// SATA and LAN in the PCH policy record: the SATA area per series, and the
// LAN described as enabled only when its three probes pass.
#include "policy/PchConfigSupport.h"
#include "policy/SataLan.h"
#include "sim/machine/devices/Pmc.h"

namespace {

using namespace pch_config_test;
using testing_support::MakePlatform;

// ---- SATA ----

struct SataCase {
  PchPart pch;
  // How many of the eight port slots are filled in for the series; zero means the whole port area
  // stays empty.
  unsigned ports;
};

class SataArea : public testing::TestWithParam<SataCase> {};

TEST_P(SataArea, HoldsTheBuiltInValuesForTheSeriesPorts) {
  PchSetup setup;
  setup.machine = Machine(GetParam().pch);
  const PchRun run = BuildAndComplete(setup);
  EXPECT_EQ(run.defaults.U32(0x84C), 0x0000000Du);
  EXPECT_EQ(run.record.U32(0x84C), 0x0000000Du);
  EXPECT_EQ(run.record.U32(0x850), 0u);
  EXPECT_EQ(run.defaults.U32(0x898), 0x00001E7Eu);
  EXPECT_EQ(run.record.U32(0x898), 0x00001E7Eu);
  // Three words spaced 0x0C apart, at 0x89C, 0x8A8 and 0x8B4, which completion must leave as the
  // build set them.
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_EQ(run.defaults.U32(0x89C + 0x0C * k), 0x00006400u) << k;
    EXPECT_EQ(run.record.U32(0x89C + 0x0C * k), 0x00006400u) << k;
  }
  // All eight slots are visited whatever the series has, so slots beyond its count are proven
  // zero. On kLp, ports 0 to 2 go from 0x00271F01 to 0x00271F11, completion adding bit 4, and
  // ports 3 to 7 stay zero in both snapshots.
  for (unsigned i = 0; i < 8; ++i) {
    SCOPED_TRACE(testing::Message() << "SATA port " << i);
    const bool used = i < GetParam().ports;
    EXPECT_EQ(run.defaults.U32(SataPort(i)), used ? 0x00271F01u : 0u);
    EXPECT_EQ(run.record.U32(SataPort(i)), used ? 0x00271F11u : 0u);
    EXPECT_EQ(run.record.U32(SataPort(i) + 4), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Series, SataArea,
                         testing::Values(SataCase{kH, 8}, SataCase{kLp, 3}, SataCase{kOther, 0}),
                         [](const testing::TestParamInfo<SataCase>& info) { return std::string(info.param.pch.name); });

// ---- LAN ----

struct LanCase {
  const char* name;
  PchPart pch;
  bool pmc_present;
  bool lan_disabled_in_pmc;
  uint32_t lan_lane;    // 0xCF:0x200
  uint32_t lan_region;  // SPI + 0x60
  // The expected verdict: true only when every probe passes.
  bool usable;
  // An optional last change for conditions the other members can't express; null when the case
  // needs none.
  void (*adjust)(sim::MachineConfig&) = nullptr;
};

class LanDecision : public testing::TestWithParam<LanCase> {};

// Starts from the usual machine for the series and overlays the inputs of the case. The adjustment
// runs last, so it can override anything set before it.
sim::MachineConfig LanMachine(const LanCase& c) {
  sim::MachineConfig m = Machine(c.pch);
  m.pmc_present = c.pmc_present;
  m.hsio.lan_disabled_in_pmc = c.lan_disabled_in_pmc;
  m.hsio.lan_lane = c.lan_lane;
  m.hsio.lan_region = c.lan_region;
  if (c.adjust != nullptr) c.adjust(m);
  return m;
}

// The verdict must not depend on the board, so each case runs on three of them. The build always
// leaves 3 at 0xABC; completion turns that into 7 when the LAN is usable, adding bit 2, or into 2
// when it isn't, clearing bit 0.
TEST_P(LanDecision, SetsLanFlagsOnEveryBoard) {
  const LanCase& c = GetParam();
  for (const Board& board : {kTesselX0, kAmberQuarry, kFallback}) {
    SCOPED_TRACE(board.name);
    PchSetup setup;
    setup.machine = LanMachine(c);
    setup.board = board;
    const PchRun run = BuildAndComplete(setup);
    EXPECT_EQ(run.defaults.U32(0xABC), 0x00000003u);
    const uint32_t flags = c.usable ? 0x00000007u : 0x00000002u;
    // The board with id 0x42 also gets bits 7 and 9, whatever the verdict: 7 becomes 0x287 and 2
    // becomes 0x282.
    EXPECT_EQ(run.record.U32(0xABC), board.id == 0x42 ? flags | 0x280u : flags);
    // Nothing is probed through a base that was never placed.
    for (const sim::Access& a : run.platform->machine.Trace().Entries()) {
      EXPECT_FALSE(a.space == sim::Space::Mmio && a.unmodelled) << std::hex << a.address;
    }
  }
}

// Apart from the series, each failing row spoils one input of a passing one. 0xD0000000 has bit 31
// set but selector 5, which maps to no lane, while 0x40000000 has a valid selector but bit 31
// clear. In the region value 0x00007FFF the low half exceeds the high half, whereas 0x00030003,
// with equal halves, passes.
INSTANTIATE_TEST_SUITE_P(
    Probes, LanDecision,
    testing::Values(LanCase{"AllPass", kH, true, false, 0x80000000, 0x00030003, true},
                    LanCase{"LpLaneSelectorZero", kLp, true, false, 0x80000000, 0x00030003, true},
                    LanCase{"LaneSelectorFour", kH, true, false, 0xC0000000, 0x00030003, true},
                    LanCase{"DisabledInPmc", kH, true, true, 0x80000000, 0x00030003, false},
                    LanCase{"PmcAbsent", kH, false, false, 0x80000000, 0x00030003, false},
                    LanCase{"NoLaneBit31Clear", kH, true, false, 0x40000000, 0x00030003, false},
                    LanCase{"LpLaneSelectorFive", kLp, true, false, 0xD0000000, 0x00030003, false},
                    LanCase{"LaneSelectorSeven", kH, true, false, 0xF0000000, 0x00030003, false},
                    LanCase{"EmptyLanRegion", kH, true, false, 0x80000000, 0x00007FFF, false},
                    // The early stage locked out: PWRM never placed.
                    LanCase{"DmiLocked", kH, true, false, 0x80000000, 0x00030003, false,
                            [](sim::MachineConfig& m) { m.pch.dmi_locked = true; }},
                    LanCase{"SpiBarZero", kH, true, false, 0x80000000, 0x00030003, false,
                            [](sim::MachineConfig& m) { m.hsio.spi_bar = 0; }},
                    LanCase{"SpiAbsent", kH, true, false, 0x80000000, 0x00030003, false,
                            [](sim::MachineConfig& m) { m.pch.spi_present = false; }},
                    LanCase{"OtherSeriesAllPass", kOther, true, false, 0x80000000, 0x00030003, true}),
    [](const testing::TestParamInfo<LanCase>& info) { return std::string(info.param.name); });

struct LaneCase {
  PchPart pch;
  uint32_t selector;
  int lane;  // -1: none
};

class LanLaneSelector : public testing::TestWithParam<LaneCase> {};

TEST_P(LanLaneSelector, MapsBits28To30ByTheSeries) {
  const LaneCase& c = GetParam();
  sim::MachineConfig m = Machine(c.pch);
  // LanLane is called directly, with no earlier boot step, so the window has to be open from the
  // start.
  m.pch.sideband_window_open = true;
  // The shift binds tighter than the OR, so selector 4 gives 0xC0000000. Bit 31 is set in every
  // case, leaving the selector alone to decide the result.
  m.hsio.lan_lane = 0x80000000u | c.selector << 28;
  auto p = MakePlatform(m);
  ExpectLane([&](UINT8* lane) { return LanLane(lane); }, c.lane);
}

// The series read the same selector differently: 2 means lane 5 on kLp but lane 9 on kH. The
// kOther rows expect the kH lanes.
INSTANTIATE_TEST_SUITE_P(
    Table, LanLaneSelector,
    testing::Values(LaneCase{kLp, 0, 3}, LaneCase{kLp, 1, 4}, LaneCase{kLp, 2, 5}, LaneCase{kLp, 3, 9},
                    LaneCase{kLp, 4, 10}, LaneCase{kLp, 5, -1}, LaneCase{kLp, 7, -1}, LaneCase{kH, 0, 4},
                    LaneCase{kH, 1, 5}, LaneCase{kH, 2, 9}, LaneCase{kH, 3, 12}, LaneCase{kH, 4, 13},
                    LaneCase{kH, 6, -1}, LaneCase{kOther, 2, 9}, LaneCase{kOther, 4, 13}),
    [](const testing::TestParamInfo<LaneCase>& info) {
      return std::string(info.param.pch.name) + "_Selector" + std::to_string(info.param.selector);
    });

TEST(LanDecision, ProbesPwrmThenTheLaneThenTheFlashRegion) {
  PchSetup setup;
  setup.machine = Machine(kH);
  const PchRun run = BuildAndComplete(setup);
  const auto& m = run.platform->machine;
  // The base is asked of the device after the run, because it is placed during the boot and not
  // fixed by the test.
  const uint32_t pwrm = uint32_t(m.FindAs<sim::Pmc>("pmc")->PwrmBase());
  const long pmc = testing_support::IndexOf(m, sim::Space::Mmio, sim::Op::Read, pwrm + 0x644);
  const long lane = testing_support::IndexOf(m, sim::Space::Mmio, sim::Op::Read, 0xFDCF0200);
  const long bar = testing_support::IndexOf(m, sim::Space::Pci, sim::Op::Read, testing_support::PciAddr(0, 31, 5, 0x10));
  const long region = testing_support::IndexOf(m, sim::Space::Mmio, sim::Op::Read, 0xFE010060);
  // Only the first index needs this check. Each later one must be greater than the one before, so
  // a probe missing from the trace, with a negative index, fails its comparison too.
  ASSERT_GE(pmc, 0);
  EXPECT_LT(pmc, lane);
  EXPECT_LT(lane, bar);
  EXPECT_LT(bar, region);
}

}  // namespace
