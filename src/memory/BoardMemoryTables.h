// How each board routes its memory buses: SPD addresses, DQ and DQS maps,
// Rcomp resistors and targets, and a few board values, picked by BoardId.
#pragma once

#include "platform/PiBase.h"

struct MemoryConfigBlocks;

extern const UINT8 DqByteMapB[24];
extern const UINT8 DqByteMapC[24];
extern const UINT8 DqByteMapD[24];
extern const UINT8 DqsMapB[16];
extern const UINT8 DqsMapC[16];
extern const UINT8 DqsMapD[16];
extern const UINT8 DqsMapE[16];
extern const UINT8 DqsMapF[16];
extern const UINT8 DqsMapG[16];
extern const UINT16 RcompResistorsB[3];
extern const UINT16 RcompResistorsC[3];
extern const UINT16 RcompResistorsD[3];
extern const UINT16 RcompTargetsB[5];
extern const UINT16 RcompTargetsC[5];

constexpr UINT32 kSpdAddressesPaired = 0xA0A2A0A2;
constexpr UINT32 kSpdAddressesDefault = 0xA6A4A2A0;

// BoardClass, offset 70, MemoryFlags bits 3 and 26, SpdAddresses, MemoryBlock
// offset 198 and the call table's DQ, DQS and Rcomp buffers.
void ApplyBoardMemorySelections(const MemoryConfigBlocks* Blocks, UINT16 BoardId);
// PegBlock offsets 108 and 120, then bit 0 of offset 116 cleared.
void ApplyBoardPegValues(UINT8* PegBlock, const UINT8* Options, UINT16 BoardId);
