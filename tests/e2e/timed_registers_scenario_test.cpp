// Register values that change at a moment of the boot rather than at
// power-on: a wake reported between the entry and the variable service.
#include <gtest/gtest.h>

#include "runner/DescriptionSupport.h"
#include "tests/e2e/ScenarioBoot.h"

namespace {

// The boot mode alone would not prove the timing, since a wake present from power-on could give
// the same result. The second half therefore searches the accesses of the first phase.
TEST(TimedRegistersScenario, AWakeReportedAfterTheEntryMakesAnS3Resume) {
  e2e::BootedScenario b = e2e::BootScenarioFile("s3-wake-after-entry.toml");
  ASSERT_TRUE(b.platform);
  EXPECT_EQ(b.platform->foundation.BootMode(), BOOT_ON_S3_RESUME);
  // The entry saw no wake: the value arrived only before the variable service.
  bool entry_saw_wake = false;
  for (const sim::Access& a : b.platform->machine.Trace().Entries()) {
    // Stopping at the first later access relies on the trace being in time order. One at exactly
    // end_ns still counts as part of the entry.
    if (a.time_ns > b.outcome.phases.at(0).end_ns) break;
    // Only bit 15 matters: 0x8001 would count as a wake, 0x0001 would not.
    entry_saw_wake = entry_saw_wake || (a.space == sim::Space::Io && a.address == 0x1800 && (a.value & 0x8000) != 0);
  }
  EXPECT_FALSE(entry_saw_wake);
}

// The description parses and applies without error; the missing register shows only when the boot
// reaches the named moment, so the failure is looked for in the outcome.
TEST(TimedRegistersScenario, APresetNoDeviceTakesAtItsMomentStopsTheBoot) {
  auto loaded = sim::scenario::ParseMachineDescription(
      "[registers]\nio = [ { port = 0x4321, value = 1, at = \"permanent-memory\" } ]", "late.toml", ".");
  // std::get throws on the wrong alternative, so this check must come first.
  ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(loaded));
  const auto& s = std::get<sim::scenario::Scenario>(loaded);
  auto platform = testing_support::MakePlatform(s.machine, s.foundation);
  ASSERT_TRUE(std::holds_alternative<std::monostate>(sim::scenario::ApplyScenario(s, platform->machine, platform->foundation)));
  const sim::BootOutcome outcome = platform->Boot(s.plan);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_NE(outcome.stop_detail.find("no modelled register at 0x4321 at permanent-memory"), std::string::npos)
      << outcome.stop_detail;
}

TEST(TimedRegistersScenario, UnknownMomentsAreRefused) {
  using description_support::BadCase;
  // One row has a string that names no moment, the other a value of the wrong type.
  for (const BadCase& c : {
           BadCase{"name", "[registers]\nio = [ { port = 0x80, value = 1, at = \"later\" } ]", 2, "registers.io.at",
                   "\"variable-service\""},
           BadCase{"number", "[registers]\nmmio = [ { address = 0xFED00000, value = 1, at = 3 } ]", 2,
                   "registers.mmio.at", "expected a string"},
       }) {
    // Names the row in failures reported from inside the shared helper.
    SCOPED_TRACE(c.name);
    description_support::ExpectOneError(c);
  }
}

}  // namespace
