// The memory-training driver on the standard machine without memory
// modules: where it runs in the boot, what it finds in the published
// policy, and what its service calls do to the hardware.
#include <gtest/gtest.h>

#include "sim/machine/devices/CpuMailboxes.h"
#include "sim/machine/devices/SmbusController.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using sim::training::MemoryTrainingRecord;

constexpr uint64_t kMchBar = 0xFED10000;  // the memory configuration's fixed MchBar

sim::BootPlan TrainingPlan(sim::VariableService variables = sim::VariableService::AfterEntry) {
  sim::BootPlan plan;
  plan.variables = variables;
  plan.run_memory_training = true;
  return plan;
}

std::vector<std::string> PhaseNames(const sim::BootOutcome& outcome) {
  std::vector<std::string> names;
  for (const auto& phase : outcome.phases) names.push_back(phase.name);
  return names;
}

TEST(MemoryTrainingDriver, DoesNotRunUnlessThePlanAsks) {
  auto p = MakePlatform();
  const sim::BootOutcome outcome = p->Boot();
  EXPECT_EQ(outcome.memory_training, nullptr);
  EXPECT_EQ(PhaseNames(outcome), (std::vector<std::string>{"entry", "variable-service", "permanent-memory"}));
}

struct PhaseCase {
  const char* name;
  sim::VariableService variables;
  std::vector<std::string> phases;
};

class TrainingPhase : public ::testing::TestWithParam<PhaseCase> {};

// The training code runs after the main sequence published the policies and
// before permanent memory appears, wherever the main sequence ran.
TEST_P(TrainingPhase, RunsAfterTheMainSequenceAndBeforePermanentMemory) {
  auto p = MakePlatform();
  const sim::BootOutcome outcome = p->Boot(TrainingPlan(GetParam().variables));
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  EXPECT_EQ(PhaseNames(outcome), GetParam().phases);
  ASSERT_NE(outcome.memory_training, nullptr);
  EXPECT_EQ(outcome.memory_training->failure, "");
  EXPECT_EQ(outcome.memory_training->slots.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    VariableService, TrainingPhase,
    ::testing::Values(PhaseCase{"AfterEntry", sim::VariableService::AfterEntry,
                                {"entry", "variable-service", "memory-training", "permanent-memory"}},
                      PhaseCase{"AtEntry", sim::VariableService::AtEntry, {"entry", "memory-training", "permanent-memory"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryTrainingDriver, WithoutThePolicyItCallsNothing) {
  auto p = MakePlatform();
  const sim::BootOutcome outcome = p->Boot(TrainingPlan(sim::VariableService::Never));
  ASSERT_NE(outcome.memory_training, nullptr);
  const MemoryTrainingRecord& r = *outcome.memory_training;
  EXPECT_EQ(r.failure, "EarlySiliconPolicy not installed");
  EXPECT_TRUE(r.slots.empty());
  EXPECT_TRUE(r.calls.empty());
  // Nothing reached the hardware while it looked.
  const auto& phase = outcome.phases.at(1);
  ASSERT_EQ(phase.name, "memory-training");
  for (const auto& a : p->machine.Trace().Entries()) {
    EXPECT_FALSE(a.time_ns > phase.start_ns && a.time_ns <= phase.end_ns) << sim::FormatAccess(a);
  }
}

class DriverOnDefaultBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    p = MakePlatform();
    outcome = p->Boot(TrainingPlan());
    ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
    ASSERT_NE(outcome.memory_training, nullptr);
    ASSERT_EQ(outcome.memory_training->failure, "");
  }
  const MemoryTrainingRecord& R() { return *outcome.memory_training; }
  const sim::training::ServiceCall* FindCall(const std::string& service, size_t nth = 0) {
    for (const auto& c : R().calls) {
      if (c.service == service && nth-- == 0) return &c;
    }
    return nullptr;
  }
  std::unique_ptr<sim::host::HostPlatform> p;
  sim::BootOutcome outcome;
};

// The fallback board takes the "others" row of the SPD address selection.
TEST_F(DriverOnDefaultBoard, ReadsTheFourSpdAddressesOfTheBoardInSlotOrder) {
  const uint8_t expected[4] = {0xA0, 0xA2, 0xA4, 0xA6};
  for (unsigned slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(R().spd_addresses[slot], expected[slot]);
    const auto& s = R().slots.at(slot);
    EXPECT_EQ(s.slot, slot);
    EXPECT_EQ(s.address, expected[slot]);
    ASSERT_EQ(s.passes.size(), 2u);
    EXPECT_EQ(s.passes[0].pass, 0u);
    EXPECT_EQ(s.passes[1].pass, 1u);
  }
}

// No module answers: byte 2 reads as a failure and is stored as 0, which
// selects the DDR3 table; the first range stops at its failed first byte,
// and type 0 ends pass 0 after that range. Each call still returns 1.
TEST_F(DriverOnDefaultBoard, EmptySlotsEndEachWalkAtItsFirstFailedRead) {
  for (const auto& s : R().slots) {
    const uint8_t read = static_cast<uint8_t>(s.address | 1);
    const uint8_t pass_first_offset[2] = {0, 117};
    for (unsigned pass = 0; pass < 2; ++pass) {
      const auto& r = s.passes[pass];
      SCOPED_TRACE(testing::Message() << "slot " << s.slot << " pass " << pass);
      EXPECT_EQ(r.result, 1u);
      EXPECT_EQ(r.buffer, std::vector<uint8_t>(512, 0));
      EXPECT_TRUE(r.guard_intact);
      EXPECT_EQ(r.bytes_read, 0u);
      EXPECT_EQ(r.page_selects, 1u);
      ASSERT_EQ(r.transactions.size(), 3u);
      EXPECT_EQ(r.transactions[0].address, 0x6C);  // page 0, first access of every call
      EXPECT_EQ(r.transactions[1].address, read);
      EXPECT_EQ(r.transactions[1].command, 2);
      EXPECT_EQ(r.transactions[2].address, read);
      EXPECT_EQ(r.transactions[2].command, pass_first_offset[pass]);
      for (const auto& t : r.transactions) {
        EXPECT_EQ(t.Protocol(), 0x08) << "byte data";
        EXPECT_FALSE(t.Succeeded());
      }
    }
  }
}

// The silicon code's part before training: the host controller placed at
// the policy's SmbusIoBase and enabled, through the table's own services.
TEST_F(DriverOnDefaultBoard, EnablesTheSmbusHostAtThePolicysBase) {
  auto* smbus = dynamic_cast<sim::SmbusController*>(p->machine.Pci({0, 31, 4}));
  ASSERT_NE(smbus, nullptr);
  EXPECT_EQ(smbus->HostIoBase(), 0xEFA0);
  EXPECT_TRUE(smbus->IoDecodeEnabled());
  EXPECT_TRUE(smbus->HostEnabled());
  const auto* offset = FindCall("PciExpressOffset");
  ASSERT_NE(offset, nullptr);
  EXPECT_EQ(offset->result, 0xFC020u);
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, PciAddr(0, 31, 4, 0x20)).back(), 0xEFA0u);
}

