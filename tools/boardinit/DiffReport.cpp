/*
 * Boots one scenario on both backends and finds where their reports differ. Each report is first
 * made comparable: addresses that depend on the backend are rewritten as region and offset, using
 * the regions of the backend that produced it, and the figures only emulation has are dropped.
 * CompareReports then walks the two JSON trees side by side and looks for the first place where
 * the access traces part. FormatComparison renders the result, which may hold fewer differences
 * than it counts.
 */
#include "tools/boardinit/DiffReport.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "sim/host/HostPlatform.h"
#include "sim/host/StepTimeline.h"
#include "tools/boardinit/BootReport.h"

namespace boardinit {

namespace {

using nlohmann::json;

// Both backends allocate foundation memory in the same order, so an address
// becomes "<region k + offset>" and compares equal across them.
std::string InRegion(const std::string& hex, const std::vector<AddressRegion>& regions) {
  const uint64_t value = std::stoull(hex, nullptr, 16);
  std::string replacement = hex;
  for (size_t k = 0; k < regions.size(); ++k) {
    // With a region of base 0x1000 and size 0x20, 0x1010 becomes "<region 0 + 16>". An empty
    // region counts as one byte, so its base address still resolves, and the 64-bit sum keeps a
    // region at the top of the 32-bit range from wrapping. If regions overlap, the last match
    // wins.
    if (value >= regions[k].base && value < uint64_t(regions[k].base) + std::max(regions[k].size, 1u)) {
      replacement = "<region " + std::to_string(k) + " + " + std::to_string(value - regions[k].base) + ">";
    }
  }
  return replacement;
}

// A foundation call's details name addresses after "at", "in" and "volume";
// other numbers there (a memory range's base, a boot mode) are values, even
// when one happens to fall inside foundation memory.
std::string Canonical(const std::string& text, const std::vector<AddressRegion>& regions) {
  // Group 1 is the word and group 2 the number. Only group 2 is replaced, so the word stays in the
  // text and an address outside the regions is left as it was.
  static const std::regex address("(\\bat |\\bin |\\bvolume )(0x[0-9A-Fa-f]+)");
  std::string out;
  size_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it) {
    out += text.substr(last, it->position(2) - last);
    out += InRegion(it->str(2), regions);
    last = it->position(2) + it->length(2);
  }
  return out + text.substr(last);
}

// One address as the comparison sees it: by region and offset in foundation
// memory, set aside elsewhere (the module's own code and data), 0 as 0.
std::string CanonicalAddress(const std::string& text, const std::vector<AddressRegion>& regions) {
  static const std::regex hex("0x[0-9A-Fa-f]+");
  std::string out;
  size_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), hex); it != std::sregex_iterator(); ++it) {
    out += text.substr(last, it->position() - last) + InRegion(it->str(), regions);
    last = it->position() + it->length();
  }
  out += text.substr(last);
  // An address found in a region now starts with "<" and passes by. What still starts with 0x was
  // in none, and unless it is zero its value is hidden, since it would differ between backends
  // without meaning anything.
  if (out.rfind("0x", 0) == 0 && std::stoull(out, nullptr, 16) != 0) out = "<outside foundation memory>";
  return out;
}

// Rewrites the addresses embedded in a dump of two-digit bytes parted by single spaces. Byte n
// starts at character 3n, and a four-byte address covers 11 characters.
std::string CanonicalBytes(std::string bytes, const json& offsets, const std::vector<AddressRegion>& regions) {
  std::vector<uint32_t> at = offsets.get<std::vector<uint32_t>>();
  // Sorting the reversed range gives descending offsets. Replacements change the length of the
  // text, so working from the back keeps the positions of the offsets still to come right.
  std::sort(at.rbegin(), at.rend());
  for (uint32_t offset : at) {
    const size_t first = size_t(offset) * 3;
    // Skips an address that the dump does not hold in full: offset 4 starts at character 12 and
    // needs a text of at least 23.
    if (first + 11 > bytes.size()) continue;
    uint32_t value = 0;
    // The lowest byte comes first, so "00 10 00 80" reads as 0x80001000.
    for (unsigned i = 0; i < 4; ++i) value |= uint32_t(std::stoul(bytes.substr(first + 3 * i, 2), nullptr, 16)) << (8 * i);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", value);
    bytes.replace(first, 11, "[" + CanonicalAddress(hex, regions) + "]");
  }
  return bytes;
}

