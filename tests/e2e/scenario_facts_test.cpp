// Every scenario of the library, booted on the host build: the facts the
// module's behaviour fixes for that machine (board identity, boot mode,
// boot-mode PPIs, S3 host-bridge bytes), written down independently of a run.
#include <gtest/gtest.h>

#include "tests/e2e/ScenarioBoot.h"

namespace {

using namespace testing_support;

// One row of expectations. Just these values vary between scenarios: whether NonS3BootPpi is
// present and what is written to the host bridge both follow from mode, so a new row needs no
// entry for them.
struct Facts {
  const char* scenario;
  uint16_t board_id;
  uint8_t board_family;
  EFI_BOOT_MODE mode;
};

// The rows that expect this id all expect family 1 too, but family 1 does not imply it:
// amberquarry.toml pairs family 1 with id 0x58, and the two expander boards pair it with 4 and 10.
constexpr uint16_t kFallback = 0x42;

// Holds no state: each row boots its own platform inside the test body, so rows can run alone or
// in any order.
class ScenarioFacts : public ::testing::TestWithParam<Facts> {};

TEST_P(ScenarioFacts, BoardBootModeAndPpisAreWhatTheMachineImplies) {
  const Facts& f = GetParam();
  e2e::BootedScenario b = e2e::BootScenarioFile(f.scenario);
  // Everything below dereferences the platform, so a null one has to end the test here instead of
  // being recorded as one more failure.
  ASSERT_TRUE(b.platform);
  auto& p = b.platform;

  auto record = p->foundation.FindGuidHob(*sim::ParseGuid("54C61C94-287D-4DC5-99D5-D38D1A53AE6B"));
  ASSERT_TRUE(record);
  // The address found is that of the HOB, whose header takes 24 bytes (8 generic, 16 for the GUID)
  // before the data starts. The board id therefore lies 26 bytes in, the family 32 and the
  // revision 24.
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, *record + 24 + 2), f.board_id);
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, *record + 24 + 8), f.board_family);
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, *record + 24 + 0), 1) << "Revision";

  EXPECT_EQ(p->foundation.BootMode(), f.mode);
  bool master = false, non_s3 = false;
  for (const auto& ppi : p->foundation.Ppis()) {
    // Matches are or-ed together over the whole list, so a later PPI with another GUID cannot undo
    // an earlier hit. The order of installation does not matter, and a duplicate would go
    // unnoticed.
    master = master || sim::KnownGuidName(ppi.guid) == "EFI_PEI_MASTER_BOOT_MODE_PPI";
    non_s3 = non_s3 || sim::KnownGuidName(ppi.guid) == "NonS3BootPpi";
  }
  EXPECT_TRUE(master);
  // The master PPI is expected in every mode, this one in every mode but S3 resume: s4-resume.toml
  // must have it, s3-resume.toml must not.
  EXPECT_EQ(non_s3, f.mode != BOOT_ON_S3_RESUME);

  // The host bridge's attribute map is set on S3 resume only.
  const auto pam = WrittenValues(p->machine, Space::Pci, PciAddr(0, 0, 0, 0x80));
  // Whole lists are compared, so an S3 resume must write 0x30 exactly once; a second write fails
  // even with the same value. In the other modes the empty list demands no write at all.
  EXPECT_EQ(pam, f.mode == BOOT_ON_S3_RESUME ? std::vector<uint64_t>{0x30} : std::vector<uint64_t>{});
}

// Each row becomes a test named after its scenario file. GoogleTest requires unique names within a
// suite, so a scenario can be listed only once.
INSTANTIATE_TEST_SUITE_P(
    Library, ScenarioFacts,
    ::testing::Values(Facts{"default.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"lp-series.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"unknown-pch.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"tessel-x0.toml", 0x54, 2, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"tessel-a0.toml", 0x55, 2, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"tessel-ult.toml", 0x56, 2, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"mini-tessel-ult.toml", 0x57, 2, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"amberquarry.toml", 0x58, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"tessel-a0-on-lp.toml", 0x55, 2, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"fru-no-ack.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"smbus-stuck-busy.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"s3-resume.toml", kFallback, 1, BOOT_ON_S3_RESUME},
                      Facts{"s4-resume.toml", kFallback, 1, BOOT_ON_S4_RESUME},
                      // A wake from S5 is a cold boot.
                      Facts{"s5-resume.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"default-settings.toml", kFallback, 1, BOOT_WITH_DEFAULT_SETTINGS},
                      Facts{"capsule-update.toml", kFallback, 1, BOOT_ON_FLASH_UPDATE},
                      Facts{"recovery-default-store.toml", kFallback, 1, BOOT_IN_RECOVERY_MODE},
                      Facts{"memory-overwrite-cmos.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"memory-overwrite-variable.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"memory-overwrite-variable-clear.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"sgx-disabled.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"sgx-enabled.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"sgx-software-controlled.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"cache-ranges.toml", kFallback, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"s3-resume-cache.toml", kFallback, 1, BOOT_ON_S3_RESUME},
                      // An earlier module's PlatformInfo record lies nearer the start of the list: it is the one found.
                      Facts{"expanders-board-4.toml", 4, 1, BOOT_WITH_FULL_CONFIGURATION},
                      Facts{"expanders-board-10.toml", 10, 1, BOOT_WITH_FULL_CONFIGURATION}),
    [](const auto& info) { return e2e::ScenarioTestName(info.param.scenario); });

}  // namespace
