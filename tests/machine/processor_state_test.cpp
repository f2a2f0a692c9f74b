/*
 * Checks the processor state behind GETSEC and CR4, and a PMC register that mixes settings with
 * write-one-to-clear flags. Each test builds a platform from a machine configuration first,
 * because the hardware access helpers take no machine argument and act on that platform. Faults
 * surface as a MachineStop exception carrying a reason and a text that names the vector. The PMC
 * cases are table-driven: two preset bytes, one byte written, and the 16-bit value expected
 * afterwards.
 */
#include "platform/HardwareAccess.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

constexpr uint32_t kSmx = 1u << 6;

TEST(ProcessorState, GetsecWithSmxeClearFaultsAsInvalidOpcode) {
  sim::MachineConfig config;
  config.cpuid_leaf1_ecx = kSmx;
  config.getsec_capabilities = 1;
  auto p = MakePlatform(config);
  try {
    GetSecCapabilities(0);
    // Reached only if no fault was raised, so a silent success cannot pass the test.
    FAIL() << "GETSEC ran with CR4.SMXE clear";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::Fault);
    EXPECT_NE(std::string(stop.what()).find("#UD"), std::string::npos) << stop.what();
  }
}

TEST(ProcessorState, SettingSmxeWithoutSaferModeExtensionsFaults) {
  auto p = MakePlatform();
  try {
    WriteCr4(kCr4Smxe);
    FAIL() << "CR4.SMXE accepted without safer-mode extensions";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::Fault);
    EXPECT_NE(std::string(stop.what()).find("#GP"), std::string::npos) << stop.what();
  }
  // The faulting write must leave the register as it was, not half applied.
  EXPECT_EQ(p->machine.Cpu().cr4, 0u);
}

TEST(ProcessorState, Cr4HoldsWhatIsWrittenAndGetsecReportsTheMachinesCapabilities) {
  sim::MachineConfig config;
  config.cpuid_leaf1_ecx = kSmx;
  config.getsec_capabilities = 0x25;
  auto p = MakePlatform(config);
  // SMXE has to be set before GETSEC is allowed, and setting it is accepted only because the CPUID
  // word above reports SMX.
  WriteCr4(0x620 | kCr4Smxe);
  EXPECT_EQ(ReadCr4(), 0x620u | kCr4Smxe);
  EXPECT_EQ(GetSecCapabilities(0), 0x25u);
  EXPECT_EQ(GetSecCapabilities(1), 0u) << "no further capability words";
  // Both leaves count as executions, including the one that returned zero.
  EXPECT_EQ(p->machine.GetSecExecutions(), 2u);
}

struct PmcWriteCase {
  const char* name;
  uint16_t before;
  uint16_t offset;
  uint8_t written;
  uint16_t after;
};

class PmcStatusRegister : public ::testing::TestWithParam<PmcWriteCase> {};

TEST_P(PmcStatusRegister, FlagsClearOnOneSettingsTakeTheValue) {
  const PmcWriteCase& c = GetParam();
  sim::MachineConfig config;
  // The 16-bit starting value is split over two configuration bytes: 0x4200 becomes 0x00 at 0xA4
  // and 0x42 at 0xA5.
  config.pmc_a4 = static_cast<uint8_t>(c.before);
  config.pmc_a5 = static_cast<uint8_t>(c.before >> 8);
  auto p = MakePlatform(config);
  // Only one byte is written, but the whole word is compared, so a spill into the neighbouring
  // byte would show. Writing 0x42 to 0xA5 over 0x4200 clears flag bit 14 and writes setting bit 9
  // as 1, leaving 0x0200.
  MmioWrite8(PciCfgAddress(0, 31, 2, c.offset), c.written);
  EXPECT_EQ(MmioRead16(PciCfgAddress(0, 31, 2, 0xA4)), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PmcStatusRegister,
                         ::testing::Values(PmcWriteCase{"power_loss_flag_cleared_by_one", 0x0007, 0xA4, 0x03, 0x0005},
                                           PmcWriteCase{"power_loss_flags_kept_by_zero", 0x0006, 0xA4, 0x01, 0x0007},
                                           PmcWriteCase{"bit0_setting_cleared", 0x0001, 0xA4, 0x00, 0x0000},
                                           PmcWriteCase{"bit14_cleared_by_one", 0x4200, 0xA5, 0x42, 0x0200},
                                           PmcWriteCase{"bit9_cleared_bit14_kept", 0x4200, 0xA5, 0x00, 0x4000},
                                           PmcWriteCase{"bit9_set", 0x0000, 0xA5, 0x02, 0x0200}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
