// Both PCH stages in a boot of the default machine: every write each makes,
// in order, and what the machine shows afterwards; and the stages going on
// past every failing step.
#include "pch/PchInit.h"
#include "pch/PchTestSupport.h"
#include "sim/host/StepTimeline.h"
#include "sim/machine/devices/MeFunction.h"

namespace {

using namespace testing_support;
using pch_test::Io;
using pch_test::Pci;
using pch_test::Sb;
using pch_test::Write;

struct Span {
  uint64_t start = 0, end = 0;
  int calls = 0;
};

Span StepSpan(const sim::host::StepTimeline& timeline, const std::string& name) {
  Span span;
  for (const auto& e : timeline.Events()) {
    if (e.name != name) continue;
    if (e.enter) {
      span.start = e.time_ns;
      ++span.calls;
    } else {
      span.end = e.time_ns;
    }
  }
  return span;
}

// Writes made inside a step: accesses are stamped after their cost, so (start, end].
std::vector<Write> WritesIn(const sim::Machine& m, Span span) {
  std::vector<Write> out;
  for (const auto& a : m.Trace().Entries()) {
    if (a.op == Op::Write && a.time_ns > span.start && a.time_ns <= span.end) {
      out.push_back({a.space, a.width, a.address, a.value});
    }
  }
  return out;
}

struct Booted {
  explicit Booted(const sim::MachineConfig& config = {}) : p(MakePlatform(config)), timeline(p->machine) {
    sim::BootPlan plan;
    plan.permanent_memory = false;
    outcome = p->Boot(plan);
  }
  std::unique_ptr<sim::host::HostPlatform> p;
  sim::host::StepTimeline timeline;
  sim::BootOutcome outcome;
};

TEST(PchStages, EarlyStageOfTheDefaultMachineWritesExactlyThisInThisOrder) {
  Booted b;
  ASSERT_FALSE(b.outcome.stopped) << b.outcome.stop_detail;
  const Span early = StepSpan(b.timeline, "EarlyPchInit");
  ASSERT_EQ(early.calls, 1);
  const std::vector<Write> expected = {
      // Sideband window at 0xFD000000, memory decode on.
      Pci(31, 1, 0x10, 4, 0xFD000000), Pci(31, 1, 0x04, 1, 0x02),
      // ACPI base 0x1800 (decode off, base, decode on) and its two mirrors (H series).
      Pci(31, 2, 0x44, 1, 0x00), Pci(31, 2, 0x40, 2, 0x1801), Pci(31, 2, 0x44, 1, 0x80),
      Sb(0xEF, 0x27B4, 4, 0x00FC1801), Sb(0xEF, 0x27B8, 4, 0x23A8),
      // Power-management MMIO base 0xFE000000.
      Pci(31, 2, 0x44, 2, 0x0080), Pci(31, 2, 0x48, 4, 0xFE000000), Pci(31, 2, 0x44, 2, 0x0180),
      Sb(0xEF, 0x27AC, 4, 0xFE00FE00), Sb(0xEF, 0x27B0, 4, 0x800023A8),
      // TCO base 0x400, decoded and locked.
      Pci(31, 4, 0x55, 1, 0x00), Pci(31, 4, 0x50, 2, 0x0401), Pci(31, 4, 0x54, 2, 0x0101),
      Sb(0xEF, 0x2778, 2, 0x0402),
      // LPC decode ranges and enables, BIOS decode enables (SPI on this machine).
      Pci(31, 0, 0x80, 2, 0x0010), Sb(0xEF, 0x2770, 2, 0x0010), Pci(31, 0, 0x82, 2, 0x3F0F),
      Sb(0xEF, 0x2774, 2, 0x3F0F), Pci(31, 5, 0xD8, 2, 0xFFCF), Sb(0xEF, 0x2744, 2, 0xFFCF),
      // Upper CMOS bank on; 0xC4:0x31FC bit 17 on.
      Sb(0xC3, 0x3400, 4, 0x4), Sb(0xC4, 0x31FC, 4, 0x20000),
      // TCO timer halted, second-timeout status cleared (nothing pending to flush), NMI sources off.
      Io(0x408, 2, 0x0800), Io(0x406, 1, 0x02), Io(0x61, 1, 0x0C),
      // Bit 17 off again.
      Sb(0xC4, 0x31FC, 4, 0x0),
  };
  EXPECT_EQ(WritesIn(b.p->machine, early), expected);
  // Nothing strayed: every access of the stage reached a modelled register.
  for (const auto& a : b.p->machine.Trace().Entries()) {
    if (a.time_ns > early.start && a.time_ns <= early.end) EXPECT_FALSE(a.unmodelled) << sim::FormatAccess(a);
  }
  ASSERT_TRUE(b.p->foundation.FindGuidHob(TcoStatusHobGuid));
}

TEST(PchStages, MainStageOfTheDefaultMachineWritesExactlyThisInThisOrder) {
  Booted b;
  const Span main = StepSpan(b.timeline, "MainPchInit");
  ASSERT_EQ(main.calls, 1);
  const std::vector<Write> expected = {
      // LPC ranges and enables already hold their values: only the BIOS decode enables are written again.
      Pci(31, 5, 0xD8, 2, 0xFFCF), Sb(0xEF, 0x2744, 2, 0xFFCF),
      Sb(0xC3, 0x3400, 4, 0x4), Sb(0xC6, 0x000C, 4, 0x2),
      // ME function 0 enabled: disable bit cleared; not in low power, so only its command register is restored.
      Sb(0xBA, 0x61C, 4, 0x0), Pci(22, 0, 0x04, 1, 0x06),
      // Function 1 disabled: into low power through BAR0, command off, then its disable bit.
      Pci(22, 1, 0x04, 1, 0x06), {Space::Mmio, 4, 0xFED1B800, 0x4}, Pci(22, 1, 0x04, 1, 0x00),
      Sb(0xBA, 0x41C, 4, 0x100),
      // Function 4 likewise.
      Pci(22, 4, 0x04, 1, 0x06), {Space::Mmio, 4, 0xFED1C800, 0x4}, Pci(22, 4, 0x04, 1, 0x00),
      Sb(0xBA, 0x31C, 4, 0x100),
      // Functions 3 and 2 enabled.
      Sb(0xBA, 0x71C, 4, 0x0), Sb(0xBA, 0x81C, 4, 0x0),
      // TCO halted, second timeout cleared.
      Io(0x408, 2, 0x0800), Io(0x406, 1, 0x02),
      // 0x6A0-0x6AF into the first free generic decode slot, and its mirror.
      Pci(31, 0, 0x84, 4, 0x000C06A1), Sb(0xEF, 0x2730, 4, 0x000C06A1),
      Io(0x61, 1, 0x0C),
  };
  EXPECT_EQ(WritesIn(b.p->machine, main), expected);
  // Where the stages sit in the boot: the first before the entry programs the 8254,
  // the second after the main sequence registered the policy callback.
  const Span early = StepSpan(b.timeline, "EarlyPchInit");
  const long pit = IndexOf(b.p->machine, Space::Io, Op::Write, 0x43);
  ASSERT_GE(pit, 0);
  EXPECT_LT(early.end, b.p->machine.Trace().Entries()[pit].time_ns);
  const long policy = LogIndex(b.p->foundation, "NotifyPpi", "EarlySiliconPolicy");
  ASSERT_GE(policy, 0);
  EXPECT_GE(main.start, b.p->foundation.Log()[policy].time_ns);
  EXPECT_GT(main.start, early.end);
}

TEST(PchStages, AfterTheBootFunctions1And4AreHiddenAnd0To3Visible) {
  Booted b;
  const uint16_t expected[5] = {0xA13A, 0xFFFF, 0xA13C, 0xA13D, 0xFFFF};
  for (uint8_t f = 0; f < 5; ++f) {
    EXPECT_EQ(b.p->machine.MmioRead(PciAddr(0, 22, f, 0x02), 2), expected[f]) << unsigned(f);
  }
  EXPECT_EQ(b.p->machine.MmioRead(PciAddr(0, 22, 0, 0x04), 1), 0x06u) << "function 0's decode as the entry left it";
}

struct FaultCase {
  const char* name;
  std::function<void(sim::MachineConfig&)> configure;
};

class PchStagesGoOn : public ::testing::TestWithParam<FaultCase> {};

// Whatever fails, each stage reaches its last step. The stages are run on
// their own here: the rest of the boot is not what is tested.
TEST_P(PchStagesGoOn, PastAFailingStep) {
  sim::MachineConfig config;
  GetParam().configure(config);
  auto p = MakePlatform(config);
  EarlyPchInit();
  const auto early = pch_test::WritesSince(p->machine);
  ASSERT_FALSE(early.empty());
  EXPECT_EQ(early.back(), Sb(0xC4, 0x31FC, 4, 0x0));
  const size_t main_start = p->machine.Trace().Entries().size();
  MainPchInit();
  const auto main = pch_test::WritesSince(p->machine, main_start);
  ASSERT_FALSE(main.empty());
  EXPECT_EQ(main.back(), Io(0x61, 1, 0x0C));
  // The ME function states are set in every case.
  EXPECT_NE(std::find(main.begin(), main.end(), Sb(0xBA, 0x41C, 4, 0x100)), main.end());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PchStagesGoOn,
    ::testing::Values(FaultCase{"dmi_locked", [](sim::MachineConfig& c) { c.pch.dmi_locked = true; }},
                      FaultCase{"no_pmc", [](sim::MachineConfig& c) { c.pmc_present = false; }},
                      FaultCase{"no_smbus", [](sim::MachineConfig& c) { c.pch.smbus_present = false; }},
                      FaultCase{"tco_locked",
                                [](sim::MachineConfig& c) {
                                  c.pch.tco_base = 0x400;
                                  c.pch.tco_decode = true;
                                  c.pch.tco_locked = true;
                                }},
                      FaultCase{"no_free_decode_slot",
                                [](sim::MachineConfig& c) {
                                  for (int s = 0; s < 4; ++s) c.pch.lpc_generic_decodes[s] = 0x000C0201 + 0x100 * s;
                                }},
                      FaultCase{"me_functions_absent",
                                [](sim::MachineConfig& c) {
                                  for (bool& present : c.me_present) present = false;
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PchStages, ABootWithAPendingTcoStatusAndAStuckMeFunctionCostsTheirBounds) {
  sim::MachineConfig config;
  config.pch.tco1_status = 0x0080;
  config.pch.tco_never_expires = true;
  config.pch.me[0].low_power_at_reset = true;
  config.pch.me[0].never_completes = true;
  Booted b(config);
  const Span early = StepSpan(b.timeline, "EarlyPchInit");
  const Span main = StepSpan(b.timeline, "MainPchInit");
  // 150 x 10 ms for the timeout; 5000 x 1 ms after the wake's write (the bit is not busy before it).
  EXPECT_GE(early.end - early.start, 1500000000u);
  EXPECT_LT(early.end - early.start, 1520000000u);
  EXPECT_GE(main.end - main.start, 5000000000u);
  EXPECT_LT(main.end - main.start, 5030000000u);
}

}  // namespace
