// The SMBus transaction behind the training code's SMBus and SPD services.
#pragma once

#include "platform/PiBase.h"

constexpr UINT8 kSmbusByteData = 0x08;
constexpr UINT8 kSmbusWordData = 0x0C;
// A byte or word transaction takes well under a millisecond; the bus's own
// clock-low timeout is 35 ms. Past this the controller is taken as hung.
constexpr UINT32 kSmbusDoneTimeoutUs = 100000;

// One byte-data or word-data transaction at SmbusAddress (bits 0-7 slave
// address byte, 8-15 command, 22 PEC). Status, when not null, receives the
// outcome; the result is host data 1:0, or Data when nothing was transferred.
UINT16 SmbusExecute(UINT8 Protocol, UINT32 SmbusAddress, UINT16 Data, EFI_STATUS* Status);
