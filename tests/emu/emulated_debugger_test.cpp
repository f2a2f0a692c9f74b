// A debugger's hold on the emulated boot: stops where it asks, before the
// instruction, with the processor as it is there; a boot it stops and steps
// reports as one it never touched, and leaves nothing behind on the engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu/EmuSupport.h"

namespace {

struct Boot {
  nlohmann::json report;
  uint64_t instructions = 0;
};

Boot Report(sim::emu::EmuPlatform& p, const sim::BootOutcome& outcome) {
  boardinit::ReportOptions options;
  options.trace = true;
  return {boardinit::BuildReport({p.machine, p.foundation, p.memory, outcome, &p.emulator.Steps()}, options),
          p.emulator.Instructions()};
}

Boot PlainBoot() {
  sim::emu::EmuPlatform p;
  const sim::BootOutcome outcome = p.Boot();
  EXPECT_TRUE(outcome.entry_returned) << outcome.stop_detail;
  return Report(p, outcome);
}

sim::GuestAddr SiteOf(const sim::emu::Emulator& e, const std::string& kind) {
  for (const auto& site : e.FoundSites()) {
    if (site.kind == kind) return site.address;
  }
  return 0;
}

TEST(EmulatedDebugger, ABootStoppedAndSteppedReportsAsOneWithoutAndLeavesTheEngineAsItWas) {
  const Boot plain = PlainBoot();
  sim::emu::EmuPlatform p;
  sim::emu::Emulator& e = p.emulator;
  // Breakpoints at a tracked step's entry (its timeline must not count
  // the entry twice), in a function it calls, on an instruction the
  // emulator carries out itself and on a device move of the step, which
  // runs as it is; a few steps from each.
  const auto& timeline = plain.report["timeline"]["steps"];
  ASSERT_TRUE(std::any_of(timeline.begin(), timeline.end(), [](const auto& s) { return s["name"] == "IdentifyBoard"; }));
  sim::GuestAddr move = 0;
  for (const auto& site : e.FoundSites()) {
    if (move == 0 && site.kind == "device move" && site.where.rfind("IdentifyBoard+", 0) == 0) move = site.address;
  }
  const std::set<sim::GuestAddr> breakpoints = {e.Symbol("IdentifyBoard"), e.Symbol("FruEepromRead"),
                                                SiteOf(e, "rdmsr"), move};
  ASSERT_EQ(breakpoints.count(0), 0u);
  std::vector<sim::GuestAddr> stops;
  std::map<sim::GuestAddr, unsigned> hits;
  unsigned steps_left = 0, mismatched_eip = 0;
  e.AttachDebugger({[&](sim::GuestAddr pc) {
                      stops.push_back(pc);
                      if (e.ReadRegisters().eip != pc) ++mismatched_eip;
                      if (breakpoints.count(pc) != 0 && steps_left == 0) {
                        ++hits[pc];
                        steps_left = 4;
                      }
                      const bool step = steps_left > 0;
                      if (step) --steps_left;
                      e.SetBreakpoints(breakpoints);
                      e.SetStepping(step || stops.size() == 1);
                    },
                    nullptr, nullptr});
  e.SetStepping(true);
  const sim::BootOutcome outcome = p.Boot();
  ASSERT_TRUE(outcome.entry_returned) << outcome.stop_detail;
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.front(), p.Entry()) << "the first stop is before the image's first instruction";
  EXPECT_EQ(mismatched_eip, 0u);
  for (const sim::GuestAddr b : breakpoints) EXPECT_GE(hits[b], 1u) << e.Describe(b);
  const Boot debugged = Report(p, outcome);
  EXPECT_EQ(debugged.instructions, plain.instructions);
  EXPECT_TRUE(debugged.report == plain.report) << nlohmann::json::diff(plain.report, debugged.report).dump().substr(0, 2000);

  // The next platform on the thread runs the same engine with none of it.
  const size_t stopped = stops.size();
  const Boot after = PlainBoot();
  EXPECT_EQ(stops.size(), stopped);
  EXPECT_EQ(after.instructions, plain.instructions);
  EXPECT_TRUE(after.report == plain.report) << nlohmann::json::diff(plain.report, after.report).dump().substr(0, 2000);
}

TEST(EmulatedDebugger, StopsBeforeAnInstructionTheEmulatorCarriesOutAndStepsOverIt) {
  sim::emu::EmuPlatform p;
  sim::emu::Emulator& e = p.emulator;
  const sim::GuestAddr rdmsr = SiteOf(e, "rdmsr");
  ASSERT_NE(rdmsr, 0u);
  struct Stop {
    sim::GuestAddr pc;
    uint64_t accesses;
  };
  std::vector<Stop> stops;
  e.AttachDebugger({[&](sim::GuestAddr pc) {
                      stops.push_back({pc, p.machine.Trace().Total()});
                      // Stop at the first MSR read and the instruction after it, then run to the end.
                      e.SetBreakpoints({rdmsr});
                      e.SetStepping(stops.size() == 2);
                      if (stops.size() >= 3) e.SetBreakpoints({});
                    },
                    nullptr, nullptr});
  e.SetStepping(true);
  ASSERT_TRUE(p.Boot().entry_returned);
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_EQ(stops[1].pc, rdmsr);
  EXPECT_EQ(stops[2].pc, rdmsr + 2);
  EXPECT_EQ(stops[2].accesses, stops[1].accesses + 1) << "one MSR read between the two stops";
  const auto& msr = p.machine.Trace().Entries()[stops[1].accesses];
  EXPECT_EQ(msr.space, sim::Space::Msr);
}

