// The report's memory_training section: what the memory-training code got
// from the module's SPD reader and platform services.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "sim/foundation/BootFlow.h"

namespace boardinit {

// Null when the boot plan did not run the training code.
nlohmann::json TrainingReport(const sim::BootOutcome& outcome);
// The human rendering; nothing when the section is null.
void FormatTrainingReport(const nlohmann::json& section, std::ostream& out);

}  // namespace boardinit
