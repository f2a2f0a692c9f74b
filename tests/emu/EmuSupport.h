// Helpers for the emulation tests: the same boot on both backends, and
// reports with addresses of foundation memory made comparable.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sim/emu/EmuPlatform.h"
#include "sim/scenario/MachineDescription.h"
#include "tools/boardinit/BootReport.h"
#include "tools/boardinit/DiffReport.h"

namespace emu_support {

using boardinit::RegionsOf;

inline nlohmann::json CanonicalReport(const nlohmann::json& report, const std::vector<boardinit::AddressRegion>& regions) {
  return boardinit::ComparableReport(report, regions);
}

struct BootReports {
  nlohmann::json host;
  nlohmann::json emulated;
  std::string emulated_stop;
};

// Boots a scenario on the host build and on the image at load_address;
// both reports carry the full hardware access trace.
inline BootReports BootBoth(const sim::scenario::Scenario& s, sim::GuestAddr load_address) {
  sim::emu::EmuConfig config;
  config.load_address = load_address;
  // A device stuck for its whole polling bound (the SMBus host: a million
  // rounds of 10 us) runs a few hundred million instructions; hangs are
  // still caught, by the step budget and the machine's own bounds.
  config.step_budget = 2000000000ull;
  boardinit::BothReports both = boardinit::BootBothBackends(s, config);
  return {std::move(both.host), std::move(both.image), std::move(both.image_stop)};
}

}  // namespace emu_support
