// A machine description's own memory-training code: instead of the built-in
// driver's SPD reading, a list of call-table services called in order with
// the arguments the description gives, each call recorded.
#pragma once

#include <string>
#include <vector>

#include "sim/foundation/ModuleCall.h"
#include "sim/training/CallTableServices.h"

namespace sim::training {

struct ScriptedCallsRecord {
  std::string failure;  // why nothing could be called; empty when the table was found
  GuestAddr call_table = 0;
  std::vector<ModuleCall> calls;  // every call of the script, those not made with the reason
};

// Makes the calls; a stop of the machine ends the script (rethrown), the
// calls after it recorded as not made.
void RunScriptedCalls(Foundation& foundation, const std::vector<ScriptedCall>& script, ScriptedCallsRecord& record);

}  // namespace sim::training
