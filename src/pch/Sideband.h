// The PCH units' private registers, pid:offset, through the sideband window
// that the early PCH stage places at 0xFD000000.
#pragma once

#include "platform/PiBase.h"

constexpr UINTN kSidebandWindowBase = 0xFD000000;

constexpr UINTN SidebandAddress(UINT8 Pid, UINT16 Offset) {
  return kSidebandWindowBase | ((UINTN)Pid << 16) | Offset;
}

// EFI_INVALID_PARAMETER, with nothing read, for an offset that is not a
// multiple of 4 or a null Value.
EFI_STATUS SidebandRead32(UINT8 Pid, UINT16 Offset, UINT32* Value);
// Writes the low Width bytes (1, 2 or 4) with one access of that width, then
// reads 0xC7:0x3418 once so that the write has landed before the next access.
// EFI_INVALID_PARAMETER, with no access at all, for an offset not aligned to
// Width or any other width.
EFI_STATUS SidebandWrite(UINT8 Pid, UINT16 Offset, UINT8 Width, UINT32 Value);
// (value AND AndMask) OR OrMask; a failed read writes nothing.
EFI_STATUS SidebandAndThenOr32(UINT8 Pid, UINT16 Offset, UINT32 AndMask, UINT32 OrMask);
