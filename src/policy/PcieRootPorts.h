// The PCI Express part of the PCH policy record: one entry and one pair per
// root port, the general PCI Express fields, the controller pairs, the two
// setup variables and the fallback board's clock requests.
#pragma once

#include "platform/PiBase.h"

inline constexpr EFI_GUID PcieSetupVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};

void SetRootPortDefaults(UINT8* Record, UINT32 Series);
// Applies the built-in general values and reads "PciePwrMgmt" and
// "Quorin_EarlyPcie"; returns the status of the second read.
EFI_STATUS ReadPcieSetupVariables(UINT8* Record);
// The per-port built-in values and the board's clock requests.
void CompleteRootPorts(UINT8* Record, UINT16 BoardId);
