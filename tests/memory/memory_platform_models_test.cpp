// The outside pieces the memory configuration meets: the settings-guard
// PPI, the integrated graphics device and their machine-description keys.
#include <gtest/gtest.h>

#include "memory/SettingsGuard.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "sim/foundation/ppis/SettingsGuardPpi.h"
#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

TEST(SettingsGuardModel, AnswersMember1AndRecordsMember0sArgument) {
  for (const uint8_t answer : {uint8_t{0}, uint8_t{1}, uint8_t{0xA5}}) {
    auto p = MakePlatform();
    const auto record = sim::InstallSettingsGuardPpi(p->foundation, {true, answer});
    void* ppi = nullptr;
    ASSERT_EQ(LocatePpi(&SettingsGuardPpiGuid, &ppi), EFI_SUCCESS);
    const auto* guard = static_cast<const SettingsGuardPpi*>(ppi);
    EXPECT_EQ(guard->Query(), answer);
    guard->Request(60);
    guard->Request(7);
    // Requests do not add to the query count, and their arguments are kept in call order.
    EXPECT_EQ(record->queries, 1u);
    EXPECT_EQ(record->requests, (std::vector<uint32_t>{60, 7}));
    EXPECT_GE(LogIndex(p->foundation, "SettingsGuardPpi.Request", "60"), 0);
  }
}

TEST(SettingsGuardModel, AbsentUnlessAskedFor) {
  auto p = MakePlatform();
  const auto outcome = p->Boot();
  // The record exists even when no guard is installed. An interface address of 0 marks the
  // absence, so tests can read the record without a null check.
  ASSERT_NE(outcome.settings_guard, nullptr);
  EXPECT_EQ(outcome.settings_guard->interface, 0u);
  void* ppi = nullptr;
  EXPECT_EQ(LocatePpi(&SettingsGuardPpiGuid, &ppi), EFI_NOT_FOUND);
}

// An absent PCI device reads as all ones, so 0xFFFF in the vendor register is how firmware detects
// that nothing is there. The device ID at offset 2 follows the same rule.
TEST(IntegratedGraphicsModel, ReadsItsVendorOrAllOnesWhenAbsent) {
  for (const bool present : {true, false}) {
    sim::MachineConfig config;
    config.graphics.present = present;
    config.graphics.device_id = 0x5912;
    auto p = MakePlatform(config);
    EXPECT_EQ(MmioRead16(PciCfgAddress(0, 2, 0, 0)), present ? 0x8086u : 0xFFFFu);
    EXPECT_EQ(MmioRead16(PciCfgAddress(0, 2, 0, 2)), present ? 0x5912u : 0xFFFFu);
  }
}

TEST(MemoryConfigurationDescription, SettingsGuardAndGraphicsKeys) {
  auto result = sim::scenario::ParseMachineDescription(
      "[ppis]\nsettings_guard = 1\n[integrated_graphics]\npresent = false\ndevice_id = 0x5912\n", "m.toml", ".");
  // The message is evaluated only if the assertion fails, so std::get does not throw when parsing
  // succeeded.
  ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(result))
      << std::get<sim::scenario::DescriptionError>(result).Format();
  const auto& s = std::get<sim::scenario::Scenario>(result);
  EXPECT_TRUE(s.plan.settings_guard.present);
  EXPECT_EQ(s.plan.settings_guard.answer, 1);
  EXPECT_FALSE(s.machine.graphics.present);
  EXPECT_EQ(s.machine.graphics.device_id, 0x5912);

  // An empty description shows the defaults: no settings guard, but graphics present.
  auto none = sim::scenario::ParseMachineDescription("", "m.toml", ".");
  EXPECT_FALSE(std::get<sim::scenario::Scenario>(none).plan.settings_guard.present);
  EXPECT_TRUE(std::get<sim::scenario::Scenario>(none).machine.graphics.present);
  // The answer is a single byte, so 256 is rejected instead of being cut down to 0.
  auto bad = sim::scenario::ParseMachineDescription("[ppis]\nsettings_guard = 256\n", "m.toml", ".");
  EXPECT_TRUE(std::holds_alternative<sim::scenario::DescriptionError>(bad));
}

}  // namespace
