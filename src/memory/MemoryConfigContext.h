// What the memory configuration step hands its parts: the options it works
// from, the processor and guard it found, the blocks it writes and their fields.
#pragma once

#include "platform/PiBase.h"

struct SettingsGuardPpi;

// The option values the step works from. The module passes its built-in
// ones; tests pass records of their own.
struct MemoryOptionSet {
  const UINT8* Setup;  // kBuiltInSetupDefaultsSize bytes
  UINT8 Block9Enable;  // also gates MemoryBlock offset 12
  UINT32 MessageMask;
};

constexpr UINT8 kBuiltInBlock9Enable = 0;
constexpr UINT32 kBuiltInMessageMask = 0x80080006;

// What the step hands the option steps: the processor, the options and the guard.
struct MemoryConfigContext {
  const MemoryOptionSet* Options;
  UINT32 Signature;
  UINT32 Stepping;
  const SettingsGuardPpi* Guard;  // null when absent
  UINT8 GuardAnswer;              // member 1's answer, 0 without the PPI
};

// The blocks the step writes, in the table.
struct MemoryConfigBlocks {
  UINT8* SystemAgent;
  UINT8* Peg;
  UINT8* Graphics;
  UINT8* Memory;
  UINT8* CallTable;
  UINT8* Block7;
  UINT8* Vtd;
  UINT8* Block9;
};

// SystemAgentBlock fields this step writes.
constexpr UINT32 kSaSavedTrainingDataOffset = 12;
constexpr UINT32 kSaRegionSizeOffset = 36;
constexpr UINT32 kSaRegion44Offset = 44;
constexpr UINT32 kSaBoardClassOffset = 48;
constexpr UINT32 kSaFlagsFieldOffset = 56;
constexpr UINT32 kSaOffset68 = 68;
constexpr UINT32 kSaOffset70 = 70;
constexpr UINT32 kSaS3Value0Offset = 72;
constexpr UINT32 kSaS3Value2Offset = 80;
constexpr UINT32 kSaS3Value1LowOffset = 88;
// PegBlock.
constexpr UINT32 kPegSavedDataOffset = 104;
constexpr UINT32 kPegBoardValueOffset = 108;
constexpr UINT32 kPegOffset116 = 116;
constexpr UINT32 kPegBoardOptionOffset = 120;
// MemoryBlock.
constexpr UINT32 kMemoryFlagsFieldOffset = 100;
constexpr UINT32 kMemoryOffset196 = 196;
constexpr UINT32 kMemoryBoardOffset198 = 198;
