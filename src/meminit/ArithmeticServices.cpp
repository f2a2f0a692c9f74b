// Address arithmetic, 64-bit arithmetic and memory fills and copies.
#include "meminit/MemInitServices.h"

namespace meminit {

UINT32 EFIAPI PciCf8Address(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return 0x80000000u | (UINT32)(UINT8)Bus << 16 | ((UINT8)Device & 0x1Fu) << 11 | ((UINT8)Function & 7u) << 8 |
         (UINT8)Register;
}

// Device and function are deliberately not masked: they carry into the next field.
UINT32 EFIAPI PciExpressOffset(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return (((UINT32)(UINT8)Bus * 32u + (UINT8)Device) * 8u + (UINT8)Function) * 4096u + (UINT8)Register;
}

UINT64 EFIAPI ShiftLeft64(UINT64 Value, UINT32 Count) { return Value << (Count & 63u); }

UINT64 EFIAPI ShiftRight64(UINT64 Value, UINT32 Count) { return Value >> (Count & 63u); }

UINT64 EFIAPI Multiply64By32(UINT64 Value, UINT32 Multiplier) { return Value * Multiplier; }

// A zero divisor would fault the processor: it yields quotient 0 and the
// dividend as remainder, which keeps dividend = quotient * divisor + remainder.
UINT64 EFIAPI Divide64By64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder) {
  UINT64 Quotient = 0;
  if (Divisor != 0) {
    Quotient = Dividend / Divisor;
  }
  if (Remainder != nullptr) {
    *Remainder = Dividend - Quotient * Divisor;
  }
  return Quotient;
}

void* EFIAPI CopyBytes(void* Destination, const void* Source, UINT32 Length) {
  UINT8* To = static_cast<UINT8*>(Destination);
  const UINT8* From = static_cast<const UINT8*>(Source);
  if (Length == 0 || To == From) {
    return Destination;
  }
  if (From < To && From + (Length - 1) >= To) {
    // The source's tail overlaps the destination: copy from the last byte down.
    for (UINT32 Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
    return Destination;
  }
  UINT32 Index = 0;
  for (; Length - Index >= 4; Index += 4) {
    UINT32 Unit;
    __builtin_memcpy(&Unit, From + Index, 4);
    __builtin_memcpy(To + Index, &Unit, 4);
  }
  for (; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

void* EFIAPI FillBytes(void* Buffer, UINT32 Length, UINT32 Value) {
  UINT8* Bytes = static_cast<UINT8*>(Buffer);
  for (UINT32 Index = 0; Index < Length; Index++) {
    Bytes[Index] = (UINT8)Value;
  }
  return Buffer;
}

void* EFIAPI FillWords16(void* Buffer, UINT32 Count, UINT32 Value) {
  UINT8* Bytes = static_cast<UINT8*>(Buffer);
  const UINT16 Unit = (UINT16)Value;
  const UINT32 Pair = (UINT32)Unit | (UINT32)Unit << 16;
  for (UINT32 Index = 0; Index < Count / 2; Index++) {
    __builtin_memcpy(Bytes + 4u * Index, &Pair, 4);
  }
  if ((Count & 1u) != 0) {
    __builtin_memcpy(Bytes + 4u * (Count / 2), &Unit, 2);
  }
  return Buffer;
}

void* EFIAPI FillWords32(void* Buffer, UINT32 Count, UINT32 Value) {
  UINT8* Bytes = static_cast<UINT8*>(Buffer);
  for (UINT32 Index = 0; Index < Count; Index++) {
    __builtin_memcpy(Bytes + 4u * Index, &Value, 4);
  }
  return Buffer;
}

}  // namespace meminit
