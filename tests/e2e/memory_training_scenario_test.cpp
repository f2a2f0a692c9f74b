// The memory-training scenario booted end to end: the SPD buffers the
// training code gets hold the modules' bytes, the profile-header check cuts
// pass 0 for the modules without a valid profile, and the page selects
// reach the bus.
#include <gtest/gtest.h>

#include "sim/machine/devices/SpdEeprom.h"
#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

class MemoryTrainingScenario : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = sim::scenario::LoadMachineDescription(BOARDINIT_SOURCE_DIR "/scenarios/memory-training.toml");
    ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(loaded))
        << std::get<sim::scenario::DescriptionError>(loaded).Format();
    const auto& s = std::get<sim::scenario::Scenario>(loaded);
    p = MakePlatform(s.machine, s.foundation).release();
    ASSERT_TRUE(std::holds_alternative<std::monostate>(sim::scenario::ApplyScenario(s, p->machine, p->foundation)));
    outcome = new sim::BootOutcome(p->Boot(s.plan));
  }
  static void TearDownTestSuite() {
    delete outcome;
    delete p;
  }
  void SetUp() override {
    ASSERT_NE(outcome, nullptr);
    ASSERT_FALSE(outcome->stopped) << outcome->stop_detail;
    ASSERT_NE(outcome->memory_training, nullptr);
    ASSERT_EQ(outcome->memory_training->slots.size(), 4u);
  }
  static sim::SmbusTarget* Target(uint8_t seven_bit) {
    return p->machine.FindAs<sim::SmbusHost>("smbus-host")->Targets().At(seven_bit);
  }
  static const std::vector<uint8_t>& Module(uint8_t address) {
    auto* eeprom = dynamic_cast<sim::SpdEeprom*>(Target(address >> 1));
    EXPECT_NE(eeprom, nullptr);
    return eeprom->Bytes();
  }
  static const std::vector<uint8_t>& Pass0(unsigned slot) {
    return outcome->memory_training->slots.at(slot).passes.at(0).buffer;
  }
  static sim::host::HostPlatform* p;
  static sim::BootOutcome* outcome;
};

sim::host::HostPlatform* MemoryTrainingScenario::p = nullptr;
sim::BootOutcome* MemoryTrainingScenario::outcome = nullptr;

struct Span {
  unsigned first, last;
};

void ExpectModuleBytes(const std::vector<uint8_t>& buffer, const std::vector<uint8_t>& module, Span s) {
  for (unsigned i = s.first; i <= s.last; ++i) ASSERT_EQ(buffer.at(i), module.at(i)) << "offset " << i;
}

void ExpectZero(const std::vector<uint8_t>& buffer, Span s) {
  for (unsigned i = s.first; i <= s.last; ++i) ASSERT_EQ(buffer.at(i), 0) << "offset " << i;
}

TEST_F(MemoryTrainingScenario, TheBoardsFourSpdAddressesAreRead) {
  const uint8_t addresses[4] = {0xA0, 0xA2, 0xA4, 0xA6};
  for (unsigned slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(outcome->memory_training->slots[slot].address, addresses[slot]);
    for (const auto& pass : outcome->memory_training->slots[slot].passes) EXPECT_EQ(pass.result, 1u);
  }
}

// The module with a valid profile: every range of the DDR4 table.
TEST_F(MemoryTrainingScenario, BuffersHoldTheModulesBytes) {
  const auto& buffer = Pass0(0);
  const auto& module = Module(0xA0);
  EXPECT_EQ(module[2], 0x0C);
  ExpectModuleBytes(buffer, module, {0, 255});
  ExpectModuleBytes(buffer, module, {320, 503});
  EXPECT_EQ(buffer[448], 0x11);
  EXPECT_EQ(buffer[503], 0x22);
  ExpectZero(buffer, {256, 319});
  ExpectZero(buffer, {504, 511});
}

// Without a profile, or with a header of a version the check does not take,
// the header's four bytes are cleared and the second profile is not read,
// although the modules hold bytes there.
TEST_F(MemoryTrainingScenario, AModuleWithoutAValidProfileIsCutAtTheHeader) {
  for (unsigned slot : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    const auto& buffer = Pass0(slot);
    const auto& module = Module(outcome->memory_training->slots[slot].address);
    ExpectModuleBytes(buffer, module, {0, 255});
    ExpectModuleBytes(buffer, module, {320, 383});
    ExpectModuleBytes(buffer, module, {388, 447});
    ExpectZero(buffer, {384, 387});
    ExpectZero(buffer, {448, 511});
    EXPECT_EQ(module[448], 0x11);
    EXPECT_EQ(module[503], 0x22);
  }
  EXPECT_EQ(Module(0xA4)[387], 0x12) << "a header is there, of version 0x12";
  EXPECT_EQ(Module(0xA2)[387], 0x00);
}

TEST_F(MemoryTrainingScenario, AnEmptySlotLeavesItsBufferZero) {
  EXPECT_EQ(Target(0xA6 >> 1), nullptr);
  EXPECT_EQ(Pass0(3), std::vector<uint8_t>(512, 0));
}

// The page-select addresses, as the bus saw them: every ReadSpd call (four
// slots, two passes) selects page 0 first; each call on a DDR4 module
// selects page 1 for its offsets from 320 on.
TEST_F(MemoryTrainingScenario, PageSelectsReachTheBus) {
  auto* page0 = dynamic_cast<sim::RecordingTarget*>(Target(0x36));
  auto* page1 = dynamic_cast<sim::RecordingTarget*>(Target(0x37));
  ASSERT_NE(page0, nullptr);
  ASSERT_NE(page1, nullptr);
  EXPECT_EQ(page0->Transactions().size(), 8u);
  EXPECT_EQ(page1->Transactions().size(), 6u);
  for (const auto& t : page1->Transactions()) {
    EXPECT_EQ(t.written, (std::vector<uint8_t>{0x00, 0x00})) << "command 0, value 0";
    EXPECT_TRUE(t.stopped);
  }
  // In the controller's own order: the page-1 select comes right after the
  // last page-0 byte (255) and before the read of offset 320.
  const auto& transactions = outcome->memory_training->slots[0].passes[0].transactions;
  long select = -1;
  for (long i = 0; i < static_cast<long>(transactions.size()); ++i) {
    if (transactions[i].address == 0x6E) select = i;
  }
  ASSERT_GT(select, 0);
  ASSERT_LT(select + 1, static_cast<long>(transactions.size()));
  EXPECT_EQ(transactions[select - 1].address, 0xA1);
  EXPECT_EQ(transactions[select - 1].command, 255);
  EXPECT_EQ(transactions[select + 1].address, 0xA1);
  EXPECT_EQ(transactions[select + 1].command, 320 - 256);
}

}  // namespace
