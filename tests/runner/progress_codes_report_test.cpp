// The report's progress codes: every write to ports 0x80/0x81, with its
// port, width and value. The module's own code is 0xBD40 on port 0x80 when
// it read a product name that no board of its table carries.
#include <gtest/gtest.h>

#include <string>

#include "runner/ReportSupport.h"

namespace {

using nlohmann::json;

struct ProgressCase {
  const char* label;
  const char* machine;  // a machine description
  json codes;           // port, width and value of each code, in order
};

class ProgressCodes : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressCodes, AreReportedInOrderWithPortAndWidth) {
  const json report = report_support::BootJson(GetParam().machine);
  json seen = json::array();
  for (const auto& c : report["progress_codes"]) {
    seen.push_back({{"port", c["port"]}, {"width", c["width"]}, {"value", c["value"]}});
  }
  EXPECT_EQ(seen, GetParam().codes) << report["progress_codes"].dump(1);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ProgressCodes,
    testing::Values(
        ProgressCase{"UnlistedProductName", "[board]\nproduct_name = \"Workbench 9\"\nmanufacturer = \"Nobody\"\n",
                     json::array({{{"port", "0x80"}, {"width", 2}, {"value", "0xBD40"}}})},
        // A name that cannot be read is no unlisted name: no code.
        ProgressCase{"EepromDoesNotAnswer", "[board]\nfru = \"no-ack\"\n", json::array()},
        ProgressCase{"ListedBoard", "[board]\nproduct_name = \"Tessel X0\"\nmanufacturer = \"Quorin\"\n", json::array()}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.label); });

TEST(ProgressCodesReport, TheHumanFormPrintsEachCode) {
  const std::string path = testing_support::UniqueTempPath("unlisted.toml");
  std::ofstream(path) << "[board]\nproduct_name = \"Workbench 9\"\n";
  const testing_support::CommandResult run = testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " boot " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Progress codes\n  port 0x80 <- 0xBD40  at "), std::string::npos) << run.out;
}

}  // namespace
