// Parsing machine descriptions in tests: a text that must parse, and one
// that must fail with one error naming file, line and key.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/scenario/MachineDescription.h"

namespace description_support {

using sim::scenario::DescriptionError;
using sim::scenario::ParseMachineDescription;
using sim::scenario::Scenario;

inline Scenario Parse(const std::string& text) {
  auto result = ParseMachineDescription(text, "m.toml", BOARDINIT_SOURCE_DIR "/tests/runner");
  if (auto* error = std::get_if<DescriptionError>(&result)) {
    ADD_FAILURE() << error->Format();
    return {};
  }
  return std::get<Scenario>(result);
}

struct BadCase {
  const char* name;
  const char* text;
  uint32_t line;
  const char* key;
  const char* message_part;
};

inline void ExpectOneError(const BadCase& c) {
  auto result = ParseMachineDescription(c.text, "bad.toml", BOARDINIT_SOURCE_DIR "/tests/runner");
  auto* error = std::get_if<DescriptionError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->file, "bad.toml");
  EXPECT_EQ(error->line, c.line) << error->Format();
  EXPECT_EQ(error->key, c.key) << error->Format();
  EXPECT_NE(error->message.find(c.message_part), std::string::npos) << error->Format();
  EXPECT_EQ(error->Format().find('\n'), std::string::npos);
}

}  // namespace description_support
