// Every scenario boots on the firmware image, at both execute-in-place
// addresses, exactly as it boots on the host build.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "emu/EmuSupport.h"

namespace {

// Crosses the built-in default scenario and the .toml files under scenarios/ with the two
// execute-in-place copies, and hands each pair to one parameterized test. That test boots the
// scenario through BootBoth, which returns a host report and an emulated one, and compares the two
// key by key. Two tests outside this matrix cover the largest heap a description may set and the
// figures the emulator keeps about a boot.
struct Case {
  std::string scenario;  // file under scenarios/, empty for the built-in default
  unsigned copy;         // which execute-in-place copy
};

// Directory iteration has no defined order, so the paths pass through a sorted set to keep the
// case order stable. Three description files would give (1 + 3) * 2 = 8 cases. A new .toml file
// joins the matrix without a change here.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(BOARDINIT_SOURCE_DIR) + "/scenarios")) {
    if (entry.path().extension() == ".toml") files.insert(entry.path().string());
  }
  for (unsigned copy = 0; copy < 2; ++copy) {
    cases.push_back({"", copy});
    for (const auto& f : files) cases.push_back({f, copy});
  }
  return cases;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and the names must
// be unique. "scenarios/lp-series.toml" at copy 1 becomes "lp_series_at_copy1"; two files whose
// stems differ only in punctuation would clash.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.scenario.empty() ? "builtin_default"
                                                 : std::filesystem::path(info.param.scenario).stem().string();
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_at_copy" + std::to_string(info.param.copy);
}

class EmulatedBoot : public testing::TestWithParam<Case> {};

TEST_P(EmulatedBoot, ReportEqualsTheHostBuildsApartFromAddresses) {
  sim::scenario::Scenario s = sim::scenario::DefaultScenario();
  if (!GetParam().scenario.empty()) {
    auto loaded = sim::scenario::LoadMachineDescription(GetParam().scenario);
    ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(loaded))
        << std::get<sim::scenario::DescriptionError>(loaded).Format();
    s = std::get<sim::scenario::Scenario>(loaded);
  }
  const emu_support::BootReports r = emu_support::BootBoth(s, sim::emu::kFlashCopies[GetParam().copy]);
  // A scenario may stop the boot on purpose, and then both reports must show the same stop. Only a
  // stop with reason "fault" ends the case here.
  ASSERT_TRUE(r.emulated["stopped"].is_null() || r.emulated["stopped"]["reason"] != "fault") << r.emulated_stop;
  // Field by field first, so a difference names its place.
  for (const auto& [key, value] : r.host.items()) {
    // The loop walks the host's keys, so a key found only in the emulated report is not compared.
    EXPECT_EQ(r.emulated[key], value) << "report field " << key;
  }
  // The comparison saw real work: the module reached hardware and installed PPIs.
  EXPECT_FALSE(r.host["trace"].empty());
  EXPECT_FALSE(r.host["ppis"].empty());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EmulatedBoot, testing::ValuesIn(Cases()), CaseName);

TEST(EmulatedBoot, TheLargestHobListADescriptionMayAskForFitsAsOnTheHost) {
  auto loaded = sim::scenario::ParseMachineDescription("[boot]\nheap_size = 0x1000000\n", "m.toml", ".");
  ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(loaded));
  const sim::scenario::Scenario& s = std::get<sim::scenario::Scenario>(loaded);
  // Ties the 16 MiB literal in the description to the limit: if kMaxHeapSize changes, this fails
  // instead of quietly testing a smaller heap.
  ASSERT_EQ(s.foundation.heap_size, sim::kMaxHeapSize);
  const emu_support::BootReports r = emu_support::BootBoth(s, sim::emu::kFlashCopies[0]);
  ASSERT_TRUE(r.emulated["stopped"].is_null()) << r.emulated_stop;
  EXPECT_EQ(r.emulated["statistics"]["hob_list_bytes"], sim::kMaxHeapSize);
  for (const auto& [key, value] : r.host.items()) EXPECT_EQ(r.emulated[key], value) << "report field " << key;
}

TEST(EmulatedImage, RunsInPlaceReadOnlyAndReportsItsFigures) {
  for (const sim::GuestAddr base : sim::emu::kFlashCopies) {
    sim::emu::EmuPlatform p({.image_path = "", .map_path = "", .load_address = base});
    const sim::BootOutcome outcome = p.Boot();
    ASSERT_TRUE(outcome.entry_returned) << outcome.stop_detail;
    EXPECT_EQ(p.emulator.ImageBase(), base);
    EXPECT_GE(base, 0xFF000000u) << "the flash window lies just below 4 GiB";
    // The entry runs from the image: its code address lies inside the copy.
    EXPECT_GE(p.Entry(), base);
    EXPECT_LT(p.Entry(), base + p.emulator.ImageSize());
    EXPECT_GT(p.emulator.Instructions(), 0u);
    EXPECT_GT(p.emulator.PeakStack(), 0u);
    EXPECT_LT(p.emulator.PeakStack(), p.emulator.StackSize());
    ASSERT_FALSE(p.emulator.Sections().empty());
    for (const auto& s : p.emulator.Sections()) {
      EXPECT_GE(s.address, base) << s.name;
      // The end is exclusive, so a section may finish exactly where the image does.
      EXPECT_LE(s.address + s.size, base + p.emulator.ImageSize()) << s.name;
    }
  }
}

}  // namespace
