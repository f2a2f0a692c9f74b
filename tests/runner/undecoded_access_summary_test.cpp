// The report's summary names accesses no device decodes: the host build reads
// all-ones there and goes on, where the image may stop.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/Command.h"

namespace {

testing_support::CommandResult Boardinit(const std::string& args) {
  return testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " " + args);
}

// With the DMI locked the TCO base is never placed, yet the early stage halts the timer at port 0x408.
std::string LockedMachine() {
  const std::string path = testing_support::UniqueTempPath("dmi_locked.toml");
  std::ofstream(path) << "[pch]\ndmi_locked = true\n";
  return path;
}

TEST(UndecodedAccessSummary, CountsThemAndNamesTheFirstWithItsStep) {
  const std::string machine = LockedMachine();
  const auto json = Boardinit("boot --json " + machine);
  ASSERT_EQ(json.status, 0) << json.out;
  const auto report = nlohmann::json::parse(json.out);
  const auto& stats = report["statistics"];
  const uint64_t count = stats["unmodelled_accesses"].get<uint64_t>();
  ASSERT_GT(count, 0u);
  const auto& first = stats["first_unmodelled_access"];
  EXPECT_EQ(first["space"], "io");
  EXPECT_EQ(first["op"], "read");
  EXPECT_EQ(first["width"], 2);
  EXPECT_EQ(first["address"], "0x408");
  EXPECT_EQ(first["function"], "EarlyPchInit");

  const auto text = Boardinit("boot " + machine);
  ASSERT_EQ(text.status, 0) << text.out;
  const std::string line = "  devices          " + std::to_string(count) +
                           " accesses no device decodes, the first: io read 0x408 in EarlyPchInit\n";
  const size_t at = text.out.find(line);
  EXPECT_NE(at, std::string::npos) << text.out;
  EXPECT_LT(at, text.out.find("PPIs installed")) << "in the summary at the top";
}

TEST(UndecodedAccessSummary, IsAbsentWhenEveryAccessWasDecoded) {
  const auto json = Boardinit("boot --json");
  ASSERT_EQ(json.status, 0) << json.out;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["statistics"]["unmodelled_accesses"], 0);
  EXPECT_TRUE(report["statistics"]["first_unmodelled_access"].is_null());
  const auto text = Boardinit("boot");
  EXPECT_EQ(text.out.find("no device decodes"), std::string::npos) << text.out;
}

}  // namespace
