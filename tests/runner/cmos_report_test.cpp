// The report's "cmos": the bytes the boot wrote, before and after. A
// memory-clear request in CMOS 0x40 bit 0 is taken and cleared, and the
// checksum of 0x40-0x6D at 0x6E (high) and 0x6F (low) is rewritten.
#include <gtest/gtest.h>

#include <string>

#include "runner/ReportSupport.h"

namespace {

using nlohmann::json;
using report_support::Block;
using report_support::Field;

TEST(CmosReport, TheMemoryOverwriteScenarioClearsTheRequestAndRewritesTheChecksum) {
  const json report = report_support::BootScenarioJson("memory-overwrite-cmos.toml");
  // 0x40 loses bit 0; the stale checksum 0x1234 becomes the sum of
  // 0x40-0x6D: 0x02 + 0xF0 + 0x77 + 0xA5 = 0x020E, high byte first.
  const json expected = json::array({
      {{"bank", "lower"}, {"index", "0x40"}, {"before", "0x03"}, {"after", "0x02"}, {"changed", true}},
      {{"bank", "lower"}, {"index", "0x6E"}, {"before", "0x12"}, {"after", "0x02"}, {"changed", true}},
      {{"bank", "lower"}, {"index", "0x6F"}, {"before", "0x34"}, {"after", "0x0E"}, {"changed", true}},
  });
  EXPECT_EQ(report["cmos"], expected) << report["cmos"].dump(1);
  EXPECT_EQ(Field(Block(report, 5), "ClearMemoryRequest")["value"], 1);
}

TEST(CmosReport, NoRequestNoWrite) {
  const json report = report_support::BootJson("[cmos]\nbytes = [{ index = 0x40, value = 0x02 }]\n");
  EXPECT_TRUE(report["cmos"].is_array());
  EXPECT_TRUE(report["cmos"].empty()) << report["cmos"].dump(1);
  EXPECT_EQ(Field(Block(report, 5), "ClearMemoryRequest")["value"], 0);
}

TEST(CmosReport, TheVariableRequestLeavesCmosAlone) {
  const json report = report_support::BootJson(R"(
[cmos]
bytes = [{ index = 0x40, value = 0x01 }]

[[variable]]
name = "MemoryOverwriteRequestControl"
guid = "E20939BE-32D4-41BE-A150-897F85D49829"
data = "01"
)");
  EXPECT_TRUE(report["cmos"].empty()) << report["cmos"].dump(1);
  EXPECT_EQ(Field(Block(report, 5), "ClearMemoryRequest")["value"], 1);
}

TEST(CmosReport, AByteWrittenWithItsOwnValueIsListedAsUnchanged) {
  // A valid checksum 0x0003 before; 0x0002 after: the high byte is written again as 0x00.
  const json report = report_support::BootJson(
      "[cmos]\nbytes = [{ index = 0x40, value = 0x03 }, { index = 0x6E, value = 0x00 }, { index = 0x6F, value = 0x03 }]\n");
  ASSERT_EQ(report["cmos"].size(), 3u) << report["cmos"].dump(1);
  EXPECT_EQ(report["cmos"][1], json({{"bank", "lower"}, {"index", "0x6E"}, {"before", "0x00"}, {"after", "0x00"},
                                     {"changed", false}}));
  EXPECT_EQ(report["cmos"][2]["after"], "0x02");
}

TEST(CmosReport, TheHumanFormShowsEachWrittenByte) {
  const testing_support::CommandResult run = testing_support::RunCommand(
      std::string(BOARDINIT_RUNNER) + " boot " + BOARDINIT_SOURCE_DIR + "/scenarios/memory-overwrite-cmos.toml");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("CMOS bytes written (3)\n  lower 0x40  0x03 -> 0x02\n  lower 0x6E  0x12 -> 0x02\n"
                         "  lower 0x6F  0x34 -> 0x0E\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