long MsrReads(const sim::Machine& m) {
  const auto& t = m.Trace().Entries();
  return std::count_if(t.begin(), t.end(), [](const sim::Access& a) { return a.space == sim::Space::Msr; });
}

TEST(EmulatedDebugger, ABreakpointStopsEveryTimeTheBootReachesIt) {
  sim::emu::EmuPlatform plain;
  ASSERT_TRUE(plain.Boot().entry_returned);
  ASSERT_GT(MsrReads(plain.machine), 1);
  // The function reading an MSR and its RDMSR, reached once per read; the
  // breakpoints are set once and never stepped off.
  sim::emu::EmuPlatform p;
  sim::emu::Emulator& e = p.emulator;
  const sim::GuestAddr rdmsr = SiteOf(e, "rdmsr");
  // "Function+0xOffset": the entry of the function the site is in.
  const std::string where = e.Describe(rdmsr);
  const sim::GuestAddr function = rdmsr - std::stoul(where.substr(where.find('+') + 1), nullptr, 16);
  ASSERT_NE(function, rdmsr) << where;
  std::map<sim::GuestAddr, long> stops;
  e.AttachDebugger({[&](sim::GuestAddr pc) { ++stops[pc]; }, nullptr, nullptr});
  e.SetBreakpoints({function, rdmsr});
  ASSERT_TRUE(p.Boot().entry_returned);
  EXPECT_EQ(stops[function], MsrReads(plain.machine));
  EXPECT_EQ(stops[rdmsr], MsrReads(plain.machine));
  EXPECT_EQ(stops.size(), 2u);
}

TEST(EmulatedDebugger, AProgramCounterMovedPastAnInstructionTheEmulatorCarriesOutSkipsIt) {
  auto msr_reads = MsrReads;
  sim::emu::EmuPlatform plain;
  ASSERT_TRUE(plain.Boot().entry_returned);
  sim::emu::EmuPlatform p;
  sim::emu::Emulator& e = p.emulator;
  const sim::GuestAddr rdmsr = SiteOf(e, "rdmsr");
  unsigned skipped = 0;
  e.AttachDebugger({[&](sim::GuestAddr pc) {
                      if (pc == rdmsr && skipped++ == 0) {
                        sim::emu::Emulator::Registers r = e.ReadRegisters();
                        r.eip = rdmsr + 2;
                        e.WriteRegisters(r);
                      }
                      e.SetStepping(false);
                      e.SetBreakpoints({rdmsr});
                    },
                    nullptr, nullptr});
  e.SetStepping(true);
  ASSERT_TRUE(p.Boot().entry_returned);
  EXPECT_GT(skipped, 1u);
  EXPECT_EQ(msr_reads(p.machine), msr_reads(plain.machine) - 1);
}

TEST(EmulatedDebugger, SeesAFaultWithTheProcessorWhereItFaultedBeforeTheBootEnds) {
  sim::emu::EmuConfig config;
  config.step_budget = 20000;
  sim::emu::EmuPlatform p(config);
  sim::emu::Emulator& e = p.emulator;
  std::vector<std::string> faults;
  sim::GuestAddr eip = 0;
  e.AttachDebugger({[](sim::GuestAddr) {},
                    [&](const sim::emu::EmuFault& fault) {
                      faults.push_back(fault.kind);
                      eip = e.ReadRegisters().eip;
                      EXPECT_EQ(fault.pc, eip) << fault.Format();
                    },
                    nullptr});
  const sim::BootOutcome outcome = p.Boot();
  EXPECT_TRUE(outcome.stopped);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "step budget of 20000 instructions exhausted");
  ASSERT_TRUE(e.Fault().has_value());
  EXPECT_EQ(e.Fault()->pc, eip);
}

TEST(EmulatedDebugger, SeesMemoryButNotDevicesAndWritesNoFlash) {
  sim::emu::EmuPlatform p;
  sim::emu::Emulator& e = p.emulator;
  std::vector<uint8_t> image(e.ImageSize());
  p.memory.Read(e.ImageBase(), image.data(), e.ImageSize());
  EXPECT_EQ(e.ReadMemory(e.ImageBase(), e.ImageSize()), image);
  // A read that runs off the end of the stack stops there.
  EXPECT_EQ(e.ReadMemory(e.StackTop() - 4, 16).size(), 4u);
  EXPECT_TRUE(e.ReadMemory(sim::Machine::kPciWindowBase, 4).empty()) << "devices are not memory";
  EXPECT_FALSE(e.WriteMemory(e.ImageBase(), {0xCC})) << "the image is flash";
  EXPECT_EQ(e.ReadMemory(e.ImageBase(), 1), std::vector<uint8_t>{image[0]});
  const sim::GuestAddr scratch = p.memory.Allocate(8, 8, "scratch");
  ASSERT_TRUE(e.WriteMemory(scratch, {1, 2, 3}));
  EXPECT_EQ(e.ReadMemory(scratch, 3), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
