// HSIO lane tuning: which analog settings of the lanes the PCH code adjusts,
// from the lane owners and a built-in table keyed by lane, kind and board.
#pragma once

#include "platform/PiBase.h"

// The lane of a root port or SATA port while the function owns it;
// EFI_UNSUPPORTED otherwise.
EFI_STATUS RootPortLane(UINT8 Port, UINT8* Lane);
EFI_STATUS SataPortLane(UINT8 Port, UINT8* Lane);
// Fills the SATA and root-port lane-tuning areas of the record.
void TuneHsioLanes(UINT8* Record, UINT16 BoardId);
