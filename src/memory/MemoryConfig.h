// The memory configuration step: saved training data, the board's memory
// tables, built-in options and a few setup variables, written into the
// blocks of the policy-block table before it is published.
#pragma once

#include "memory/MemoryConfigContext.h"
#include "platform/PiBase.h"

struct PolicyBlockTable;

// One byte: 1 when integrated graphics answers at 0:2:0.
inline constexpr EFI_GUID GraphicsPresentHobGuid = {
    0x714B6EE4, 0x16CC, 0x454E, {0x8D, 0x98, 0x1A, 0x74, 0x6D, 0x3F, 0x60, 0x09}};

// Fills the memory configuration into the policy-block table; always EFI_SUCCESS.
EFI_STATUS MemoryConfigStep(PolicyBlockTable* Table);
EFI_STATUS MemoryConfigStepWithOptions(PolicyBlockTable* Table, const MemoryOptionSet* Options);
