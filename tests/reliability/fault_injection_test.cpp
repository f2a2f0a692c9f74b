// Every pool allocation and every HOB creation of every scenario's boot,
// failed one at a time: the boot still completes, nothing crashes, and the
// main sequence still reaches its end.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(BOARDINIT_SOURCE_DIR "/scenarios")) {
    if (entry.path().extension() == ".toml") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Booted {
  std::unique_ptr<sim::host::HostPlatform> platform;
  sim::BootOutcome outcome;
};

Booted BootScenario(const std::string& file, uint32_t fail_allocation, uint32_t fail_hob) {
  auto loaded = sim::scenario::LoadMachineDescription(file);
  auto* scenario = std::get_if<sim::scenario::Scenario>(&loaded);
  if (scenario == nullptr) {
    ADD_FAILURE() << std::get<sim::scenario::DescriptionError>(loaded).Format();
    return {};
  }
  scenario->foundation.fail_allocation_at = fail_allocation;
  scenario->foundation.fail_hob_creation_at = fail_hob;
  Booted b;
  b.platform = MakePlatform(scenario->machine, scenario->foundation);
  auto applied = sim::scenario::ApplyScenario(*scenario, b.platform->machine, b.platform->foundation);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(applied));
  b.platform->machine.SetTimeBudget(120ull * 1000000000ull);
  b.outcome = b.platform->Boot(scenario->plan);
  return b;
}

bool ResetPpiInstalled(const sim::Foundation& f) {
  for (const auto& ppi : f.Ppis()) {
    if (sim::KnownGuidName(ppi.guid) == "EFI_PEI_RESET_PPI") return true;
  }
  return false;
}

class FaultInjection : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultInjection, EveryAllocationAndHobCreationMayFail) {
  const Booted clean = BootScenario(GetParam(), 0, 0);
  ASSERT_FALSE(clean.outcome.stopped && clean.outcome.stop_reason == sim::StopReason::Fault)
      << clean.outcome.stop_detail;
  const bool reaches_end = ResetPpiInstalled(clean.platform->foundation);
  const uint32_t allocations = clean.platform->foundation.Allocations();
  const uint32_t creations = clean.platform->foundation.HobCreations();
  std::printf("%s: %u pool allocations, %u HOB creations\n", std::filesystem::path(GetParam()).filename().c_str(),
              allocations, creations);
  RecordProperty("pool_allocations", allocations);
  RecordProperty("hob_creations", creations);

  for (uint32_t k = 1; k <= allocations; ++k) {
    const Booted b = BootScenario(GetParam(), k, 0);
    ASSERT_FALSE(b.outcome.stopped && b.outcome.stop_reason == sim::StopReason::Fault)
        << "allocation " << k << ": " << b.outcome.stop_detail;
    if (reaches_end) EXPECT_TRUE(ResetPpiInstalled(b.platform->foundation)) << "allocation " << k;
  }
  for (uint32_t k = 1; k <= creations; ++k) {
    const Booted b = BootScenario(GetParam(), 0, k);
    ASSERT_FALSE(b.outcome.stopped && b.outcome.stop_reason == sim::StopReason::Fault)
        << "HOB creation " << k << ": " << b.outcome.stop_detail;
    if (reaches_end) EXPECT_TRUE(ResetPpiInstalled(b.platform->foundation)) << "HOB creation " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjection, ::testing::ValuesIn(ScenarioFiles()), [](const auto& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
