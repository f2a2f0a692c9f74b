// Defaults of the policy blocks, written right after each block's header.
// Most are constants, kept as (offset, width, count, value) rows, applied
// packed (Packed<Table>) by one loop.
#pragma once

#include "platform/PiBase.h"
#include "platform/FieldStores.h"

struct BlockFieldDefault {
  UINT8 Offset;  // from the start of the block, header included
  UINT8 Width;   // bytes: 1, 2 or 4
  UINT8 Count;   // consecutive fields of that width taking the same value (runs: width 1)
  UINT32 Value;
  constexpr UINT8 Repeat() const { return Count; }
};

// Writes one block's defaults; EFI_NOT_FOUND for ids above 8.
EFI_STATUS FillBlockDefaults(void* Block, UINT16 Id);

void FillSystemAgentDefaults(UINT8* Block);
void FillPegDefaults(UINT8* Block);
void FillMemoryBlockDefaults(UINT8* Block);

// Field offsets whose values depend on the processor.
constexpr UINT32 kSaFlagsOffset = 56;
constexpr UINT32 kPegFlagsAOffset = 8;
constexpr UINT32 kMemoryFlagsOffset = 100;
