/*
 * Builds masked register updates from the MMIO primitives and returns the value written, not a
 * read-back. Read and write are separate accesses, so a bit the device changes in between is
 * overwritten with its old state.
 */
#include "platform/HardwareAccess.h"

UINT8 MmioOr8(UINTN Address, UINT8 OrMask) {
  UINT8 Value = (UINT8)(MmioRead8(Address) | OrMask);
  MmioWrite8(Address, Value);
  return Value;
}

UINT8 MmioAnd8(UINTN Address, UINT8 AndMask) {
  UINT8 Value = (UINT8)(MmioRead8(Address) & AndMask);
  MmioWrite8(Address, Value);
  return Value;
}

UINT16 MmioOr16(UINTN Address, UINT16 OrMask) { return MmioAndThenOr16(Address, 0xFFFF, OrMask); }

UINT16 MmioAndThenOr16(UINTN Address, UINT16 AndMask, UINT16 OrMask) {
  UINT16 Value = (UINT16)((MmioRead16(Address) & AndMask) | OrMask);
  MmioWrite16(Address, Value);
  return Value;
}

UINT32 MmioOr32(UINTN Address, UINT32 OrMask) { return MmioAndThenOr32(Address, 0xFFFFFFFF, OrMask); }

// An OR mask of 0 adds nothing, so only bits set in AndMask survive.
UINT32 MmioAnd32(UINTN Address, UINT32 AndMask) { return MmioAndThenOr32(Address, AndMask, 0); }

UINT32 MmioAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrMask) {
  UINT32 Value = (MmioRead32(Address) & AndMask) | OrMask;
  MmioWrite32(Address, Value);
  return Value;
}