TEST(MemoryTrainingDriver, WithoutItBoardIdentificationLeavesTheSmbusHostDisabled) {
  auto q = MakePlatform();
  q->Boot();
  auto* smbus = dynamic_cast<sim::SmbusController*>(q->machine.Pci({0, 31, 4}));
  ASSERT_NE(smbus, nullptr);
  EXPECT_FALSE(smbus->HostEnabled());
}

// ReportCheckpoint: high byte to port 0x81, low byte to 0x80, the code at
// MchBar + 0x5428 and in the context's field at 9412.
TEST_F(DriverOnDefaultBoard, CheckpointsReachThePortsTheWindowAndTheContext) {
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x81), (std::vector<uint64_t>{0xDD, 0xDD}));
  const auto low = WrittenValues(p->machine, Space::Io, 0x80);
  ASSERT_GE(low.size(), 2u);
  EXPECT_EQ(std::vector<uint64_t>(low.end() - 2, low.end()), (std::vector<uint64_t>{0x10, 0x11}));
  const auto window = Accesses(p->machine, Space::Mmio, Op::Write, kMchBar + 0x5428);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0].width, 2);
  EXPECT_EQ(window[0].value, 0xDD10u);
  EXPECT_EQ(window[1].value, 0xDD11u);
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, R().context + 9412), 0xDD11);
  const auto* first = FindCall("ReportCheckpoint");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->args, (std::vector<uint32_t>{0xDD10}));
  EXPECT_EQ(first->result & 0xFFFF, 0xDD10u);
}

TEST_F(DriverOnDefaultBoard, MailboxTimeAndTrainingEventAnswer) {
  auto* boxes = p->machine.FindAs<sim::CpuMailboxes>("cpu-mailboxes");
  ASSERT_NE(boxes, nullptr);
  ASSERT_EQ(boxes->Commands().size(), 1u);
  EXPECT_EQ(boxes->Commands()[0].type, 1u);
  EXPECT_EQ(boxes->Commands()[0].command, 1u);
  const auto* mailbox = FindCall("CpuMailboxRead");
  ASSERT_NE(mailbox, nullptr);
  EXPECT_EQ(mailbox->result, EFI_SUCCESS);

  const auto* event = FindCall("TrainingEventHook");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->args, (std::vector<uint32_t>{0x43}));
  EXPECT_EQ(event->result, 0u);

  // The counter runs at ratio x 100 MHz (24 x 100 MHz = the machine's 2.4
  // GHz), so the millisecond count follows the virtual clock.
  const auto* before = FindCall("ReadCpuTimeMs", 0);
  const auto* after = FindCall("ReadCpuTimeMs", 1);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_LE(R().start_ns / 1000000, before->result);
  EXPECT_LE(before->result, after->result);
  EXPECT_LE(after->result, R().end_ns / 1000000);
}

}  // namespace
