/*
 * Reaches the registers of PCH units through the memory-mapped sideband window, where pid and
 * offset form the address. Reads go straight through; each write is followed by a read-back, and
 * the read-modify-write helper is built from both.
 */
#include "pch/Sideband.h"

#include "platform/HardwareAccess.h"

namespace {

constexpr UINT8 kReadBackPid = 0xC7;
constexpr UINT16 kReadBackOffset = 0x3418;

}  // namespace

EFI_STATUS SidebandRead32(UINT8 Pid, UINT16 Offset, UINT32* Value) {
  if ((Offset & 3) != 0 || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = MmioRead32(SidebandAddress(Pid, Offset));
  return EFI_SUCCESS;
}

EFI_STATUS SidebandWrite(UINT8 Pid, UINT16 Offset, UINT8 Width, UINT32 Value) {
  // Width is checked first, so Width - 1 masks the offset bits that must be clear: 0x2236 is
  // refused for width 4 and accepted for width 2.
  if ((Width != 1 && Width != 2 && Width != 4) || (Offset & (Width - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Address = SidebandAddress(Pid, Offset);
  if (Width == 1) {
    MmioWrite8(Address, (UINT8)Value);
  } else if (Width == 2) {
    MmioWrite16(Address, (UINT16)Value);
  } else {
    MmioWrite32(Address, Value);
  }
  MmioRead32(SidebandAddress(kReadBackPid, kReadBackOffset));
  return EFI_SUCCESS;
}

EFI_STATUS SidebandAndThenOr32(UINT8 Pid, UINT16 Offset, UINT32 AndMask, UINT32 OrMask) {
  UINT32 Value = 0;
  const EFI_STATUS Status = SidebandRead32(Pid, Offset, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A bit set in OrMask ends up set whatever AndMask says.
  return SidebandWrite(Pid, Offset, 4, (Value & AndMask) | OrMask);
}
