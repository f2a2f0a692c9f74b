// Helpers for the emulation tests: the same boot on both backends, and
// reports with addresses of foundation memory made comparable.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sim/emu/EmuPlatform.h"
#include "sim/host/HostPlatform.h"
#include "sim/host/StepTimeline.h"
#include "sim/scenario/MachineDescription.h"
#include "tools/boardinit/BootReport.h"

namespace emu_support {

struct Region {
  sim::GuestAddr base;
  uint32_t size;
};

// Both backends allocate foundation memory in the same order, so an address
// becomes "<region k + offset>" and compares equal across them.
inline std::string Canonical(const std::string& text, const std::vector<Region>& regions) {
  static const std::regex hex("0x[0-9A-Fa-f]+");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), hex);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, it->position() - last);
    const uint64_t value = std::stoull(it->str(), nullptr, 16);
    std::string replacement = it->str();
    for (size_t k = 0; k < regions.size(); ++k) {
      if (value >= regions[k].base && value < uint64_t(regions[k].base) + std::max(regions[k].size, 1u)) {
        replacement = "<region " + std::to_string(k) + " + " + std::to_string(value - regions[k].base) + ">";
      }
    }
    out += replacement;
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

// One address as the comparison sees it: by region and offset in foundation
// memory, set aside elsewhere (the module's own code and data), 0 as 0.
inline std::string CanonicalAddress(const std::string& text, const std::vector<Region>& regions) {
  std::string out = Canonical(text, regions);
  if (out.rfind("0x", 0) == 0 && std::stoull(out, nullptr, 16) != 0) out = "<outside foundation memory>";
  return out;
}

// Record bytes that hold 32-bit addresses (listed in "address_offsets")
// get the same treatment as address fields.
inline std::string CanonicalBytes(std::string bytes, const nlohmann::json& offsets, const std::vector<Region>& regions) {
  std::vector<uint32_t> at = offsets.get<std::vector<uint32_t>>();
  std::sort(at.rbegin(), at.rend());
  for (uint32_t offset : at) {
    const size_t first = size_t(offset) * 3;
    if (first + 11 > bytes.size()) continue;
    uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) value |= uint32_t(std::stoul(bytes.substr(first + 3 * i, 2), nullptr, 16)) << (8 * i);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", value);
    bytes.replace(first, 11, "[" + CanonicalAddress(hex, regions) + "]");
  }
  return bytes;
}

// Address fields (named *_address) and the foundation's call details hold
// addresses; those in foundation memory are compared by region and offset,
// other nonzero ones (the module's own code and data) are set aside.
inline nlohmann::json CanonicalReport(const nlohmann::json& report, const std::vector<Region>& regions,
                                      const std::string& key = "") {
  if (report.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, value] : report.items()) {
      if (k == "emulation") continue;  // figures only emulation has
      out[k] = CanonicalReport(value, regions, k);
    }
    if (report.contains("address_offsets") && report.contains("bytes") && report["bytes"].is_string()) {
      out["bytes"] = CanonicalBytes(report["bytes"].get<std::string>(), report["address_offsets"], regions);
    }
    return out;
  }
  if (report.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& value : report) out.push_back(CanonicalReport(value, regions, key));
    return out;
  }
  const bool address = key.size() > 8 && key.compare(key.size() - 8, 8, "_address") == 0;
  if (report.is_string() && address) return CanonicalAddress(report.get<std::string>(), regions);
  if (report.is_string() && key == "detail") return Canonical(report.get<std::string>(), regions);
  return report;
}

template <class Regions>
std::vector<Region> RegionsOf(const Regions& list) {
  std::vector<Region> out;
  for (const auto& r : list) out.push_back({r.base, r.size});
  return out;
}

struct BootReports {
  nlohmann::json host;
  nlohmann::json emulated;
  std::string emulated_stop;
};

// Boots a scenario on the host build and on the image at load_address;
// both reports carry the full hardware access trace.
inline BootReports BootBoth(const sim::scenario::Scenario& s, sim::GuestAddr load_address) {
  BootReports reports;
  boardinit::ReportOptions options;
  options.trace = true;
  {
    sim::host::HostPlatform host(s.machine, s.foundation);
    sim::scenario::ApplyScenario(s, host.machine, host.foundation);
    sim::host::StepTimeline timeline(host.machine);
    const sim::BootOutcome outcome = host.Boot(s.plan);
    reports.host = CanonicalReport(
        boardinit::BuildReport({host.machine, host.foundation, host.memory, outcome, &timeline.Events()}, options),
        RegionsOf(host.memory.Regions()));
  }
  sim::emu::EmuConfig config;
  config.load_address = load_address;
  // A device stuck for its whole polling bound (the SMBus host: a million
  // rounds of 10 us) runs a few hundred million instructions; hangs are
  // still caught, by the step budget and the machine's own bounds.
  config.step_budget = 2000000000ull;
  sim::emu::EmuPlatform emu(config, s.machine, s.foundation);
  sim::scenario::ApplyScenario(s, emu.machine, emu.foundation);
  const sim::BootOutcome outcome = emu.Boot(s.plan);
  reports.emulated_stop = outcome.stop_detail;
  reports.emulated = CanonicalReport(
      boardinit::BuildReport({emu.machine, emu.foundation, emu.memory, outcome, &emu.emulator.Steps()}, options),
      RegionsOf(emu.emulator.Regions()));
  return reports;
}

}  // namespace emu_support
