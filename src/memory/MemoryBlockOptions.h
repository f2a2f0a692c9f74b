// The MemoryBlock settings taken from the setup options, with the custom
// memory settings, the message level and the reference clock.
#pragma once

#include "platform/PiBase.h"

struct MemoryConfigContext;

// MemoryBlock offset 64: the level the training code's messages are shown at.
UINT8 MessageLevel(UINT32 MessageMask);
// MemoryBlock offset 96, in Hz: option +73 x 10 kHz, held to 100-340 MHz, rounded up to whole MHz.
UINT32 ReferenceClock(UINT32 Option73);

// The early copies and offset 12 (before the board PEG values are written).
void ApplyMemoryBlockOptions(UINT8* MemoryBlock, MemoryConfigContext* Context);
