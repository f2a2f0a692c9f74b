// HSIO lane tuning in the PCH policy record: lanes of root ports and SATA
// ports from the owner registers, the steppings that tune, the board rows
// and the generic rows.
#include <map>

#include "policy/HsioTuning.h"
#include "policy/PchConfigSupport.h"

namespace {

using namespace pch_config_test;
using testing_support::MakePlatform;

// Four-bit owner codes as they stand in the lane registers. kOtherOwner stands for a lane that
// belongs to neither root ports nor SATA.
constexpr uint8_t kPcie = 0, kSata = 2, kOtherOwner = 1;

// Owner codes of lanes 0-31, four bits a lane, eight lanes a register.
void SetOwners(sim::MachineConfig& m, const std::map<unsigned, uint8_t>& lanes, uint8_t others) {
  for (unsigned reg = 0; reg < 4; ++reg) {
    uint32_t word = 0;
    for (unsigned n = 0; n < 8; ++n) {
      // A lane missing from the map gets the code in others, so a case lists just its exceptions.
      const auto it = lanes.find(reg * 8 + n);
      // Lane 11, for example, is n = 3 of register 1, so its code goes to bits 12-15 of that word.
      word |= uint32_t(it == lanes.end() ? others : it->second) << (4 * n);
    }
    m.hsio.lane_owners[reg] = word;
  }
}

// Both ends are included: Lanes(22, 29, kSata) yields eight entries.
std::map<unsigned, uint8_t> Lanes(unsigned first, unsigned last, uint8_t owner) {
  std::map<unsigned, uint8_t> out;
  for (unsigned n = first; n <= last; ++n) out[n] = owner;
  return out;
}

// Revision 0x30 of this device is one of the two steppings that TuningSteppings expects to be
// tuned, so the tests below that look at tuned values build on it.
PchPart HStepping3() { return {"H3", 0xA145, 0x30}; }

// ---- Lanes of the ports ----

struct LaneCase {
  const char* name;
  PchPart pch;
  bool sata;  // SataPortLane, else RootPortLane
  unsigned port;
  // Exceptions to the owner code in others; an empty map gives that code to all 32 lanes.
  std::map<unsigned, uint8_t> owners;
  uint8_t others;
  int lane;  // -1: EFI_UNSUPPORTED
};

class PortLanes : public testing::TestWithParam<LaneCase> {};

TEST_P(PortLanes, ComeFromTheSeriesListWhileTheFunctionOwnsThem) {
  const LaneCase& c = GetParam();
  sim::MachineConfig m = Machine(c.pch);
  // Owner registers are read through this window. Left closed, the lookup ends in EFI_UNSUPPORTED,
  // as the next test shows, and the rows that expect a lane would fail.
  m.pch.sideband_window_open = true;
  SetOwners(m, c.owners, c.others);
  auto p = MakePlatform(m);
  ExpectLane([&](UINT8* lane) { return c.sata ? SataPortLane(UINT8(c.port), lane) : RootPortLane(UINT8(c.port), lane); }, c.lane);
}

// In the rows, LP root ports sit at port + 4, H ports 0-7 at port + 6 and H ports 8-19 at port +
// 10, so port 19 gives lane 29. Some SATA ports have two candidates tried in order: LP port 1
// takes 11, then 14; H port 0 takes 18, then 22; H port 1 takes 19, then 23. A candidate counts
// only if its owner code matches the kind of port, and past the last port there is no lane.
INSTANTIATE_TEST_SUITE_P(
    Table, PortLanes,
    testing::Values(
        LaneCase{"LpRootPort0", kLp, false, 0, {}, kPcie, 4}, LaneCase{"LpRootPort11", kLp, false, 11, {}, kPcie, 15},
        LaneCase{"LpRootPort12", kLp, false, 12, {}, kPcie, -1}, LaneCase{"HRootPort0", kH, false, 0, {}, kPcie, 6},
        LaneCase{"HRootPort7", kH, false, 7, {}, kPcie, 13}, LaneCase{"HRootPort8", kH, false, 8, {}, kPcie, 18},
        LaneCase{"HRootPort19", kH, false, 19, {}, kPcie, 29}, LaneCase{"HRootPort20", kH, false, 20, {}, kPcie, -1},
        LaneCase{"HRootPortLaneOwnedBySata", kH, false, 3, {{9, kSata}}, kPcie, -1},
        LaneCase{"LpSata0", kLp, true, 0, {}, kSata, 10}, LaneCase{"LpSata1First", kLp, true, 1, {}, kSata, 11},
        LaneCase{"LpSata1Second", kLp, true, 1, {{11, kPcie}}, kSata, 14},
        LaneCase{"LpSata1Neither", kLp, true, 1, {{11, kPcie}, {14, kOtherOwner}}, kSata, -1},
        LaneCase{"LpSata2", kLp, true, 2, {}, kSata, 15}, LaneCase{"LpSata3", kLp, true, 3, {}, kSata, -1},
        LaneCase{"HSata0First", kH, true, 0, {}, kSata, 18},
        LaneCase{"HSata0Second", kH, true, 0, {{18, kPcie}}, kSata, 22},
        LaneCase{"HSata1Second", kH, true, 1, {{19, kOtherOwner}}, kSata, 23},
        LaneCase{"HSata0Neither", kH, true, 0, {{18, kPcie}, {22, kPcie}}, kSata, -1},
        LaneCase{"HSata2", kH, true, 2, {}, kSata, 24}, LaneCase{"HSata7", kH, true, 7, {}, kSata, 29},
        LaneCase{"HSata8", kH, true, 8, {}, kSata, -1}, LaneCase{"HSata5NotOwned", kH, true, 5, {}, kPcie, -1}),
    [](const testing::TestParamInfo<LaneCase>& info) { return std::string(info.param.name); });

// The owners are set to PCI Express for every lane, so root port 0 would resolve if the window
// were open. The output must also keep its 0xEE on failure.
TEST(PortLanes, AClosedSidebandWindowGivesNoLane) {
  sim::MachineConfig m = Machine(kH);
  SetOwners(m, {}, kPcie);
  auto p = MakePlatform(m);
  UINT8 lane = 0xEE;
  EXPECT_EQ(RootPortLane(0, &lane), EFI_UNSUPPORTED) << "all-ones owners are no owner code 0";
  EXPECT_EQ(lane, 0xEE);
}

// ---- Tuning ----

bool TuningAreasZero(const Record& r) {
  // The scan runs from the SATA entries through twenty root-port entries of 0x40 bytes starting at
  // 0xEEC, so it stops before 0x13EC.
  for (size_t i = 0xD6C; i < 0xEEC + 20 * 0x40; ++i) {
    if (r.U8(i) != 0) return false;
  }
  return true;
}

struct SteppingCase {
  const char* name;
  PchPart pch;
  bool tuned;
};

class TuningSteppings : public testing::TestWithParam<SteppingCase> {};

TEST_P(TuningSteppings, OnlySteppings3And4Tune) {
  PchSetup setup;
  setup.machine = Machine(GetParam().pch);
  setup.board = kTesselX0;
  const PchRun run = BuildAndComplete(setup);
  // One nonzero byte counts as tuned, so this shows whether tuning took place and leaves the
  // values to the tests below.
  EXPECT_EQ(!TuningAreasZero(run.record), GetParam().tuned);
  // The defaults are captured before completion and must still be zero, which places tuning in the
  // completion step for the tuned steppings too.
  EXPECT_TRUE(TuningAreasZero(run.defaults));
}

// The rows rule out a plain revision threshold: H at 0x32 is untuned although 0x30 and 0x31 are
// tuned, and LP at 0x31 is untuned although H at the same revision is.
INSTANTIATE_TEST_SUITE_P(
    Steppings, TuningSteppings,
    testing::Values(SteppingCase{"H1", {"H", 0xA145, 0x10}, false}, SteppingCase{"H2", {"H", 0xA145, 0x20}, false},
                    SteppingCase{"H3", {"H", 0xA145, 0x30}, true}, SteppingCase{"H4", {"H", 0xA145, 0x31}, true},
                    SteppingCase{"HUnlisted39", {"H", 0xA145, 0x32}, false},
                    SteppingCase{"Lp35", {"LP", 0x9D48, 0x10}, false}, SteppingCase{"Lp36", {"LP", 0x9D48, 0x11}, false},
                    SteppingCase{"Lp37", {"LP", 0x9D48, 0x20}, false}, SteppingCase{"Lp38", {"LP", 0x9D48, 0x21}, false},
                    SteppingCase{"LpRevision31Is39", {"LP", 0x9D48, 0x31}, false}),
    [](const testing::TestParamInfo<SteppingCase>& info) { return std::string(info.param.name); });

// With no lane owned by SATA, all 20 root ports find their lane and the SATA entries must stay
// zero, whichever of the four boards is set.
TEST(HsioTuning, AllLanesToPciExpressGiveSetting8OnEveryRootPort) {
  for (const Board& board : {kTesselX0, kTesselUlt, kFallback, kAmberQuarry}) {
    SCOPED_TRACE(board.name);
    PchSetup setup;
    setup.machine = Machine(HStepping3());
    SetOwners(setup.machine, {}, kPcie);
    setup.board = board;
    const Record r = BuildAndComplete(setup).record;
    for (unsigned port = 0; port < 20; ++port) {
      EXPECT_EQ(r.U32(RootPortLaneTuning(port)), 0x00000011u) << "root port " << port;
      // The remaining 60 bytes of the 64-byte entry must stay zero, so tuning touches the first
      // word alone.
      EXPECT_EQ(r.Span(RootPortLaneTuning(port) + 4, 60), std::vector<uint8_t>(60, 0));
    }
    for (unsigned port = 0; port < 8; ++port) {
      EXPECT_EQ(r.Span(SataLaneTuning(port), 0x2C), std::vector<uint8_t>(0x2C, 0)) << "no SATA lane";
    }
  }
}

// Expected first and second 32-bit words of a SATA port's entry; both are the same for all eight
// ports of a board.
struct SataTuningCase {
  Board board;
  uint32_t word0;
  uint32_t word1;
};

class SataLaneTuningByBoard : public testing::TestWithParam<SataTuningCase> {};

// SATA on lanes 22-29 (ports 0-7), PCI Express on the rest: root ports 0-11
// have their lanes, 12-19 lose theirs to SATA.
TEST_P(SataLaneTuningByBoard, SataPortsOnLanes22To29) {
  const SataTuningCase& c = GetParam();
  PchSetup setup;
  setup.machine = Machine(HStepping3());
  // Lanes 18 and 19 stay with PCI Express, so SATA ports 0 and 1 fall through to their second
  // candidates, 22 and 23.
  SetOwners(setup.machine, Lanes(22, 29, kSata), kPcie);
  setup.board = c.board;
  const Record r = BuildAndComplete(setup).record;
  for (unsigned port = 0; port < 8; ++port) {
    SCOPED_TRACE(testing::Message() << "SATA port " << port);
    EXPECT_EQ(r.U32(SataLaneTuning(port)), c.word0);
    EXPECT_EQ(r.U32(SataLaneTuning(port) + 4), c.word1);
    EXPECT_EQ(r.Span(SataLaneTuning(port) + 8, 0x2C - 8), std::vector<uint8_t>(0x2C - 8, 0));
  }
  for (unsigned port = 0; port < 20; ++port) {
    // Root port 11 uses lane 21 and is still tuned; port 12 would use lane 22, now owned by SATA,
    // so its word stays zero.
    EXPECT_EQ(r.U32(RootPortLaneTuning(port)), port < 12 ? 0x00000011u : 0u) << "root port " << port;
  }
}

// Both Tessel boards expect the word that the test without a board record gets from the generic
// rows, while the other two boards have values of their own, including a second word.
INSTANTIATE_TEST_SUITE_P(Boards, SataLaneTuningByBoard,
                         testing::Values(SataTuningCase{kTesselX0, 0x00024000, 0},
                                         SataTuningCase{kTesselUlt, 0x00024000, 0},
                                         SataTuningCase{kFallback, 0x00224000, 0x00000001},
                                         SataTuningCase{kAmberQuarry, 0x0021C000, 0x00000001}),
                         [](const testing::TestParamInfo<SataTuningCase>& info) {
                           return std::string(info.param.board.name);
                         });

TEST(HsioTuning, SataPortsOnLanes18And19AreNotTuned) {
  PchSetup setup;
  setup.machine = Machine(HStepping3());
  auto owners = Lanes(22, 29, kSata);
  // Lanes 18 and 19 come first in the lookup, so ports 0 and 1 now settle there although SATA also
  // owns 22 and 23.
  owners[18] = owners[19] = kSata;
  SetOwners(setup.machine, owners, kPcie);
  for (const Board& board : {kTesselX0, kFallback}) {
    setup.board = board;
    const Record r = BuildAndComplete(setup).record;
    EXPECT_EQ(r.U32(SataLaneTuning(0)), 0u) << board.name;
    EXPECT_EQ(r.U32(SataLaneTuning(1)), 0u) << board.name;
    // Port 2 on lane 24 is still tuned, which proves that tuning ran and the zeros above are not
    // from a skipped pass.
    EXPECT_NE(r.U32(SataLaneTuning(2)), 0u) << board.name << ": lane 24";
  }
}

TEST(HsioTuning, WithoutABoardRecordTheGenericRowsApply) {
  PchSetup setup;
  setup.machine = Machine(HStepping3());
  SetOwners(setup.machine, Lanes(22, 29, kSata), kPcie);
  // Clears the optional board, so no board row can match.
  setup.board.reset();
  const Record r = BuildAndComplete(setup).record;
  EXPECT_EQ(r.U32(SataLaneTuning(0)), 0x00024000u);
  EXPECT_EQ(r.U32(RootPortLaneTuning(0)), 0x00000011u);
}

TEST(HsioTuning, OwnerRegistersAreReadAndNeverWritten) {
  PchSetup setup;
  setup.machine = Machine(HStepping3());
  const PchRun run = BuildAndComplete(setup);
  const auto& trace = run.platform->machine.Trace().Entries();
  size_t owner_reads = 0;
  for (const auto& a : trace) {
    // The mask drops the low 16 bits, so accesses anywhere in the 64 KiB block at 0xFDCF0000 are
    // checked for writes, not just the owner registers.
    const bool hsio = a.space == sim::Space::Mmio && (a.address & 0xFFFF0000) == 0xFDCF0000;
    if (!hsio) continue;
    EXPECT_NE(a.op, sim::Op::Write) << std::hex << a.address;
    // The range takes in the four owner registers at 0x250, 0x254, 0x258 and 0x25C, one for eight
    // lanes each.
    if (a.address >= 0xFDCF0250 && a.address <= 0xFDCF025C) ++owner_reads;
  }
  // At least one read for each of the 8 SATA ports and 20 root ports.
  EXPECT_GE(owner_reads, 28u);
}

}  // namespace
