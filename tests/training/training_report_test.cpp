// The report's memory_training section, as the runner prints it and as
// the report builder makes it from a boot with modules on the SMBus.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/machine/devices/SpdEeprom.h"
#include "support/Command.h"
#include "support/Fixture.h"
#include "tools/boardinit/BootReport.h"

namespace {

using namespace testing_support;
using nlohmann::json;

// A second call in the same test reuses the path and overwrites the description. That works
// because RunCommand returns only after the runner has ended.
CommandResult Boot(const std::string& description, const std::string& flags) {
  const std::string path = UniqueTempPath("machine.toml");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the runner opens it.
  std::ofstream(path) << description;
  return RunCommand(std::string(BOARDINIT_RUNNER) + " boot " + flags + " " + path);
}

// The description key has to stand before [boot]; after that header it would belong to the boot
// table.
const char* const kTraining = "description = \"training\"\n[boot]\nmemory_training = true\n";

// Bytes 0x0C, 0x00 with count 2 give "0C 00", with no trailing space. The index is unchecked, so
// count must not exceed the vector's size.
std::string HexBytes(const std::vector<uint8_t>& bytes, size_t count) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    out += (i ? " " : "") + std::string(b);
  }
  return out;
}

TEST(TrainingReport, IsNullUnlessTheDescriptionAsksForTraining) {
  const CommandResult run = Boot("description = \"plain\"\n", "--json");
  ASSERT_EQ(run.status, 0) << run.out;
  const json report = json::parse(run.out);
  // The key must be present even without training. The check comes first because operator[] on a
  // const json object requires an existing key.
  ASSERT_TRUE(report.contains("memory_training"));
  EXPECT_TRUE(report["memory_training"].is_null());
  EXPECT_EQ(Boot("description = \"plain\"\n", "").out.find("Memory training"), std::string::npos);
}

// No module answers on the default machine: every call returns 1 with an
// empty buffer after its page-0 select.
TEST(TrainingReport, ShowsEverySpdAddressAndTheServicesAnswers) {
  const CommandResult run = Boot(kTraining, "--json");
  ASSERT_EQ(run.status, 0) << run.out;
  // RunCommand mixes stderr into the output, so parsing also needs the runner to print nothing
  // besides the JSON; extra text makes parse throw.
  const json t = json::parse(run.out).at("memory_training");
  ASSERT_TRUE(t.is_object());
  EXPECT_TRUE(t["failure"].is_null());
  EXPECT_EQ(t["SpdAddresses"], json({"0xA0", "0xA2", "0xA4", "0xA6"}));
  ASSERT_EQ(t["slots"].size(), 4u);
  for (const json& slot : t["slots"]) {
    EXPECT_EQ(slot["type_byte"], "0x00");
    ASSERT_EQ(slot["passes"].size(), 2u);
    for (const json& pass : slot["passes"]) {
      EXPECT_EQ(pass["result"], 1);
      EXPECT_EQ(pass["bytes_read"], 0);
      EXPECT_EQ(pass["page_selects"], 1);
      EXPECT_EQ(pass["guard_intact"], true);
      EXPECT_EQ(pass["first_bytes"], HexBytes(std::vector<uint8_t>(16, 0), 16));
    }
  }
  // The loop alone would pass if no entry matched, so the flag proves that the 0xDD10 checkpoint
  // was reported at all.
  bool checkpoint = false;
  for (const json& c : t["services"]) {
    if (c["service"] == "ReportCheckpoint" && c["arguments"] == json({"0xDD10"})) {
      checkpoint = true;
      EXPECT_EQ(c["result"], "0xDD10");
    }
  }
  EXPECT_TRUE(checkpoint);

  const CommandResult human = Boot(kTraining, "");
  ASSERT_EQ(human.status, 0) << human.out;
  EXPECT_NE(human.out.find("Memory training"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("SpdAddresses     0xA0 0xA2 0xA4 0xA6"), std::string::npos) << human.out;
  // The text stops after two zero bytes, so it matches only the start of the slot's line and does
  // not fix how many bytes follow.
  EXPECT_NE(human.out.find("slot 0 0xA0 type 0x00  pass 0: ReadSpd 1, 0 bytes read, 00 00"), std::string::npos);
}

TEST(TrainingReport, CarriesTheModulesTypeByteCountAndFirstBytes) {
  sim::MachineConfig machine;
  sim::SpdDeviceConfig d;
  d.address = 0xA2;
  d.type = sim::SpdType::Ddr4;
  // The only module sits at 0xA2, the second address in slot order, so its data must appear in
  // slot 1 and slot 0 stays empty.
  machine.spd_devices.push_back(d);
  auto p = MakePlatform(machine);
  sim::BootPlan plan;
  plan.run_memory_training = true;
  const sim::BootOutcome outcome = p->Boot(plan);
  const json t = boardinit::BuildReport({p->machine, p->foundation, p->memory, outcome})["memory_training"];
  const json& slot = t["slots"].at(1);
  EXPECT_EQ(slot["spd_address"], "0xA2");
  EXPECT_EQ(slot["type_byte"], "0x0C");
  const json& pass0 = slot["passes"].at(0);
  // Byte 2, 0-255, 320-383 with 336 twice, 384-447, 448-503.
  EXPECT_EQ(pass0["bytes_read"], 1 + 256 + 65 + 64 + 56);
  // One select for page 0 at the first access of the call, one for page 1 before offset 320; the
  // later ranges stay on page 1.
  EXPECT_EQ(pass0["page_selects"], 2);
  EXPECT_EQ(pass0["first_bytes"], HexBytes(sim::BuildSpdImage(sim::SpdType::Ddr4), 16));
  // The failed read of byte 2 is stored as 0, so the neighbouring module's type must not show up
  // here.
  EXPECT_EQ(t["slots"].at(0)["type_byte"], "0x00");  // nothing at 0xA0
}

}  // namespace
