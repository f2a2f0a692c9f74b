// What a boot did, as the runner reports it: one JSON document (schema in
// docs/report-schema.json) and a human-readable rendering of it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/foundation/BootFlow.h"
#include "sim/foundation/Foundation.h"
#include "sim/host/StepTimeline.h"
#include "sim/machine/Machine.h"

namespace boardinit {

// What a finished boot left behind, whichever backend ran the module.
struct BootRecord {
  sim::Machine& machine;
  sim::Foundation& foundation;
  sim::GuestMemory& memory;
  const sim::BootOutcome& outcome;
  const std::vector<sim::host::StepEvent>* steps = nullptr;
};

struct ReportOptions {
  bool trace = false;
  std::string machine_file;
  std::string description;
};

// What the human form shows beyond the summary, the records' named fields
// and the decoded HOBs.
struct FormatOptions {
  bool bytes = false;  // records, buffers, blocks and HOBs as bytes too
  bool calls = false;  // every foundation service call, not only the failed ones
};

nlohmann::json BuildReport(const BootRecord& boot, const ReportOptions& options = {});
std::string FormatReport(const nlohmann::json& report, const FormatOptions& options = {});
// The HOB type's name as the report prints it.
const char* HobTypeName(uint16_t type);
// The report's step timeline as Chrome trace-event JSON.
nlohmann::json ChromeTrace(const nlohmann::json& report);

}  // namespace boardinit