// Rebuilds the report with each value treated according to its key. Array elements inherit the key
// of their array, so a list under a key ending in _address is rewritten element by element.
json Comparable(const json& report, const std::vector<AddressRegion>& regions, const std::string& key) {
  if (report.is_object()) {
    json out = json::object();
    for (const auto& [k, value] : report.items()) {
      if (k == "emulation") continue;  // figures only emulation has
      out[k] = Comparable(value, regions, k);
    }
    if (report.contains("address_offsets") && report.contains("bytes") && report["bytes"].is_string()) {
      // Starts from the report's original bytes, as the offsets refer to the text before
      // rewriting.
      out["bytes"] = CanonicalBytes(report["bytes"].get<std::string>(), report["address_offsets"], regions);
    }
    return out;
  }
  if (report.is_array()) {
    json out = json::array();
    for (const auto& value : report) out.push_back(Comparable(value, regions, key));
    return out;
  }
  const bool address = key.size() > 8 && key.compare(key.size() - 8, 8, "_address") == 0;
  if (report.is_string() && address) return CanonicalAddress(report.get<std::string>(), regions);
  if (report.is_string() && key == "detail") return Canonical(report.get<std::string>(), regions);
  return report;
}

// Descends only while both sides are objects or both are arrays; any other mismatch is one
// difference at that path, even if a whole subtree is missing. A missing entry is passed as null,
// so it equals an explicit null. The total counts every difference, while only the first keep of
// them are stored.
void Walk(const json& host, const json& image, const std::string& path, ReportComparison& c, size_t keep) {
  if (host == image) return;
  if (host.type() == image.type() && host.is_object()) {
    for (const auto& [k, v] : host.items()) {
      Walk(v, image.contains(k) ? image[k] : json(), path + "/" + k, c, keep);
    }
    for (const auto& [k, v] : image.items()) {
      if (!host.contains(k)) Walk(json(), v, path + "/" + k, c, keep);
    }
    return;
  }
  if (host.type() == image.type() && host.is_array()) {
    const size_t n = std::max(host.size(), image.size());
    for (size_t i = 0; i < n; ++i) {
      Walk(i < host.size() ? host[i] : json(), i < image.size() ? image[i] : json(), path + "/" + std::to_string(i), c,
           keep);
    }
    return;
  }
  ++c.total;
  if (c.differences.size() < keep) c.differences.push_back({path, host, image});
}

std::string Short(const json& value) {
  std::string text = value.dump();
  // 297 characters and three dots make the limit of 300.
  if (text.size() > 300) text = text.substr(0, 297) + "...";
  return text;
}

}  // namespace

json ComparableReport(const json& report, const std::vector<AddressRegion>& regions) {
  return Comparable(report, regions, "");
}

