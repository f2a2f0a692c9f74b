// A scenario of the library booted on the host build, for the end-to-end
// fact tables, and the lookups they share.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "sim/foundation/Guid.h"
#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace e2e {

struct BootedScenario {
  std::unique_ptr<sim::host::HostPlatform> platform;
  sim::BootOutcome outcome;
};

// Loads scenarios/<file>, applies it and boots it; fails the test on a bad description or a stopped boot.
inline BootedScenario BootScenarioFile(const std::string& file) {
  BootedScenario b;
  auto loaded = sim::scenario::LoadMachineDescription(std::string(BOARDINIT_SOURCE_DIR "/scenarios/") + file);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&loaded)) {
    ADD_FAILURE() << error->Format();
    return b;
  }
  const auto& s = std::get<sim::scenario::Scenario>(loaded);
  b.platform = testing_support::MakePlatform(s.machine, s.foundation);
  auto applied = sim::scenario::ApplyScenario(s, b.platform->machine, b.platform->foundation);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) {
    ADD_FAILURE() << error->Format();
    b.platform.reset();
    return b;
  }
  b.outcome = b.platform->Boot(s.plan);
  EXPECT_FALSE(b.outcome.stopped) << b.outcome.stop_detail;
  return b;
}

// The record the module published under this GUID (descriptor's interface pointer), or 0.
inline sim::GuestAddr PublishedRecord(const sim::Foundation& f, const char* guid_text) {
  const EFI_GUID guid = *sim::ParseGuid(guid_text);
  for (const auto& ppi : f.Ppis()) {
    if (ppi.by_module && sim::operator==(ppi.guid, guid)) return ppi.ppi;
  }
  return 0;
}

// Test names from scenario file names: "memory-overwrite-cmos.toml" -> "memory_overwrite_cmos".
inline std::string ScenarioTestName(std::string file) {
  file = file.substr(0, file.find('.'));
  for (char& c : file) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return file;
}

}  // namespace e2e
