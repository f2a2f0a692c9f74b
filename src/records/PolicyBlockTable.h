// The PolicyBlockTable published as EarlySiliconPolicy: a header, then
// blocks found by 16-bit id. Blocks follow one another with no gaps, so
// they lie at unaligned offsets: every field goes through Unaligned.h.
#pragma once

#include "platform/PiBase.h"

struct PolicyBlockTable;

// Table header.
constexpr UINT32 kTableRevisionOffset = 16;
constexpr UINT32 kBlockCountOffset = 17;
constexpr UINT32 kBlocksTotalSizeOffset = 20;
constexpr UINT32 kBlockOffsetsOffset = 24;
constexpr UINT32 kMaxPolicyBlocks = 64;
constexpr UINT32 kFirstBlockOffset = 280;
constexpr UINT32 kTableHeaderAllocation = 284;
constexpr UINT8 kPolicyTableRevision = 14;

// Every block opens with this header; its fields follow from offset 6.
constexpr UINT32 kBlockIdOffset = 0;
constexpr UINT32 kBlockRevisionOffset = 2;
constexpr UINT32 kBlockSizeOffset = 4;
constexpr UINT32 kPolicyBlockHeaderSize = 6;

constexpr UINT16 kSystemAgentBlockId = 0;
constexpr UINT16 kPegBlockId = 1;
constexpr UINT16 kGraphicsBlockId = 2;
constexpr UINT16 kMemoryBlockId = 4;
constexpr UINT16 kMemoryInitCallTableBlockId = 5;
constexpr UINT16 kVtdBlockId = 8;
constexpr UINT16 kLastDefaultedBlockId = 8;

// SystemAgentBlock fields that other steps read.
constexpr UINT32 kSystemAgentSpdAddressesOffset = 6;
constexpr UINT32 kSystemAgentMchBarOffset = 16;

// Finds a block by id; EFI_INVALID_PARAMETER for ids of 64 or more, EFI_NOT_FOUND when absent.
EFI_STATUS GetPolicyBlock(PolicyBlockTable* Table, UINT16 Id, void** Block);
