// The graphics, VT-d, PEG, system-agent, block 7 and block 9 settings made
// with the memory configuration.
#pragma once

#include "platform/PiBase.h"

struct MemoryConfigBlocks;
struct MemoryConfigContext;

inline constexpr EFI_GUID SetupTechnologiesGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};

constexpr UINT32 kVtdBaseA = 0xFED90000;
constexpr UINT32 kVtdBaseB = 0xFED91000;

// SystemAgentBlock offset 68 from option +269.
UINT16 SystemAgentOffset68(UINT8 Option269);

// GraphicsBlock, VtdBlock and PegBlock, before the board PEG values.
void ApplyGraphicsVtdPegOptions(const MemoryConfigBlocks* Blocks, const MemoryConfigContext* Context);
// SystemAgentBlock offset 68, block 9, block 7 and SaFlags, after the MemoryBlock options.
void ApplyLateSystemAgentOptions(const MemoryConfigBlocks* Blocks, const MemoryConfigContext* Context);
