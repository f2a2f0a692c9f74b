// Little-endian accessors for fields that lie at any byte offset.
#pragma once

#include "platform/PiBase.h"

// The volatile access keeps the compiler from dropping or merging this load.
inline UINT8 ReadUnaligned8(const void* Address) { return *static_cast<const volatile UINT8*>(Address); }

// Reading single bytes needs no alignment: 34 12 gives 0x1234.
inline UINT16 ReadUnaligned16(const void* Address) {
  const UINT8* P = static_cast<const UINT8*>(Address);
  return (UINT16)(P[0] | (P[1] << 8));
}

inline UINT32 ReadUnaligned32(const void* Address) {
  const UINT8* P = static_cast<const UINT8*>(Address);
  // Each byte is widened before its shift; as a signed int, a top byte of 0x80 or more would not
  // fit after << 24.
  return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24);
}

inline UINT64 ReadUnaligned64(const void* Address) {
  const UINT8* P = static_cast<const UINT8*>(Address);
  // The low half comes first in memory, the high half 4 bytes on.
  return (UINT64)ReadUnaligned32(P) | ((UINT64)ReadUnaligned32(P + 4) << 32);
}

inline void WriteUnaligned8(void* Address, UINT8 Value) { *static_cast<UINT8*>(Address) = Value; }

inline void WriteUnaligned16(void* Address, UINT16 Value) {
  UINT8* P = static_cast<UINT8*>(Address);
  P[0] = (UINT8)Value;
  P[1] = (UINT8)(Value >> 8);
}

inline void WriteUnaligned32(void* Address, UINT32 Value) {
  UINT8* P = static_cast<UINT8*>(Address);
  P[0] = (UINT8)Value;
  P[1] = (UINT8)(Value >> 8);
  P[2] = (UINT8)(Value >> 16);
  P[3] = (UINT8)(Value >> 24);
}

inline void WriteUnaligned64(void* Address, UINT64 Value) {
  UINT8* P = static_cast<UINT8*>(Address);
  WriteUnaligned32(P, (UINT32)Value);
  WriteUnaligned32(P + 4, (UINT32)(Value >> 32));
}

// Writes Value with the given width (1, 2, 4 or 8 bytes) at Address.
inline void WriteUnalignedN(void* Address, UINT8 Width, UINT64 Value) {
  // Width must not exceed 8, since a shift by 64 is undefined; 0 writes nothing. Width 2 with
  // 0x11223344 stores 44 33 and drops the upper bytes.
  UINT8* P = static_cast<UINT8*>(Address);
  for (UINT8 Index = 0; Index < Width; Index++) {
    P[Index] = (UINT8)(Value >> (8 * Index));
  }
}
