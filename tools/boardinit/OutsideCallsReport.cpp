// The "outside_calls" section: every call the module made to another
// module's PPI, in the order it made them, with arguments and answers.
#include <algorithm>

#include "tools/boardinit/ReportSection.h"
#include "tools/boardinit/ReportText.h"

namespace boardinit {

using nlohmann::json;

namespace {

// Holds one call while the lists of the different PPIs are merged; `sequence` only serves the sort
// and does not reach the JSON.
struct Call {
  uint64_t sequence;
  json entry;
};

json Entry(const char* ppi, const std::string& member, uint64_t time_ns) {
  return {{"ppi", ppi}, {"member", member}, {"time_ns", time_ns}};
}

// Each PPI has its own call list in the outcome, and an absent one adds nothing. The lists are
// gathered PPI by PPI and then put into call order; a boot without such calls gives an empty
// array, not null.
json BuildOutsideCalls(const BootRecord& boot) {
  const sim::BootOutcome& o = boot.outcome;
  std::vector<Call> calls;
  if (o.cache) {
    for (const auto& c : o.cache->calls) {
      json e = Entry("CachePpi", c.member, c.time_ns);
      if (c.member == "SetRangeType") {
        e["base"] = Hex(c.base, 8);
        e["length"] = Hex(c.length, 8);
        e["type"] = c.type;
        // The status comes from the configuration, so the SetRangeType entries of one boot all
        // show the same one.
        e["status"] = sim::StatusName(o.cache->config.set_range_status);
      }
      calls.push_back({c.sequence, std::move(e)});
    }
  }
  if (o.pcd) {
    for (const auto& c : o.pcd->calls) {
      json e = Entry("PcdPpi", c.member, c.time_ns);
      e["token"] = c.token;
      e["value"] = Hex(c.value, 4);
      e["status"] = sim::StatusName(c.status);
      calls.push_back({c.sequence, std::move(e)});
    }
  }
  if (o.capsule) {
    for (const auto& c : o.capsule->checks) {
      json e = Entry("EFI_PEI_CAPSULE_PPI", "CheckCapsuleUpdate", c.time_ns);
      e["pending"] = c.status == EFI_SUCCESS;
      e["status"] = sim::StatusName(c.status);
      calls.push_back({c.sequence, std::move(e)});
    }
  }
  if (o.sgx_state_change) {
    for (const auto& c : o.sgx_state_change->calls) {
      json e = Entry("SgxStateChangePpi", "StateChange", c.time_ns);
      e["self_is_ppi"] = c.self == o.sgx_state_change->interface;
      e["argument"] = c.argument;
      e["status"] = sim::StatusName(o.sgx_state_change->config.status);
      calls.push_back({c.sequence, std::move(e)});
    }
  }
  if (o.settings_guard) {
    for (const auto& c : o.settings_guard->calls) {
      json e = Entry("SettingsGuardPpi", c.member, c.time_ns);
      if (c.member == "Request") e["argument"] = c.argument;
      e["answer"] = c.answer;
      calls.push_back({c.sequence, std::move(e)});
    }
  }
  // The loops above append in groups, so this sort is what restores the order across PPIs.
  // std::sort leaves equal keys in unspecified order, so the result is fixed only where sequence
  // numbers differ.
  std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.sequence < b.sequence; });
  json out = json::array();
  for (Call& c : calls) out.push_back(std::move(c.entry));
  return out;
}

void FormatOutsideCalls(const json& calls, const FormatOptions&, std::ostream& out) {
  if (calls.empty()) return;
  out << "\nCalls to outside PPIs (" << calls.size() << ")\n";
  for (const json& c : calls) {
    out << "  " << c["ppi"].get<std::string>() << "." << c["member"].get<std::string>();
    // Keys print in this fixed order, and one the call does not carry is skipped. A key added in
    // BuildOutsideCalls has to be listed here too, or the text form leaves it out.
    for (const char* key : {"base", "length", "type", "token", "value", "pending", "self_is_ppi", "argument", "answer",
                            "status"}) {
      if (!c.contains(key)) continue;
      const json& v = c[key];
      // dump() would put quotes round a string, so strings are taken out as they are.
      out << "  " << key << " " << (v.is_string() ? v.get<std::string>() : v.dump());
    }
    out << "\n";
  }
}

}  // namespace

const ReportSection kOutsideCallsSection = {"outside_calls", BuildOutsideCalls, FormatOutsideCalls};

}  // namespace boardinit
