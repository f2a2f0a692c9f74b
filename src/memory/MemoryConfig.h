#pragma once

#include "platform/PiBase.h"

struct PolicyBlockTable;

// Fills the memory configuration into the policy-block table; always EFI_SUCCESS.
EFI_STATUS MemoryConfigStep(PolicyBlockTable* Table);
