/*
 * Parses small TOML descriptions and checks that the security-related keys reach the scenario's
 * machine and boot plan, with a variant result telling a parsed Scenario from a rejected text.
 */
#include <variant>

#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

TEST(SecurityDescription, TakesGetsecCapabilitiesPmcA5AndTheStateChangePpi) {
  const auto result = sim::scenario::ParseMachineDescription(R"(
[processor]
getsec_capabilities = 0x21
[pmc]
a5 = 0x42
[ppis]
sgx_state_change = true
)",
                                                   "sgx.toml", ".");
  // std::get throws on the wrong alternative, so a failed parse has to end the test here.
  ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(result));
  const auto& s = std::get<sim::scenario::Scenario>(result);
  EXPECT_EQ(s.machine.getsec_capabilities, 0x21u);
  EXPECT_EQ(s.machine.pmc_a5, 0x42);
  EXPECT_TRUE(s.plan.sgx_state_change.present);
}

TEST(SecurityDescription, LeavesTheStateChangePpiAbsentAndRejectsAWideA5) {
  const auto plain = sim::scenario::ParseMachineDescription("[ppis]\ncache = true\n", "plain.toml", ".");
  ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(plain));
  EXPECT_FALSE(std::get<sim::scenario::Scenario>(plain).plan.sgx_state_change.present);
  // 0x100 is one more than a byte can hold; the parser must refuse it, not cut it down to 0.
  EXPECT_FALSE(std::holds_alternative<sim::scenario::Scenario>(sim::scenario::ParseMachineDescription("[pmc]\na5 = 0x100\n", "wide.toml", ".")));
}

}  // namespace
