// Memory helpers. The compiler lowers these to memcpy/memset, which the
// firmware build provides itself (platform/ia32) and the host build takes from libc.
#pragma once

#include "platform/PiBase.h"

inline void CopyMem(void* Destination, const void* Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}

inline void SetMem(void* Buffer, UINTN Length, UINT8 Value) { __builtin_memset(Buffer, Value, Length); }

inline void ZeroMem(void* Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }

inline bool CompareMemEqual(const void* A, const void* B, UINTN Length) {
  const UINT8* Pa = static_cast<const UINT8*>(A);
  const UINT8* Pb = static_cast<const UINT8*>(B);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Pa[Index] != Pb[Index]) {
      return false;
    }
  }
  return true;
}

inline bool CompareGuid(const EFI_GUID* A, const EFI_GUID* B) { return CompareMemEqual(A, B, sizeof(EFI_GUID)); }
