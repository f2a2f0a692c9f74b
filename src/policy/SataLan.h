// The SATA area and the LAN flags of the PCH policy record. The LAN is
// described as enabled only when the hardware shows it can work.
#pragma once

#include "platform/PiBase.h"

void SetSataDefaults(UINT8* Record);
// SataMode and SataFlags bit 0.
void SetSataMode(UINT8* Record);
// The SATA ports, SataFlags2, SataFlags bit 2 and the option entries.
void CompleteSata(UINT8* Record);

// The HSIO lane given to the LAN controller (sideband 0xCF:0x200);
// EFI_UNSUPPORTED when none is.
EFI_STATUS LanLane(UINT8* Lane);
// Probes the power-management controller, the LAN lane and the flash's LAN
// region, and sets LanFlags from the result.
void DecideLan(UINT8* Record);
// The fallback board's LAN clock request.
void SetLanClockRequest(UINT8* Record);
