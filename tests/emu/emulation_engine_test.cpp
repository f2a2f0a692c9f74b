// How the emulator counts and records what ran, and what a platform built
// after another on the same thread inherits from it: nothing.
#include <gtest/gtest.h>

#include "emu/EmuSupport.h"

namespace {

// mov ecx, 5; loop: dec ecx; jnz loop; ret. The engine cuts it into the
// first three instructions, four more rounds of the loop and the return.
const std::vector<uint8_t> kLoop = {0xB9, 0x05, 0x00, 0x00, 0x00, 0x49, 0x75, 0xFD, 0xC3};
constexpr uint32_t kLoopInstructions = 1 + 5 * 2 + 1;

struct BudgetCase {
  uint64_t budget;
  bool completes;
  uint64_t counted;       // instructions counted when it stops or returns
  uint32_t stop_offset;   // where a stop lands: the start of the block that would cross the budget
};

class LoopUnderBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(LoopUnderBudget, CountsEachInstructionOnceAndStopsAtABlockStart) {
  const BudgetCase& c = GetParam();
  sim::emu::EmuConfig config;
  config.step_budget = c.budget;
  sim::emu::EmuPlatform p(config);
  const sim::GuestAddr code = p.emulator.MapCode(kLoop, "Loop");
  bool stopped = false;
  try {
    p.calls.Call(code, {});
  } catch (const sim::MachineStop& stop) {
    stopped = true;
    EXPECT_EQ(stop.reason, sim::StopReason::Fault);
  }
  EXPECT_EQ(stopped, !c.completes);
  EXPECT_EQ(p.emulator.Instructions(), c.counted);
  if (!c.completes) {
    ASSERT_TRUE(p.emulator.Fault().has_value());
    EXPECT_EQ(p.emulator.Fault()->pc, code + c.stop_offset) << p.emulator.Fault()->Format();
    EXPECT_NE(p.emulator.Fault()->kind.find("step budget of " + std::to_string(c.budget)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Budgets, LoopUnderBudget,
                         testing::Values(BudgetCase{kLoopInstructions, true, kLoopInstructions, 0},
                                         BudgetCase{kLoopInstructions - 1, false, kLoopInstructions - 1, 8},
                                         BudgetCase{kLoopInstructions - 2, false, kLoopInstructions - 3, 5},
                                         BudgetCase{2, false, 0, 0}));

TEST(ExecutedBlocks, EmptyUnlessAskedFor) {
  sim::emu::EmuPlatform p;
  ASSERT_TRUE(p.Boot().entry_returned);
  EXPECT_GT(p.emulator.Instructions(), 0u);
  EXPECT_TRUE(p.emulator.ExecutedBlocks().empty());
}

TEST(ExecutedBlocks, ABootRecordsTheEntryAndEveryTrackedStepThatRanWithinTheImage) {
  sim::emu::EmuConfig config;
  config.record_blocks = true;
  sim::emu::EmuPlatform p(config);
  ASSERT_TRUE(p.Boot().entry_returned);
  const auto& blocks = p.emulator.ExecutedBlocks();
  ASSERT_FALSE(blocks.empty());
  for (const auto& [rva, size] : blocks) {
    EXPECT_GT(size, 0u) << rva;
    EXPECT_LE(uint64_t(rva) + size, p.emulator.ImageSize()) << rva;
  }
  EXPECT_EQ(blocks.count(p.Entry() - p.emulator.ImageBase()), 1u);
  unsigned entered = 0;
  for (const auto& step : p.emulator.Steps()) {
    if (!step.enter) continue;
    ++entered;
    EXPECT_EQ(blocks.count(p.emulator.Symbol(step.name) - p.emulator.ImageBase()), 1u) << step.name;
  }
  EXPECT_GT(entered, 3u);
  // The map is of blocks, not of runs: booting is deterministic, so a second
  // platform on the same engine records the same map.
  const std::map<uint32_t, uint32_t> first = blocks;
  sim::emu::EmuPlatform again(config);
  ASSERT_TRUE(again.Boot().entry_returned);
  EXPECT_EQ(again.emulator.ExecutedBlocks(), first);
}

TEST(ExecutedBlocks, APlatformRecordsOnlyWhatRanOnIt) {
  sim::emu::EmuConfig config;
  config.record_blocks = true;
  {
    sim::emu::EmuPlatform booted(config);
    ASSERT_TRUE(booted.Boot().entry_returned);
  }
  sim::emu::EmuPlatform p(config);
  const sim::GuestAddr read = p.emulator.Symbol("IoRead8");
  ASSERT_NE(read, 0u);
  p.calls.Call(read, {0x80});
  const std::map<uint32_t, uint32_t> blocks = p.emulator.ExecutedBlocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_LT(blocks.size(), 8u) << "a port read, not a boot";
  EXPECT_EQ(blocks.count(read - p.emulator.ImageBase()), 1u);
  EXPECT_EQ(blocks.count(p.Entry() - p.emulator.ImageBase()), 0u) << "the earlier boot's entry";
  // Every block ends where control leaves it: the last one with the return.
  uint8_t last = 0;
  p.memory.ReadValue(p.emulator.ImageBase() + blocks.rbegin()->first + blocks.rbegin()->second - 1, last);
  EXPECT_EQ(last, 0xC3);
  // Test code outside the image is counted but not recorded.
  const uint64_t before = p.emulator.Instructions();
  p.calls.Call(p.emulator.MapCode(kLoop, "Loop"), {});
  EXPECT_EQ(p.emulator.Instructions(), before + kLoopInstructions);
  EXPECT_EQ(p.emulator.ExecutedBlocks(), blocks);
}

// Engines are reused across platforms on a thread: registers, foundation
// memory, stack, trampolines and test code start as on a new engine.
TEST(EngineReuse, ASecondBootReportsAsTheFirstAndSeesNothingItLeft) {
  auto boot = [](const sim::emu::EmuConfig& config, nlohmann::json& report, uint64_t& instructions,
                 uint32_t& peak) {
    sim::emu::EmuPlatform p(config);
    const sim::BootOutcome outcome = p.Boot();
    ASSERT_TRUE(outcome.entry_returned) << outcome.stop_detail;
    boardinit::ReportOptions options;
    options.trace = true;
    report = boardinit::BuildReport({p.machine, p.foundation, p.memory, outcome, &p.emulator.Steps()}, options);
    instructions = p.emulator.Instructions();
    peak = p.emulator.PeakStack();
    // Leave marks a later platform must not see.
    const sim::GuestAddr mark = p.memory.Allocate(64, 8, "mark");
    p.memory.Write(mark, "left behind", 12);
    p.emulator.MapCode({0x90, 0x90, 0xC3}, "Leftover");
  };
  sim::emu::EmuConfig config;
  nlohmann::json first, second, other;
  uint64_t first_count = 0, second_count = 0, other_count = 0;
  uint32_t first_peak = 0, second_peak = 0, other_peak = 0;
  boot(config, first, first_count, first_peak);
  boot(config, second, second_count, second_peak);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second_count, first_count);
  EXPECT_EQ(second_peak, first_peak);
  // Another stack size maps the image anew; then back again.
  sim::emu::EmuConfig bigger = config;
  bigger.stack_size = 2 * config.stack_size;
  boot(bigger, other, other_count, other_peak);
  EXPECT_EQ(other_count, first_count);
  boot(config, second, second_count, second_peak);
  EXPECT_EQ(second, first);

  sim::emu::EmuPlatform p;
  const sim::GuestAddr fresh = p.memory.Allocate(64, 8, "fresh");
  std::vector<uint8_t> bytes(64, 0xEE);
  p.memory.Read(fresh, bytes.data(), 64);
  EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0)) << "foundation memory starts zeroed";
  const sim::GuestAddr code = p.emulator.MapCode({0xC3}, "Return");
  uint8_t after_return = 0;
  p.memory.ReadValue(code + 1, after_return);
  EXPECT_EQ(after_return, 0xF4) << "test code from before is gone";
  EXPECT_EQ(p.emulator.PeakStack(), 0u);
  EXPECT_EQ(p.emulator.Instructions(), 0u);
}

}  // namespace