// Throws when the scenario cannot be applied to either backend. If the image side throws first,
// the future's destructor waits for the host thread, so the captured references stay valid until
// that thread is done.
BothReports BootBothBackends(const sim::scenario::Scenario& s, const sim::emu::EmuConfig& config,
                             uint64_t time_budget_ns) {
  BothReports reports;
  ReportOptions options;
  options.trace = true;
  // The two boots share nothing but the description, so they run side by
  // side: the host build's on a thread of its own (its backend binds one
  // machine at a time, and this is the only host boot), the image's on the
  // caller's, whose engine the thread keeps for its next boot.
  std::future<json> host_report = std::async(std::launch::async, [&] {
    sim::host::HostPlatform host(s.machine, s.foundation);
    auto applied = sim::scenario::ApplyScenario(s, host.machine, host.foundation);
    if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) throw std::runtime_error(error->Format());
    // A budget of 0 leaves the machine's own setting alone.
    if (time_budget_ns != 0) host.machine.SetTimeBudget(time_budget_ns);
    // Attached before the boot, since it must see the steps as they happen.
    sim::host::StepTimeline timeline(host.machine);
    const sim::BootOutcome outcome = host.Boot(s.plan);
    // The report is built and rewritten inside the task because it reads the host platform, which
    // is gone when the task returns; only the finished JSON leaves the thread.
    return ComparableReport(
        BuildReport({host.machine, host.foundation, host.memory, outcome, &timeline.Events()}, options),
        RegionsOf(host.memory.Regions()));
  });
  sim::emu::EmuPlatform emu(config, s.machine, s.foundation);
  auto applied = sim::scenario::ApplyScenario(s, emu.machine, emu.foundation);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) throw std::runtime_error(error->Format());
  if (time_budget_ns != 0) emu.machine.SetTimeBudget(time_budget_ns);
  const sim::BootOutcome outcome = emu.Boot(s.plan);
  reports.image_stop = outcome.stop_detail;
  reports.instructions = emu.emulator.Instructions();
  // Comes after the stop detail so that an emulator fault, when there is one, replaces it.
  if (emu.emulator.Fault()) reports.image_stop = emu.emulator.Fault()->Format();
  reports.image = ComparableReport(
      BuildReport({emu.machine, emu.foundation, emu.memory, outcome, &emu.emulator.Steps()}, options),
      RegionsOf(emu.emulator.Regions()));
  // Waits for the host boot and throws here what it threw there.
  reports.host = host_report.get();
  return reports;
}

// Works on copies, because the parts compared separately are erased from them.
ReportComparison CompareReports(const json& host, const json& image, size_t keep) {
  ReportComparison c;
  json h = host, i = image;
  // The traces are compared as a whole below, not field by field.
  const json ht = h.contains("trace") ? h["trace"] : json::array();
  const json it = i.contains("trace") ? i["trace"] : json::array();
  h.erase("trace");
  i.erase("trace");
  // How each boot ended first: it explains the rest.
  for (const char* first : {"stopped", "outcome"}) {
    if (h.contains(first) || i.contains(first)) {
      Walk(h.contains(first) ? h[first] : json(), i.contains(first) ? i[first] : json(), std::string("/") + first, c, keep);
      // Erased so that the walk over the rest does not count these fields a second time. Being
      // walked first, they also stay among the stored differences when there are more than keep.
      h.erase(first);
      i.erase(first);
    }
  }
  Walk(h, i, "", c, keep);
  const size_t n = std::max(ht.size(), it.size());
  // Stops at the first access that differs and counts it as one, since later accesses would mostly
  // repeat the same shift. If one trace has 5 entries and the other 7 with the same first 5, they
  // part at 5 and the shorter side shows null.
  for (size_t k = 0; k < n; ++k) {
    const json a = k < ht.size() ? ht[k] : json();
    const json b = k < it.size() ? it[k] : json();
    if (a != b) {
      c.trace_parts_at = k;
      c.host_access = a;
      c.image_access = b;
      ++c.total;
      break;
    }
  }
  return c;
}

std::string FormatComparison(const ReportComparison& c) {
  std::ostringstream out;
  if (c.Same()) return "no difference\n";
  out << c.total << " difference" << (c.total == 1 ? "" : "s") << "\n";
  for (const auto& d : c.differences) {
    out << "  " << d.path << "\n    host:  " << Short(d.host) << "\n    image: " << Short(d.image) << "\n";
  }
  // The trace mismatch is in the total but not in the list, so it is taken off: a total of 24 with
  // 20 stored and a trace mismatch leaves 3 more.
  if (c.differences.size() < c.total - (c.trace_parts_at ? 1 : 0)) {
    out << "  ... " << c.total - c.differences.size() - (c.trace_parts_at ? 1 : 0) << " more\n";
  }
  if (c.trace_parts_at) {
    out << "  the hardware access traces part at access " << *c.trace_parts_at << "\n    host:  " << Short(c.host_access)
        << "\n    image: " << Short(c.image_access) << "\n";
  }
  return out.str();
}

}  // namespace boardinit
