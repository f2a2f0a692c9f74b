// The "memory_init_calls" and "after_boot" sections: calls made into the
// module from outside once it had published them, each with its arguments,
// what came back, the buffers it changed and the hardware accesses it made.
#include "sim/training/CallTableServices.h"
#include "tools/boardinit/ReportSection.h"
#include "tools/boardinit/ReportText.h"

#include <cstdio>

namespace boardinit {

using nlohmann::json;

namespace {

// Limits the changed runs listed per argument, as kShownRunBytes limits the bytes of each run. The
// changed_bytes total is not limited by either.
constexpr size_t kShownRuns = 8;
constexpr size_t kShownRunBytes = 32;
// Used twice: it cuts `before` and `after` in the JSON, and it decides in FormatCall whether
// `after` may be printed as the whole buffer. Both uses need the same limit, or a cut buffer would
// pass for a complete one.
constexpr size_t kShownBytes = 32;
// Limits the text only; the JSON lists every access held in first_accesses.
constexpr size_t kTextAccesses = 4;

// Empty text stands for "nothing to tell" and becomes null, which the formatters test for.
json Nullable(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Gives one of two shapes. A plain argument has "value"; a pointer has its address, the buffer
// before and after, and the changes. FormatCall tells them apart by which keys exist.
json ArgumentJson(const sim::CallArgument& a) {
  if (!a.pointer) return {{"name", a.name}, {"value", Hex(a.value)}};
  json changes = json::array();
  uint64_t changed = 0;
  // Only the length both snapshots share is compared, so a missing snapshot yields no changes
  // instead of a read past its end.
  const size_t n = std::min(a.before.size(), a.after.size());
  // Collects neighbouring changed bytes into runs. Before 00 00 00 00 and after 00 11 22 00 give
  // one run at offset 1 with two bytes, and `changed` is 2.
  for (size_t i = 0; i < n;) {
    if (a.before[i] == a.after[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && a.before[end] != a.after[end]) ++end;
    // Counted ahead of the limit check, so runs that are not listed still add to the total.
    changed += end - i;
    if (changes.size() < kShownRuns) {
      const size_t shown = std::min(end - i, kShownRunBytes);
      changes.push_back({{"offset", i}, {"bytes", BytesHex(a.after.data() + i, shown)}});
    }
    i = end;
  }
  // An output word (a status, a remainder, a clock field) reads best as the value it now holds.
  json value_after = nullptr;
  const size_t size = a.after.size();
  if (a.output && (size == 1 || size == 2 || size == 4 || size == 8)) {
    uint64_t v = 0;
    // Little-endian, so the loop starts at the last byte: 34 12 becomes 0x12, then 0x1234. The
    // width passed to Hex is two digits per byte, four in this case.
    for (size_t i = size; i-- > 0;) v = v << 8 | a.after[i];
    value_after = Hex(v, static_cast<int>(2 * size));
  }
  return {{"name", a.name},
          {"pointer_address", Hex(a.value, 8)},
          {"buffer_bytes", a.buffer_bytes},
          {"before", BytesHex(a.before.data(), std::min(a.before.size(), kShownBytes))},
          {"after", BytesHex(a.after.data(), std::min(a.after.size(), kShownBytes))},
          {"changed_bytes", changed},
          {"changes", changes},
          {"value_after", value_after}};
}

json CallJson(const sim::ModuleCall& c) {
  json arguments = json::array();
  for (const auto& a : c.arguments) arguments.push_back(ArgumentJson(a));
  json accesses = json::array();
  // These are the recorded first accesses, while "hardware_accesses" carries the full count and
  // can be larger.
  for (const sim::Access& a : c.first_accesses) {
    accesses.push_back({{"space", sim::SpaceName(a.space)}, {"op", a.op == sim::Op::Read ? "read" : "write"},
                        {"width", a.width}, {"address", Hex(a.address)}, {"value", Hex(a.value, 2 * a.width)},
                        {"time_ns", a.time_ns}});
  }
  // A result has meaning only if the call came back and yields one. It then goes under "result" or
  // "result_address", never both, and "result_status" adds the status name where the result is a
  // status.
  const bool has_result = c.returned && c.result_bytes != 0;
  return {{"name", c.name},
          {"arguments", arguments},
          {"called", c.not_called.empty()},
          {"not_called", Nullable(c.not_called)},
          {"returned", c.returned},
          {"result", has_result && !c.result_is_address ? json(Hex(c.result)) : json(nullptr)},
          {"result_address", has_result && c.result_is_address ? json(Hex(c.result, 8)) : json(nullptr)},
          {"result_status", has_result && c.result_is_status ? json(sim::StatusName(uint32_t(c.result))) : json(nullptr)},
          {"ended", Nullable(c.ended)},
          {"hardware_accesses", c.accesses},
          {"accesses", accesses},
          {"start_ns", c.start_ns},
          {"end_ns", c.end_ns}};
}

json BuildMemoryInitCalls(const BootRecord& boot) {
  const auto& record = boot.outcome.memory_init_calls;
  // No record gives null, and the formatter then leaves the section out of the text. A record with
  // no calls still gives a section.
  if (!record) return nullptr;
  json calls = json::array();
  for (const auto& c : record->calls) {
    json call = CallJson(c);
    // The slot is looked up by the call's name, and stays null for a name that is not a call table
    // service.
    const sim::training::CallTableService* service = sim::training::FindCallTableService(c.name);
    call["slot"] = service != nullptr ? json(service->slot) : json(nullptr);
    calls.push_back(call);
  }
  return {{"failure", Nullable(record->failure)},
          {"call_table_address", Hex(record->call_table, 8)},
          {"calls", calls}};
}

json BuildAfterBoot(const BootRecord& boot) {
  const auto& record = boot.outcome.after_boot;
  if (!record) return nullptr;
  json calls = json::array();
  for (const auto& c : *record) calls.push_back(CallJson(c));
  return {{"calls", calls}};
}

// Dividing by 1000.0 keeps the fraction: 1500 ns prints as "1.500 us".
std::string Us(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f us", ns / 1000.0);
  return text;
}

// Works from the JSON alone, so the keys and null rules of CallJson and ArgumentJson must change
// together with this function.
void FormatCall(const json& c, std::ostream& out) {
  std::vector<std::string> arguments;
  for (const auto& a : c["arguments"]) {
    arguments.push_back(a["name"].get<std::string>() +
                        (a.contains("value") ? " " + a["value"].get<std::string>() : std::string()));
  }
  std::string head = "  " + c["name"].get<std::string>() + "(";
  std::string outcome;
  // The order decides which outcome is told. A status is tested before the plain result because a
  // status call can have both, and the name says more. A call that was made but did not return
  // must have a reason in "ended", since a null cannot be converted to a string.
  if (!c["called"].get<bool>()) {
    outcome = "not called: " + c["not_called"].get<std::string>();
  } else if (!c["returned"].get<bool>()) {
    outcome = "did not return (" + c["ended"].get<std::string>() + ")";
  } else if (!c["result_status"].is_null()) {
    outcome = "= " + c["result_status"].get<std::string>();
  } else if (!c["result"].is_null()) {
    outcome = "= " + c["result"].get<std::string>();
  } else if (!c["result_address"].is_null()) {
    outcome = "= its buffer";
  } else {
    outcome = "returned";
  }
  if (arguments.empty()) {
    out << head << ") " << outcome << "\n";
  } else {
    // The closing bracket and the outcome join the last argument, so they are wrapped along with
    // the list.
    arguments.back() += ") " + outcome;
    WriteWrapped(out, head, arguments);
  }
  if (!c["called"].get<bool>()) return;
  const uint64_t n = c["hardware_accesses"].get<uint64_t>();
  out << "      " << n << (n == 1 ? " hardware access, " : " hardware accesses, ")
      << Us(c["end_ns"].get<uint64_t>() - c["start_ns"].get<uint64_t>()) << "\n";
  size_t shown = 0;
  for (const auto& a : c["accesses"]) {
    if (shown++ == kTextAccesses) break;
    out << "        " << a["space"].get<std::string>() << " " << a["op"].get<std::string>() << " "
        << a["width"].get<unsigned>() << " " << a["address"].get<std::string>() << " = "
        << a["value"].get<std::string>() << "\n";
  }
  // `n` is the full count: with 10 accesses, four are printed and "... 6 more" follows.
  if (n > kTextAccesses && !c["accesses"].empty()) out << "        ... " << n - std::min<uint64_t>(n, kTextAccesses) << " more\n";
  for (const auto& a : c["arguments"]) {
    // Plain arguments have no "buffer_bytes" key, and a const JSON object must not be indexed by a
    // missing key, so the test for it comes first.
    if (!a.contains("buffer_bytes") || a["buffer_bytes"].get<uint32_t>() == 0) continue;
    const uint64_t changed = a["changed_bytes"].get<uint64_t>();
    const uint32_t size = a["buffer_bytes"].get<uint32_t>();
    const std::string name = "      " + a["name"].get<std::string>();
    const std::string counted = std::to_string(changed) + " of " + std::to_string(size) + " bytes changed";
    // A word-sized output is shown as its value, a buffer of up to kShownBytes in full, and a
    // larger one as its changed runs.
    if (!a["value_after"].is_null()) {
      out << name << " = " << a["value_after"].get<std::string>() << "  (" << counted << ")\n";
    } else if (size <= kShownBytes) {
      out << name << ": " << a["after"].get<std::string>() << "  (" << counted << ")\n";
    } else {
      out << name << ": " << counted << "\n";
      for (const auto& run : a["changes"]) {
        std::string line = "        +" + std::to_string(run["offset"].get<size_t>()) + ": " + run["bytes"].get<std::string>();
        // Three columns are given up for the dots, so a cut line is exactly kReportColumns wide.
        if (line.size() > kReportColumns) line = line.substr(0, kReportColumns - 3) + "...";
        out << line << "\n";
      }
    }
  }
}

void FormatMemoryInitCalls(const json& s, const FormatOptions&, std::ostream& out) {
  if (s.is_null()) return;
  out << "\nMemory-init calls (" << s["calls"].size() << ", scripted)\n";
  if (!s["failure"].is_null()) out << "  no call table: " << s["failure"].get<std::string>() << "\n";
  for (const auto& c : s["calls"]) FormatCall(c, out);
}

void FormatAfterBoot(const json& s, const FormatOptions&, std::ostream& out) {
  if (s.is_null()) return;
  out << "\nAfter the boot (" << s["calls"].size() << (s["calls"].size() == 1 ? " call" : " calls") << ")\n";
  for (const auto& c : s["calls"]) FormatCall(c, out);
}

}  // namespace

// Ties a JSON key to the function that builds its value and the one that prints it. The printer
// sees only what the builder returned, null included.
const ReportSection kMemoryInitCallsSection = {"memory_init_calls", BuildMemoryInitCalls, FormatMemoryInitCalls};
const ReportSection kAfterBootSection = {"after_boot", BuildAfterBoot, FormatAfterBoot};

}  // namespace boardinit
