// [boot] memory_training in machine descriptions.
#include <gtest/gtest.h>

#include "sim/scenario/MachineDescription.h"

namespace {

using sim::scenario::DescriptionError;
using sim::scenario::ParseMachineDescription;
using sim::scenario::Scenario;

// The result holds either a scenario or an error. Tests check which one first, because std::get
// throws on the other alternative.
std::variant<Scenario, DescriptionError> Parse(const std::string& text) {
  return ParseMachineDescription(text, "m.toml", BOARDINIT_SOURCE_DIR "/tests/runner");
}

TEST(TrainingDescription, TheBootKeyRunsTheTrainingCode) {
  auto result = Parse("[boot]\nmemory_training = true\n");
  // The streamed error text is evaluated only when the assertion fails, so
  // std::get<DescriptionError> does not throw on a successful parse.
  ASSERT_TRUE(std::holds_alternative<Scenario>(result)) << std::get<DescriptionError>(result).Format();
  EXPECT_TRUE(std::get<Scenario>(result).plan.run_memory_training);
}

TEST(TrainingDescription, WithoutTheKeyTheTrainingCodeDoesNotRun) {
  auto result = Parse("");
  ASSERT_TRUE(std::holds_alternative<Scenario>(result));
  EXPECT_FALSE(std::get<Scenario>(result).plan.run_memory_training);
}

TEST(TrainingDescription, TheKeyIsABool) {
  // In TOML 1 is an integer, not a boolean; it must be refused, with the error naming the key by
  // its dotted path.
  auto result = Parse("[boot]\nmemory_training = 1\n");
  auto* error = std::get_if<DescriptionError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->key, "boot.memory_training");
  EXPECT_NE(error->message.find("true or false"), std::string::npos) << error->Format();
}

}  // namespace
