// The report's "outside_calls": the calls the module made to other
// modules' PPIs, merged across the PPIs in the order they were made, with
// their arguments and answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/ReportSupport.h"

namespace {

using nlohmann::json;

// Every outside PPI present; feature control locked with SGX enabled while
// no "SoftwareGuardTech" asks for it; the board controller absent (its
// revision reads 0xFF); memory up to 0x7F800000.
constexpr const char* kAllOutsidePpis = R"(
[ppis]
capsule = "pending"
cache = true
pcd = true
sgx_state_change = true
settings_guard = 1

[registers]
msr = [{ index = 0x3A, value = 0x40001 }]

[[fault]]
device = "board-controller"
mode = "absent"

[boot]
memory = [{ type = "system", base = 0x100000, length = 0x7F700000 }]
)";

const json& Calls() {
  static const json report = report_support::BootJson(kAllOutsidePpis);
  return report["outside_calls"];
}

std::string Label(const json& call) { return call["ppi"].get<std::string>() + "." + call["member"].get<std::string>(); }

TEST(OutsideCallsReport, CallsOfAllPpisInTheOrderTheBootMadeThem) {
  // Platform information, boot mode, CPU policy, memory configuration,
  // then the cache setup once permanent memory is there.
  const std::vector<std::string> expected = {
      "PcdPpi.Set16",           "EFI_PEI_CAPSULE_PPI.CheckCapsuleUpdate", "SgxStateChangePpi.StateChange",
      "SettingsGuardPpi.Query", "CachePpi.BeginUpdate",                   "CachePpi.SetRangeType",
      "CachePpi.SetRangeType",  "CachePpi.SetRangeType",                  "CachePpi.CommitUpdate",
  };
  std::vector<std::string> labels;
  for (const auto& c : Calls()) labels.push_back(Label(c));
  EXPECT_EQ(labels, expected) << Calls().dump(1);
  for (size_t i = 1; i < Calls().size(); ++i) {
    EXPECT_GE(Calls()[i]["time_ns"].get<uint64_t>(), Calls()[i - 1]["time_ns"].get<uint64_t>()) << i;
  }
}

struct ArgumentCase {
  const char* label;
  size_t index;  // in the call list above
  json expected;  // the keys the call must carry
};

class OutsideCallArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(OutsideCallArguments, AreTheOnesTheModulePassed) {
  ASSERT_GT(Calls().size(), GetParam().index);
  const json& call = Calls()[GetParam().index];
  for (const auto& [key, value] : GetParam().expected.items()) EXPECT_EQ(call[key], value) << key << " in " << call.dump();
}

INSTANTIATE_TEST_SUITE_P(
    AllOutsidePpis, OutsideCallArguments,
    testing::Values(
        // Token 6 takes the product identifier; revision 0xFF & 0x3F is no known code.
        ArgumentCase{"PcdTokenSixProductId", 0, {{"token", 6}, {"value", "0x8888"}, {"status", "EFI_SUCCESS"}}},
        ArgumentCase{"CapsulePending", 1, {{"pending", true}, {"status", "EFI_SUCCESS"}}},
        // The PPI's own address and 4.
        ArgumentCase{"SgxSelfAndFour", 2, {{"self_is_ppi", true}, {"argument", 4}}},
        ArgumentCase{"SettingsGuardAnswer", 3, {{"answer", 1}}},
        // Flash write-protected, memory write-back up to the next 256 MiB, the gap uncacheable.
        ArgumentCase{"FlashWindow", 5, {{"base", "0xFF700000"}, {"length", "0x00900000"}, {"type", 5}}},
        ArgumentCase{"MemoryWriteBack", 6, {{"base", "0x00000000"}, {"length", "0x80000000"}, {"type", 6}}},
        ArgumentCase{"GapUncacheable", 7, {{"base", "0x7F800000"}, {"length", "0x00800000"}, {"type", 0}}}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.label); });

TEST(OutsideCallsReport, NoOutsidePpiNoCalls) {
  const json report = report_support::BootJson("");
  EXPECT_TRUE(report["outside_calls"].is_array());
  EXPECT_TRUE(report["outside_calls"].empty()) << report["outside_calls"].dump();
}

TEST(OutsideCallsReport, CapsuleUpdateScenarioChecksTheCapsuleAndSetsTheCacheRanges) {
  const json calls = report_support::BootScenarioJson("capsule-update.toml")["outside_calls"];
  ASSERT_GE(calls.size(), 2u) << calls.dump(1);
  EXPECT_EQ(Label(calls[0]), "EFI_PEI_CAPSULE_PPI.CheckCapsuleUpdate");
  EXPECT_EQ(calls[0]["pending"], true);
  EXPECT_EQ(Label(calls[1]), "CachePpi.BeginUpdate");
  EXPECT_EQ(Label(calls.back()), "CachePpi.CommitUpdate");
}

TEST(OutsideCallsReport, AnUnansweredCapsuleCheckIsNotPending) {
  const json calls = report_support::BootJson("[ppis]\ncapsule = \"none\"\n")["outside_calls"];
  ASSERT_EQ(calls.size(), 1u) << calls.dump(1);
  EXPECT_EQ(calls[0]["pending"], false);
  EXPECT_EQ(calls[0]["status"], "EFI_NOT_FOUND");
}

TEST(OutsideCallsReport, TheHumanFormPrintsOneLinePerCall) {
  const std::string path = testing_support::UniqueTempPath("outside.toml");
  std::ofstream(path) << kAllOutsidePpis;
  const testing_support::CommandResult run = testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " boot " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"Calls to outside PPIs (9)\n", "  PcdPpi.Set16  token 6  value 0x8888  status EFI_SUCCESS\n",
                           "  SgxStateChangePpi.StateChange  self_is_ppi true  argument 4  status EFI_SUCCESS\n",
                           "  CachePpi.SetRangeType  base 0x7F800000  length 0x00800000  type 0  status EFI_SUCCESS\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out.substr(0, 3000);
  }
}

}  // namespace
