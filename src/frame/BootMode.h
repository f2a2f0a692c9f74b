// The boot-mode decision: the incoming mode, overridden by the wake state
// and the power-loss flags, refined by priority with a pending capsule and
// the fast-boot test, then announced with the boot-mode PPIs.
#pragma once

#include "platform/PiPeiServices.h"

constexpr UINTN kBootModePriorityCount = 12;
// A lower index is a higher priority. Every mode listed fits in a byte.
extern const UINT8 BootModePriority[kBootModePriorityCount];

inline constexpr EFI_GUID NonS3BootPpiGuid = {
    0x667EF084, 0x74EF, 0x4707, {0x90, 0xB3, 0x75, 0x14, 0x59, 0x20, 0xB3, 0x9C}};
inline constexpr EFI_GUID BootStateVariableGuid = {
    0x60B5E939, 0x0FCF, 0x4227, {0xBA, 0x83, 0x6B, 0xBE, 0xD4, 0x5B, 0xC0, 0xE3}};

extern const EFI_PEI_PPI_DESCRIPTOR MasterBootModePpiDescriptor;
extern const EFI_PEI_PPI_DESCRIPTOR NonS3BootPpiDescriptor;

EFI_STATUS DetermineBootMode();
EFI_STATUS FinishBootMode(PEI_SERVICES_PTR PeiServices);
// True when a valid wake is pending; SleepType gets PM1 control AND 0x1C00.
// A wake with a power-loss flag set is discarded (status and sleep type cleared).
bool GetWakeSleepType(UINT32* SleepType);
bool IsFastBootAllowed();
// Mode becomes NewMode when NewMode has the higher priority; EFI_NOT_FOUND
// (Mode unchanged) when either is absent from the table.
EFI_STATUS UpdateBootModeByPriority(EFI_BOOT_MODE* Mode, EFI_BOOT_MODE NewMode);
