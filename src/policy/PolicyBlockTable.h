#pragma once

#include "platform/PiBase.h"

struct PolicyBlockTable;

constexpr UINT16 kSystemAgentBlockId = 0;
constexpr UINT32 kSystemAgentMchBarOffset = 16;

// Finds a block by id; EFI_INVALID_PARAMETER for ids of 64 or more, EFI_NOT_FOUND when absent.
EFI_STATUS GetPolicyBlock(PolicyBlockTable* Table, UINT16 Id, void** Block);
