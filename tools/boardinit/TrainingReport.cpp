/*
 * Turns the record of a boot's memory training into a JSON section, and that section into text.
 * TrainingReport builds the JSON from the boot outcome: the SPD addresses, the read passes per
 * slot and the service calls. FormatTrainingReport works from the JSON alone, so a value the text
 * needs must first be stored there, under the same key. A null section means that training did not
 * run, and prints nothing.
 */
#include "tools/boardinit/TrainingReport.h"

#include <cstdio>
#include <string>

#include "image/Text.h"

namespace boardinit {

using nlohmann::json;
using image::Hex;

namespace {

constexpr size_t kFirstBytes = 16;

// Two hex digits per byte with single spaces between, so 16 bytes give 47 characters; a shorter
// buffer gives fewer and an empty one an empty string. The 4-byte scratch array just fits a space,
// two digits and the terminator.
std::string FirstBytes(const std::vector<uint8_t>& buffer) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < buffer.size() && i < kFirstBytes; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", buffer[i]);
    out += b;
  }
  return out;
}

// Keeps the transactions as a count and the buffer as its first bytes, which keeps the section
// short.
json PassJson(const sim::training::SpdPassRecord& p) {
  return {{"pass", p.pass},
          {"result", p.result},
          {"bytes_read", p.bytes_read},
          {"page_selects", p.page_selects},
          {"smbus_transactions", p.transactions.size()},
          {"guard_intact", p.guard_intact},
          {"first_bytes", FirstBytes(p.buffer)}};
}

}  // namespace

json TrainingReport(const sim::BootOutcome& outcome) {
  if (!outcome.memory_training) return nullptr;
  const sim::training::MemoryTrainingRecord& r = *outcome.memory_training;
  // Created as an array so that an empty list is written as [] and not as null.
  json addresses = json::array();
  for (uint8_t a : r.spd_addresses) addresses.push_back(Hex(a, 2));
  json slots = json::array();
  for (const auto& s : r.slots) {
    json passes = json::array();
    for (const auto& p : s.passes) passes.push_back(PassJson(p));
    // The type byte is asked for only when the slot has at least one pass; otherwise the key is
    // present with null, which the formatter tests for.
    slots.push_back({{"slot", s.slot},
                     {"spd_address", Hex(s.address, 2)},
                     {"type_byte", s.passes.empty() ? json(nullptr) : json(Hex(s.TypeByte(), 2))},
                     {"passes", passes}});
  }
  json services = json::array();
  for (const auto& c : r.calls) {
    json args = json::array(), outputs = json::array();
    for (uint32_t a : c.args) args.push_back(Hex(a));
    for (uint32_t o : c.outputs) outputs.push_back(Hex(o));
    services.push_back({{"service", c.service}, {"arguments", args}, {"result", Hex(c.result)}, {"outputs", outputs}});
  }
  // The SPD addresses are SMBus addresses, not memory: named so that report
  // comparisons keep them.
  return {{"failure", r.failure.empty() ? json(nullptr) : json(r.failure)},
          {"table_address", Hex(r.table, 8)},
          {"call_table_address", Hex(r.call_table, 8)},
          {"SpdAddresses", addresses},
          {"slots", slots},
          {"services", services},
          {"start_ns", r.start_ns},
          {"end_ns", r.end_ns}};
}

// Expects a section with the shape TrainingReport gives it: indexing a const json object with an
// absent key is undefined, and get throws on a value of the wrong type.
void FormatTrainingReport(const json& t, std::ostream& out) {
  if (t.is_null()) return;
  out << "\nMemory training\n";
  // With a failure recorded, its reason is printed in place of the slots and services.
  if (!t["failure"].is_null()) {
    out << "  found nothing to call: " << t["failure"].get<std::string>() << "\n";
    return;
  }
  std::string addresses;
  for (const auto& a : t["SpdAddresses"]) addresses += " " + a.get<std::string>();
  out << "  SpdAddresses    " << addresses << "\n";
  char line[200];
  for (const auto& s : t["slots"]) {
    const std::string type = s["type_byte"].is_null() ? "-" : s["type_byte"].get<std::string>();
    for (const auto& p : s["passes"]) {
      // Cuts the stored bytes to the first 8, which take 8 * 3 - 1 = 23 characters as the last has
      // no space after it. The temporary strings behind c_str() live until the call ends, so the
      // pointers stay valid for it.
      std::snprintf(line, sizeof line, "  slot %u %s type %s  pass %u: ReadSpd %u, %u bytes read, %s\n",
                    s["slot"].get<unsigned>(), s["spd_address"].get<std::string>().c_str(), type.c_str(),
                    p["pass"].get<uint32_t>(), p["result"].get<uint32_t>(), p["bytes_read"].get<uint32_t>(),
                    p["first_bytes"].get<std::string>().substr(0, 3 * 8 - 1).c_str());
      out << line;
      if (!p["guard_intact"].get<bool>()) out << "      buffer written past SPD byte 510\n";
    }
  }
  for (const auto& c : t["services"]) {
    std::string args;
    for (const auto& a : c["arguments"]) args += (args.empty() ? "" : ", ") + a.get<std::string>();
    out << "  " << c["service"].get<std::string>() << "(" << args << ") = " << c["result"].get<std::string>();
    for (const auto& o : c["outputs"]) out << "  " << o.get<std::string>();
    out << "\n";
  }
}

}  // namespace boardinit
