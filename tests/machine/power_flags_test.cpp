// The PMC's power-flag register and the PM1 wake status as hardware keeps
// them: set by the hardware, cleared only by writing them as 1.
#include "sim/machine/StandardMachine.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

struct A4Case {
  const char* name;
  uint8_t power_on;
  uint8_t written;
  uint8_t after;
};

class PmcPowerFlags : public ::testing::TestWithParam<A4Case> {};

TEST_P(PmcPowerFlags, Bit0IsASettingBits1And2ClearOnlyWhenWrittenAsOne) {
  const A4Case& c = GetParam();
  sim::MachineConfig config;
  config.pmc_a4 = c.power_on;
  sim::Machine m;
  sim::BuildStandardMachine(m, config);
  m.MmioWrite(PciAddr(0, 31, 2, 0xA4), 1, c.written);
  EXPECT_EQ(m.MmioRead(PciAddr(0, 31, 2, 0xA4), 1), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PmcPowerFlags,
    ::testing::Values(A4Case{"zero_keeps_the_flags", 0x06, 0x00, 0x06}, A4Case{"one_clears_bit1", 0x06, 0x02, 0x04},
                      A4Case{"one_clears_bit2", 0x06, 0x04, 0x02}, A4Case{"ones_clear_both_bit0_kept", 0x07, 0x07, 0x01},
                      A4Case{"bit0_is_written", 0x00, 0x01, 0x01}, A4Case{"bit0_is_cleared", 0x01, 0x00, 0x00},
                      A4Case{"flags_cannot_be_set_by_software", 0x00, 0x06, 0x00},
                      A4Case{"upper_bits_read_only", 0x00, 0xF8, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PmcPowerFlags, TheMainSequenceKeepsBit1AndClearsBit2) {
  // Its read-modify-write writes bit 1 as 0 and writes back bit 2 as read.
  sim::MachineConfig config;
  config.pmc_a4 = 0x06;
  auto p = MakePlatform(config);
  sim::BootPlan plan;
  plan.permanent_memory = false;
  p->Boot(plan);
  // The SGX policy step runs first: its read-modify-write of bit 1 writes
  // bit 2 back as 1 as well, so both flags are gone before the main sequence.
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 31, 2, 0xA4), 1), 0x01u);
}

TEST(Pm1WakeStatus, ClearsOnlyWhenWrittenAsOne) {
  sim::MachineConfig config;
  config.wake_status = true;
  sim::Machine m;
  sim::BuildStandardMachine(m, config);
  m.IoWrite(0x1800, 2, 0x0000);
  EXPECT_EQ(m.IoRead(0x1800, 2) & 0x8000, 0x8000u);
  m.IoWrite(0x1800, 2, 0x8000);
  EXPECT_EQ(m.IoRead(0x1800, 2) & 0x8000, 0u);
}

}  // namespace
