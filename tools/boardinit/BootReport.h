// What a boot did, as the runner reports it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/foundation/BootFlow.h"
#include "sim/host/HostPlatform.h"

namespace boardinit {

nlohmann::json BuildReport(sim::host::HostPlatform& platform, const sim::BootOutcome& outcome);
std::string FormatReport(const nlohmann::json& report);

}  // namespace boardinit
