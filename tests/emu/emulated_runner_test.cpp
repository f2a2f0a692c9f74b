// `boardinit boot --image` as a user runs it: the emulated report, its
// figures, and a fault turned into exit status 1 with its place named.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sim/emu/Emulator.h"
#include "support/Command.h"

namespace {

using RunResult = testing_support::CommandResult;

// Starts the built runner as a separate process with a given argument string, then checks its exit
// status and captured output. The tests cover the JSON and text reports, how the arguments are
// read, and two failures with different statuses: 1 for a boot that faulted, 2 for arguments that
// were refused.
RunResult Boardinit(const std::string& args) {
  return testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " " + args);
}

TEST(EmulatedRunner, JsonReportCarriesTheEmulationFigures) {
  const RunResult run = Boardinit("boot --image --json --load-address 0xFFF40000");
  // Checked before parsing, because the output of a failed run need not be JSON.
  ASSERT_EQ(run.status, 0) << run.out;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  const auto& e = report.at("emulation");
  EXPECT_EQ(e.at("image_address"), "0xFFF40000");
  EXPECT_GT(e.at("image_size").get<uint32_t>(), 0u);
  EXPECT_GT(e.at("instructions").get<uint64_t>(), 0u);
  EXPECT_GT(e.at("peak_stack_bytes").get<uint32_t>(), 0u);
  EXPECT_LT(e.at("peak_stack_bytes").get<uint32_t>(), e.at("stack_size").get<uint32_t>());
  EXPECT_TRUE(e.at("fault").is_null());
  // Sections are searched by name, so their order and number may change freely.
  bool text = false;
  for (const auto& s : e.at("sections")) text = text || s.at("name") == ".text";
  EXPECT_TRUE(text);
  EXPECT_TRUE(report.at("entry").at("returned").get<bool>());
}

TEST(EmulatedRunner, TextReportPrintsPeakStackInstructionsAndImage) {
  const RunResult run = Boardinit("boot --image");
  ASSERT_EQ(run.status, 0) << run.out;
  // The image entry includes its column spacing and the address used when no --load-address is
  // given, so changing either the layout or that default fails here.
  for (const char* line : {"Emulation", "instructions", "peak stack", "image            0xFFE10060", ".text"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

// The image option is given without a value, so the path after it must not be taken as the image
// file. Finding the path in the report shows it was read as the machine.
TEST(EmulatedRunner, AMachineDescriptionAfterABareImageOptionIsTheMachine) {
  const RunResult run = Boardinit("boot --image " + std::string(BOARDINIT_SOURCE_DIR) + "/scenarios/lp-series.toml");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("scenarios/lp-series.toml"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Emulation"), std::string::npos) << run.out;
}

TEST(EmulatedRunner, AFaultExitsWithOneAndNamesItsPlace) {
  // 64 bytes is too little for the boot, which forces an overflow at a limit the message then
  // repeats.
  const RunResult run = Boardinit("boot --image --stack-size 64");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("FAULT            stack overflow past 64 bytes"), std::string::npos) << run.out;
}

TEST(EmulatedRunner, AnAddressOutsideTheFlashWindowIsAUsageError) {
  // 2 MiB lies far below the flash addresses used elsewhere, and the message must say which rule
  // the address broke.
  const RunResult run = Boardinit("boot --image --load-address 0x00200000");
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("flash window"), std::string::npos) << run.out;
}

}  // namespace
