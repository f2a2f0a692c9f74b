// Every scenario of the library, booted on the host build: the facts the
// module's behaviour fixes for that machine (board identity, boot mode,
// boot-mode PPIs, S3 host-bridge bytes), written down independently of a run.
#include <gtest/gtest.h>

#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

struct Facts {
  const char* scenario;
  uint16_t board_id;
  uint8_t board_family;
  EFI_BOOT_MODE mode;
};

constexpr uint16_t kFallback = 0x42;

class ScenarioFacts : public ::testing::TestWithParam<Facts> {};

TEST_P(ScenarioFacts, BoardBootModeAndPpisAreWhatTheMachineImplies) {
  const Facts& f = GetParam();
  auto loaded = sim::scenario::LoadMachineDescription(std::string(BOARDINIT_SOURCE_DIR "/scenarios/") + f.scenario);
  ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(loaded))
      << std::get<sim::scenario::DescriptionError>(loaded).Format();
  const auto& s = std::get<sim::scenario::Scenario>(loaded);
  auto p = MakePlatform(s.machine, s.foundation);
  ASSERT_TRUE(std::holds_alternative<std::monostate>(sim::scenario::ApplyScenario(s, p->machine, p->foundation)));
  const sim::BootOutcome outcome = p->Boot(s.plan);
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;

  auto record = p->foundation.FindGuidHob(*sim::ParseGuid("54C61C94-287D-4DC5-99D5-D38D1A53AE6B"));
  ASSERT_TRUE(record);
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, *record + 24 + 2), f.board_id);
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, *record + 24 + 8), f.board_family);
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, *record + 24 + 0), 1) << "Revision";

  EXPECT_EQ(p->foundation.BootMode(), f.mode);
  bool master = false, non_s3 = false;
  for (const auto& ppi : p->foundation.Ppis()) {
    master = master || sim::KnownGuidName(ppi.guid) == "EFI_PEI_MASTER_BOOT_MODE_PPI";
    non_s3 = non_s3 || sim::KnownGuidName(ppi.guid) == "NonS3BootPpi";
  }
  EXPECT_TRUE(master);
  EXPECT_EQ(non_s3, f.mode != BOOT_ON_S3_RESUME);

  // The host bridge's attribute map is set on S3 resume only.
  const auto pam = WrittenValues(p->machine, Space::Pci, PciAddr(0, 0, 0, 0x80));
  EXPECT_EQ(pam, f.mode == BOOT_ON_S3_RESUME ? std::vector<uint64_t>{0x30} : std::vector<uint64_t>{});
}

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
                      Facts{"recovery-default-store.toml", kFallback, 1, BOOT_IN_RECOVERY_MODE}),
    [](const auto& info) {
      std::string name = info.param.scenario;
      name = name.substr(0, name.find('.'));
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
