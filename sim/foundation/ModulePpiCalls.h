// After the boot, another module calls a service the module published, as
// later firmware would: the reset service of EFI_PEI_RESET_PPI. Each call
// is located through the foundation and recorded.
#pragma once

#include <string>
#include <vector>

#include "sim/foundation/ModuleCall.h"

namespace sim {

// The calls a machine description can ask for, by name.
const std::vector<std::string>& ModulePpiCallNames();

// Makes the calls in order; a stop of the machine (a reset) ends them,
// rethrown, the calls after it recorded as not made.
void RunModulePpiCalls(Foundation& foundation, const std::vector<std::string>& calls, std::vector<ModuleCall>& record);

}  // namespace sim
