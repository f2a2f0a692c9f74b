#include "tools/boardinit/BootReport.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace boardinit {

namespace {

std::string Hex(uint64_t value, int digits = 0) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

const char* BootModeName(uint32_t mode) {
  switch (mode) {
    case 0x00: return "BOOT_WITH_FULL_CONFIGURATION";
    case 0x01: return "BOOT_WITH_MINIMAL_CONFIGURATION";
    case 0x02: return "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES";
    case 0x03: return "BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS";
    case 0x04: return "BOOT_WITH_DEFAULT_SETTINGS";
    case 0x05: return "BOOT_ON_S4_RESUME";
    case 0x06: return "BOOT_ON_S5_RESUME";
    case 0x07: return "BOOT_WITH_MFG_MODE_SETTINGS";
    case 0x10: return "BOOT_ON_S2_RESUME";
    case 0x11: return "BOOT_ON_S3_RESUME";
    case 0x12: return "BOOT_ON_FLASH_UPDATE";
    case 0x20: return "BOOT_IN_RECOVERY_MODE";
    default: return "unknown";
  }
}

const char* HobTypeName(uint16_t type) {
  switch (type) {
    case EFI_HOB_TYPE_HANDOFF: return "HANDOFF";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return "MEMORY_ALLOCATION";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return "RESOURCE_DESCRIPTOR";
    case EFI_HOB_TYPE_GUID_EXTENSION: return "GUID_EXTENSION";
    case EFI_HOB_TYPE_FV: return "FV";
    case EFI_HOB_TYPE_CPU: return "CPU";
    case EFI_HOB_TYPE_MEMORY_POOL: return "MEMORY_POOL";
    case EFI_HOB_TYPE_UNUSED: return "UNUSED";
    case EFI_HOB_TYPE_END_OF_HOB_LIST: return "END_OF_HOB_LIST";
    default: return "unknown";
  }
}

std::string BytesHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    if (i) out.push_back(' ');
    out += b;
  }
  return out;
}

const char* StopName(sim::StopReason reason) {
  switch (reason) {
    case sim::StopReason::Reset: return "reset";
    case sim::StopReason::DeadLoop: return "dead-loop";
    case sim::StopReason::Fault: return "fault";
  }
  return "?";
}

}  // namespace

nlohmann::json BuildReport(const BootRecord& p) {
  using nlohmann::json;
  const sim::BootOutcome& outcome = p.outcome;
  json report;
  const uint32_t mode = p.foundation.BootMode();
  report["boot_mode"] = {{"value", mode}, {"name", BootModeName(mode)}};
  report["entry"] = {{"returned", outcome.entry_returned}, {"status", sim::StatusName(outcome.entry_status)}};
  report["ended_in_reset"] = !p.machine.Resets().empty();
  report["stopped"] = outcome.stopped ? json(StopName(outcome.stop_reason)) : json(nullptr);

  json ppis = json::array();
  for (const auto& ppi : p.foundation.Ppis()) {
    ppis.push_back({{"guid", sim::FormatGuid(ppi.guid)},
                    {"name", sim::KnownGuidName(ppi.guid)},
                    {"flags", Hex(ppi.flags, 8)},
                    {"installed_by", ppi.by_module ? "module" : "foundation"}});
  }
  report["ppis"] = ppis;

  json hobs = json::array();
  for (const auto& hob : p.foundation.Hobs()) {
    json h = {{"type", HobTypeName(hob.type)}, {"length", hob.length}};
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION && hob.length >= 24) {
      EFI_GUID guid;
      p.memory.ReadValue(hob.address + 8, guid);
      h["guid"] = sim::FormatGuid(guid);
      h["name"] = sim::KnownGuidName(guid);
      h["data"] = BytesHex(p.memory.ReadBytes(hob.address + 24, hob.length - 24u));
    }
    hobs.push_back(h);
  }
  report["hobs"] = hobs;

  std::map<std::string, uint64_t> by_kind;
  for (const auto& a : p.machine.Trace().Entries()) {
    by_kind[std::string(sim::SpaceName(a.space)) + (a.op == sim::Op::Read ? "-read" : "-write")]++;
  }
  report["statistics"] = {{"hardware_accesses", p.machine.Trace().Total()},
                          {"unmodelled_accesses", p.machine.Trace().Unmodelled()},
                          {"accesses_by_kind", by_kind},
                          {"virtual_time_ns", p.machine.Clock().NowNs()},
                          {"hob_list_bytes_used", p.foundation.HeapUsed()},
                          {"pool_allocations", p.foundation.Allocations()}};
  json phases = json::array();
  for (const auto& phase : outcome.phases) {
    phases.push_back({{"name", phase.name}, {"start_ns", phase.start_ns}, {"end_ns", phase.end_ns}});
  }
  report["timeline"] = phases;
  return report;
}

std::string FormatReport(const nlohmann::json& r) {
  std::ostringstream out;
  out << "BoardInitPeim boot report\n";
  out << "  boot mode        " << r["boot_mode"]["name"].get<std::string>() << " ("
      << Hex(r["boot_mode"]["value"].get<uint32_t>(), 2) << ")\n";
  out << "  entry            " << (r["entry"]["returned"].get<bool>() ? "returned " : "did not return ")
      << r["entry"]["status"].get<std::string>() << "\n";
  out << "  ended in reset   " << (r["ended_in_reset"].get<bool>() ? "yes" : "no") << "\n";
  out << "\nPPIs installed (" << r["ppis"].size() << ")\n";
  for (const auto& ppi : r["ppis"]) {
    const std::string name = ppi["name"].get<std::string>();
    out << "  " << ppi["guid"].get<std::string>() << "  " << ppi["flags"].get<std::string>() << "  "
        << (name.empty() ? "-" : name) << "  [" << ppi["installed_by"].get<std::string>() << "]\n";
  }
  out << "\nHOBs (" << r["hobs"].size() << ")\n";
  for (const auto& hob : r["hobs"]) {
    out << "  " << hob["type"].get<std::string>() << " length " << hob["length"].get<unsigned>();
    if (hob.contains("guid")) {
      const std::string name = hob["name"].get<std::string>();
      out << "  " << (name.empty() ? hob["guid"].get<std::string>() : name) << "  " << hob["data"].get<std::string>();
    }
    out << "\n";
  }
  const auto& s = r["statistics"];
  out << "\nStatistics\n";
  out << "  hardware accesses  " << s["hardware_accesses"].get<uint64_t>() << " ("
      << s["unmodelled_accesses"].get<uint64_t>() << " unmodelled)\n";
  for (const auto& [kind, count] : s["accesses_by_kind"].items()) {
    out << "    " << kind << " " << count.get<uint64_t>() << "\n";
  }
  out << "  virtual time       " << s["virtual_time_ns"].get<uint64_t>() / 1000.0 << " us\n";
  out << "  HOB list used      " << s["hob_list_bytes_used"].get<uint32_t>() << " bytes\n";
  out << "\nTimeline\n";
  for (const auto& phase : r["timeline"]) {
    out << "  " << phase["name"].get<std::string>() << "  " << phase["start_ns"].get<uint64_t>() / 1000.0 << " us -> "
        << phase["end_ns"].get<uint64_t>() / 1000.0 << " us\n";
  }
  return out.str();
}

}  // namespace boardinit
