/*
 * Checks how the [ppis] section sets the boot plan's capsule and cache entries, and that an
 * unknown capsule state is an error with its line and key. Each text is parsed directly, and the
 * plan is read without booting.
 */
#include <gtest/gtest.h>

#include "sim/scenario/MachineDescription.h"

namespace {

using sim::scenario::DescriptionError;
using sim::scenario::ParseMachineDescription;
using sim::scenario::Scenario;

struct PpisCase {
  const char* name;
  const char* text;
  bool capsule_present;
  bool capsule_pending;
  bool cache_present;
};

class OutsidePpisDescription : public ::testing::TestWithParam<PpisCase> {};

TEST_P(OutsidePpisDescription, SetsWhatIsInstalledBeforeTheEntry) {
  const PpisCase& c = GetParam();
  auto result = ParseMachineDescription(c.text, "m.toml", ".");
  // The streamed message is evaluated only on failure, when the variant does hold an error;
  // otherwise std::get would throw.
  ASSERT_TRUE(std::holds_alternative<Scenario>(result)) << std::get<DescriptionError>(result).Format();
  const Scenario& s = std::get<Scenario>(result);
  EXPECT_EQ(s.plan.capsule.present, c.capsule_present);
  EXPECT_EQ(s.plan.capsule.pending, c.capsule_pending);
  EXPECT_EQ(s.plan.cache.present, c.cache_present);
}

// "none" and "absent" differ: with "none" the capsule PPI is there but nothing is pending, with
// "absent" there is no PPI.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsidePpisDescription,
    ::testing::Values(PpisCase{"default_none", "", false, false, false},
                      PpisCase{"capsule_pending", "[ppis]\ncapsule = \"pending\"", true, true, false},
                      PpisCase{"capsule_none", "[ppis]\ncapsule = \"none\"\ncache = true", true, false, true},
                      PpisCase{"capsule_absent", "[ppis]\ncapsule = \"absent\"\ncache = false", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutsidePpisDescription, AnUnknownCapsuleStateNamesTheLine) {
  auto result = ParseMachineDescription("[ppis]\n\ncapsule = \"maybe\"", "m.toml", ".");
  ASSERT_TRUE(std::holds_alternative<DescriptionError>(result));
  const auto& error = std::get<DescriptionError>(result);
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.key, "ppis.capsule");
}

}  // namespace
