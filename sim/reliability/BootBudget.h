// How long a boot of one machine may legitimately last in virtual time: a
// healthy boot plus, for every fault the machine sets that makes the module
// wait out a polling bound, that bound times how often the module can meet
// it. Boots that pass it are hangs; boots below it are merely slow.
#pragma once

#include <cstdint>

#include "sim/scenario/MachineDescription.h"

namespace sim::reliability {

uint64_t VirtualTimeBudgetNs(const scenario::Scenario& scenario);

}  // namespace sim::reliability
