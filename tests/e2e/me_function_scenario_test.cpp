// The ME functions' low-power control register as a machine description
// sets it up: its state at power-on, a change under way, the keep-alone
// register, and the unassigned forms of BAR0.
#include <gtest/gtest.h>

#include <vector>

#include "sim/machine/devices/MeFunction.h"
#include "runner/DescriptionSupport.h"
#include "tests/e2e/ScenarioBoot.h"

namespace {

// Writes to the low-power control register at BAR0 + 0x800 of ME function `function`.
std::vector<uint64_t> LowPowerWrites(sim::Machine& machine, uint8_t function) {
  auto* me = machine.FindAs<sim::MeFunction>("me" + std::to_string(function));
  std::vector<uint64_t> out;
  if (me == nullptr) return out;
  const uint64_t reg = (me->Bar0() & 0xFFFFFFF0u) + sim::MeFunction::kLowPowerControl;
  for (const sim::Access& a : machine.Trace().Entries()) {
    if (a.space == sim::Space::Mmio && a.op == sim::Op::Write && a.address == reg) out.push_back(a.value);
  }
  return out;
}

TEST(MeFunctionScenario, LowPowerAtPowerOnIsWokenAndKeepAloneIsLeftAlone) {
  e2e::BootedScenario b = e2e::BootScenarioFile("me-low-power.toml");
  ASSERT_TRUE(b.platform);
  auto& m = b.platform->machine;
  auto* me0 = m.FindAs<sim::MeFunction>("me0");
  ASSERT_NE(me0, nullptr);
  EXPECT_FALSE(me0->LowPower()) << "woken";
  const std::vector<uint64_t> writes = LowPowerWrites(m, 0);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0] & sim::MeFunction::kLowPower, 0u);
  EXPECT_TRUE(LowPowerWrites(m, 1).empty()) << "function 1 keeps its state";
  EXPECT_FALSE(m.FindAs<sim::MeFunction>("me1")->LowPower());

  // The same machine without the keep-alone request: function 1 is put into low power.
  e2e::BootedScenario plain = e2e::BootScenarioFile("default.toml");
  ASSERT_TRUE(plain.platform);
  EXPECT_TRUE(plain.platform->machine.FindAs<sim::MeFunction>("me1")->LowPower());
}

TEST(MeFunctionScenario, BadValuesAreRefused) {
  using description_support::BadCase;
  for (const BadCase& c : {
           BadCase{"bar", "[[me_function]]\nfunction = 0\nbar = \"io\"", 3, "me_function.bar", "\"memory32\""},
           BadCase{"low_power", "[[me_function]]\nfunction = 0\nlow_power = 1", 3, "me_function.low_power",
                   "true or false"},
           BadCase{"busy", "[[me_function]]\nfunction = 0\nbusy = \"yes\"", 3, "me_function.busy", "true or false"},
           BadCase{"negative_time", "[[me_function]]\nfunction = 0\ntransition_ns = -1", 3, "me_function.transition_ns",
                   "out of range"},
           BadCase{"long_time", "[[me_function]]\nfunction = 0\ntransition_ns = 2000000000", 3,
                   "me_function.transition_ns", "out of range"},
           BadCase{"keep_alone", "[[me_function]]\nfunction = 0\nkeep_alone = 0x100000000", 3, "me_function.keep_alone",
                   "out of range"},
           BadCase{"no_function", "[[me_function]]\nlow_power = true", 1, "me_function.function", "missing"},
       }) {
    SCOPED_TRACE(c.name);
    description_support::ExpectOneError(c);
  }
}

}  // namespace
