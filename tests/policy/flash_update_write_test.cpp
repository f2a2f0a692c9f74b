// The policy callback's one memory-controller write: a flash-update boot
// writes the byte 1 to MchBar + 0x5D10, found through the published table.
#include "policy/PolicySupport.h"

namespace {

using namespace policy_support;

// The sum is 0xFED15D10. It holds only while the boot places MchBar at 0xFED10000.
constexpr uint64_t kFlashUpdateRegister = 0xFED10000ull + 0x5D10;

// Every MMIO write that touches the register's byte, whatever its width.
std::vector<sim::Access> WritesTouching(const sim::Machine& m, uint64_t address) {
  std::vector<sim::Access> out;
  for (const auto& a : m.Trace().Entries()) {
    // Tests for overlap with a half-open range: a 4-byte write at 0xFED15D0E covers up to
    // 0xFED15D11 and counts, while a write starting at 0xFED15D11 does not.
    if (a.space == Space::Mmio && a.op == Op::Write && a.address <= address && address < a.address + a.width) {
      out.push_back(a);
    }
  }
  return out;
}

struct ModeCase {
  const char* name;
  EFI_BOOT_MODE mode;
  bool writes;
};

class FlashUpdateWriteTest : public ::testing::TestWithParam<ModeCase> {};

// The two guards after the boot matter most for the modes that expect no write: had the mode
// changed or the callback not run, an empty list would prove nothing.
TEST_P(FlashUpdateWriteTest, OnlyAFlashUpdateBootWritesTheRegister) {
  const ModeCase& c = GetParam();
  sim::FoundationConfig config;
  config.boot_mode = c.mode;
  auto p = MakePlatform({}, config);
  const auto outcome = p->Boot(MainSequenceOnly());
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  ASSERT_EQ(p->foundation.BootMode(), c.mode) << "the boot ran in the mode under test";
  ASSERT_GE(LogIndex(p->foundation, "Notify", "EarlySiliconPolicy -> OnPolicyPpiReady"), 0)
      << "the policy callback ran";

  const auto writes = WritesTouching(p->machine, kFlashUpdateRegister);
  if (c.writes) {
    // Since the filter also catches wider and neighbouring writes, a count of one together with
    // the address and width below rules out a wider store that spills into the next bytes.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, kFlashUpdateRegister);
    EXPECT_EQ(writes[0].width, 1);
    EXPECT_EQ(writes[0].value, 1u);
    EXPECT_FALSE(writes[0].unmodelled) << "the memory-controller window decodes it";
  } else {
    EXPECT_TRUE(writes.empty());
  }
}

// Flash update is the single row that expects the write; the resume and recovery rows guard
// against a condition that is too broad.
INSTANTIATE_TEST_SUITE_P(BootModes, FlashUpdateWriteTest,
                         ::testing::Values(ModeCase{"FullConfiguration", BOOT_WITH_FULL_CONFIGURATION, false},
                                           ModeCase{"NoConfigurationChanges", BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
                                                    false},
                                           ModeCase{"DefaultSettings", BOOT_WITH_DEFAULT_SETTINGS, false},
                                           ModeCase{"S4Resume", BOOT_ON_S4_RESUME, false},
                                           ModeCase{"S3Resume", BOOT_ON_S3_RESUME, false},
                                           ModeCase{"Recovery", BOOT_IN_RECOVERY_MODE, false},
                                           ModeCase{"FlashUpdate", BOOT_ON_FLASH_UPDATE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
