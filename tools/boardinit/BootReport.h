// What a boot did, as the runner reports it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/foundation/BootFlow.h"
#include "sim/foundation/Foundation.h"
#include "sim/machine/Machine.h"

namespace boardinit {

// What a finished boot left behind, whichever backend ran the module.
struct BootRecord {
  sim::Machine& machine;
  sim::Foundation& foundation;
  sim::GuestMemory& memory;
  const sim::BootOutcome& outcome;
};

nlohmann::json BuildReport(const BootRecord& boot);
std::string FormatReport(const nlohmann::json& report);

}  // namespace boardinit
