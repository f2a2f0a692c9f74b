// Host build against image: one machine booted on both backends, the two
// reports made comparable (addresses in foundation memory by region and
// offset, the module's own addresses set aside) and their differences.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/emu/EmuPlatform.h"
#include "sim/scenario/MachineDescription.h"

namespace boardinit {

struct AddressRegion {
  sim::GuestAddr base;
  uint32_t size;
};

template <class Regions>
std::vector<AddressRegion> RegionsOf(const Regions& list) {
  std::vector<AddressRegion> out;
  for (const auto& r : list) out.push_back({r.base, r.size});
  return out;
}

// The report with every address field (named *_address, the bytes a record
// lists in "address_offsets", the foundation's call details) replaced by
// "<region k + offset>" when it lies in foundation memory, which both
// backends allocate in the same order, and set aside otherwise; without the
// figures only emulation has.
nlohmann::json ComparableReport(const nlohmann::json& report, const std::vector<AddressRegion>& regions);

struct BothReports {
  nlohmann::json host;      // comparable, with the hardware access trace
  nlohmann::json image;     // comparable, with the hardware access trace
  std::string image_stop;   // why the emulated boot stopped, if it did
  uint64_t instructions = 0;  // the emulated boot's
};

// Boots the machine on the host build and on the image under emulation.
// Throws std::runtime_error for a description the machine does not accept.
BothReports BootBothBackends(const sim::scenario::Scenario& scenario, const sim::emu::EmuConfig& config,
                             uint64_t time_budget_ns = 0);

struct ReportDifference {
  std::string path;  // JSON pointer of the field
  nlohmann::json host;
  nlohmann::json image;
};

struct ReportComparison {
  std::vector<ReportDifference> differences;  // the first ones, leaf fields
  size_t total = 0;                            // all differing leaf fields
  // Where the two hardware access traces part: index, and the two accesses
  // (null past a trace's end).
  std::optional<size_t> trace_parts_at;
  nlohmann::json host_access;
  nlohmann::json image_access;
  bool Same() const { return total == 0; }
};

ReportComparison CompareReports(const nlohmann::json& host, const nlohmann::json& image, size_t keep = 8);
std::string FormatComparison(const ReportComparison& comparison);

}  // namespace boardinit
