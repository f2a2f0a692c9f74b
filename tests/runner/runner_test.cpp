// The runner as a user runs it: exit codes, one-line errors, the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/Command.h"

namespace {

using testing_support::CommandResult;

CommandResult Boardinit(const std::string& args) {
  return testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " " + args);
}

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = testing_support::UniqueTempPath(name);
  std::ofstream(path) << text;
  return path;
}

TEST(Runner, DefaultBootPrintsTheReport) {
  const CommandResult run = Boardinit("boot");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("BOOT_WITH_FULL_CONFIGURATION"), std::string::npos);
  EXPECT_NE(run.out.find("EFI_PEI_RESET_PPI"), std::string::npos);
}

TEST(Runner, JsonReportIsValidJsonWithTheSections) {
  const CommandResult run = Boardinit("boot --json --trace");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto report = nlohmann::json::parse(run.out);
  for (const char* key : {"machine", "board", "boot_mode", "entry", "ppis", "hobs", "foundation_calls", "statistics",
                          "timeline", "trace"}) {
    EXPECT_TRUE(report.contains(key)) << key;
  }
  EXPECT_EQ(report["trace"].size(), report["statistics"]["hardware_accesses"].get<size_t>());
}

TEST(Runner, BadDescriptionsExitWithTwoAndOneLine) {
  const std::string bad_key = WriteTemp("bad_key.toml", "[boot]\nmode = 0\nspeed = 3\n");
  const std::string bad_value = WriteTemp("bad_value.toml", "[pch]\ndevice_id = 70000\n");
  const std::string bad_syntax = WriteTemp("bad_syntax.toml", "[boot\n");
  const struct {
    std::string args;
    std::string expected;
  } cases[] = {
      {"boot " + bad_key, bad_key + ":3: boot.speed: unknown key"},
      {"boot " + bad_value, bad_value + ":2: pch.device_id: value out of range"},
      {"boot " + bad_syntax, bad_syntax + ":1: "},
      {"boot /nonexistent/machine.toml", "/nonexistent/machine.toml:0: cannot read the machine description"},
  };
  for (const auto& c : cases) {
    const CommandResult run = Boardinit(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out.rfind("boardinit: " + c.expected, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.out.find("BoardInitPeim boot report"), std::string::npos) << "nothing booted";
  }
}

TEST(Runner, TimelineIsChromeTraceEventJson) {
  const std::string path = testing_support::UniqueTempPath("timeline.json");
  const CommandResult run = Boardinit("boot --timeline " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream in(path);
  const auto trace = nlohmann::json::parse(in);
  ASSERT_TRUE(trace["traceEvents"].is_array());
  bool entry = false, main_sequence = false;
  for (const auto& e : trace["traceEvents"]) {
    EXPECT_EQ(e["ph"], "X");
    EXPECT_GE(e["dur"].get<double>(), 0.0);
    entry = entry || e["name"] == "PeimEntry";
    main_sequence = main_sequence || e["name"] == "OnVariablePpiReady";
  }
  EXPECT_TRUE(entry);
  EXPECT_TRUE(main_sequence);
}

TEST(Runner, RepeatReportsBootsPerSecond) {
  const CommandResult run = Boardinit("boot --repeat 3");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("3 boots in"), std::string::npos) << run.out;
}

}  // namespace
