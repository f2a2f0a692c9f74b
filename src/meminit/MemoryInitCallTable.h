// Policy block 5: the memory-training code's route to platform services and
// board memory data. The training code reads it by offset; it lies unaligned
// in the policy-block table.
#pragma once

#include "platform/PiBase.h"

constexpr UINT32 kMemInitServiceSlotsOffset = 8;
constexpr UINT32 kMemInitServiceCount = 44;
constexpr UINT32 kTrainingEventHandlerOffset = 220;
constexpr UINT32 kSpdImageBufferOffset = 224;
constexpr UINT32 kDqByteMapOffset = 228;
constexpr UINT32 kDqsMapOffset = 232;
constexpr UINT32 kRcompValuesOffset = 236;
constexpr UINT32 kPlatformMemoryBytesOffset = 240;
constexpr UINT32 kMemoryInitFlagsOffset = 264;
constexpr UINT32 kMemInitSettingOffset = 268;

constexpr UINT32 kSpdImageBufferSize = 2048;
constexpr UINT32 kSpdImageCopyOffset = 1024;
constexpr UINT32 kDqByteMapSize = 24;
constexpr UINT32 kDqsMapSize = 16;
constexpr UINT32 kRcompValuesSize = 16;
constexpr UINT32 kRcompResistorsSize = 6;
constexpr UINT32 kRcompTargetsSize = 10;
constexpr UINT32 kBuiltInSpdImageSize = 128;

constexpr UINT64 kDefaultPlatformMemoryBytes = 0x13000000;
constexpr UINT8 kMemInitSettingValue = 3;

// Default board memory data (other boards' sets belong to the memory configuration).
extern const UINT8 DqByteMapA[kDqByteMapSize];
extern const UINT8 DqsMapA[kDqsMapSize];
extern const UINT16 RcompResistorsA[3];
extern const UINT16 RcompTargetsA[5];
extern const UINT8 BuiltInSpdImage[kBuiltInSpdImageSize];

// Fills block 5: four zero-filled buffers, the 44 service addresses, the
// defaults. EFI_OUT_OF_RESOURCES at the first buffer that cannot be
// allocated; no slot is filled then.
EFI_STATUS BuildMemoryInitCallTable(void* Block);
