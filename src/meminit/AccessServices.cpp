// Port, memory-mapped and MSR services: one access each, value passed back.
#include "meminit/MemInitServices.h"
#include "platform/HardwareAccess.h"

namespace meminit {

// The leading :: selects the platform accessor; without it the name would resolve to this function
// and recurse. Port is cut to 16 bits, so 0x10070 reaches port 0x70.
UINT8 EFIAPI IoRead8(UINT32 Port) { return ::IoRead8((UINT16)Port); }
UINT16 EFIAPI IoRead16(UINT32 Port) { return ::IoRead16((UINT16)Port); }
UINT32 EFIAPI IoRead32(UINT32 Port) { return ::IoRead32((UINT16)Port); }

UINT8 EFIAPI IoWrite8(UINT32 Port, UINT32 Value) {
  ::IoWrite8((UINT16)Port, (UINT8)Value);
  // The result is the truncated argument, not a read-back from the device: a Value of 0x1234
  // returns 0x34.
  return (UINT8)Value;
}
UINT16 EFIAPI IoWrite16(UINT32 Port, UINT32 Value) {
  ::IoWrite16((UINT16)Port, (UINT16)Value);
  return (UINT16)Value;
}
UINT32 EFIAPI IoWrite32(UINT32 Port, UINT32 Value) {
  ::IoWrite32((UINT16)Port, Value);
  return Value;
}

UINT8 EFIAPI MmioRead8(UINT32 Address) { return ::MmioRead8(Address); }
UINT16 EFIAPI MmioRead16(UINT32 Address) { return ::MmioRead16(Address); }
UINT32 EFIAPI MmioRead32(UINT32 Address) { return ::MmioRead32(Address); }
UINT64 EFIAPI MmioRead64(UINT32 Address) { return ::MmioRead64(Address); }

UINT8 EFIAPI MmioWrite8(UINT32 Address, UINT32 Value) {
  ::MmioWrite8(Address, (UINT8)Value);
  return (UINT8)Value;
}
UINT16 EFIAPI MmioWrite16(UINT32 Address, UINT32 Value) {
  ::MmioWrite16(Address, (UINT16)Value);
  return (UINT16)Value;
}
UINT32 EFIAPI MmioWrite32(UINT32 Address, UINT32 Value) {
  ::MmioWrite32(Address, Value);
  return Value;
}
UINT64 EFIAPI MmioWrite64(UINT32 Address, UINT64 Value) {
  ::MmioWrite64(Address, Value);
  return Value;
}

UINT64 EFIAPI ReadMsr64(UINT32 Index) { return ::ReadMsr64(Index); }
// Replaces all 64 bits, so a caller changing one field must merge it with the result of ReadMsr64
// first.
UINT64 EFIAPI WriteMsr64(UINT32 Index, UINT64 Value) {
  ::WriteMsr64(Index, Value);
  return Value;
}

namespace {
constexpr UINT16 kIoDelayPort = 0x99;
}

// The read matters only for the time its bus cycle takes; the value is dropped.
void EFIAPI IoDelay() { (void)::IoRead8(kIoDelayPort); }

// PWRM base from 0:31:2 register 0x48 (low 16 bits cleared), then bit 26 of PWRM + 0x3C.
void EFIAPI SetPmcConfigBit26(UINT32 PciExpressBase, UINT32 Bit) {
  // 0xFA048 is the configuration offset of that register: 31 * 0x8000 + 2 * 0x1000 + 0x48.
  const UINT32 PwrmBase = ::MmioRead32(PciExpressBase + 0xFA048) & 0xFFFF0000u;
  // Bits other than 26 are carried over from this read. Bit must be 0 or 1: only bit 26 is cleared
  // beforehand, so a 3 would set bit 27 too.
  const UINT32 Value = ::MmioRead32(PwrmBase + 0x3C);
  ::MmioWrite32(PwrmBase + 0x3C, (Value & ~(1u << 26)) | (Bit << 26));
}

}  // namespace meminit
