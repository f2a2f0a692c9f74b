// Builds the PolicyBlockTable: the blocks it holds, in order, each with its
// header and defaults.
#pragma once

#include "platform/PiBase.h"

struct PolicyBlockTable;

struct PolicyBlockCatalogEntry {
  UINT16 Id;
  UINT16 Revision;
  UINT16 Size;
};
constexpr UINT32 kPolicyBlockCatalogCount = 10;
extern const PolicyBlockCatalogEntry PolicyBlockCatalog[kPolicyBlockCatalogCount];

// Allocates the table and gives every block its header and defaults;
// EFI_OUT_OF_RESOURCES with nothing stored.
EFI_STATUS BuildPolicyBlockTable(PolicyBlockTable** Table);
