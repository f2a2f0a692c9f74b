#include "memory/OptionStores.h"

#include "platform/BaseMemory.h"
#include "platform/Unaligned.h"

UINT8 OptionByte(const UINT8* Options, UINT16 Option) { return Options[Option]; }
UINT16 Option16(const UINT8* Options, UINT16 Option) { return ReadUnaligned16(Options + Option); }
UINT32 Option32(const UINT8* Options, UINT16 Option) { return ReadUnaligned32(Options + Option); }

void SetBitGroup(UINT8* Field, UINT8 Shift, UINT8 Count, UINT32 Value) {
  const UINT32 Mask = ((Count >= 32 ? 0u : (1u << Count)) - 1u) << Shift;
  WriteUnaligned32(Field, (ReadUnaligned32(Field) & ~Mask) | ((Value << Shift) & Mask));
}

void ApplyOptionStores(UINT8* Block, const UINT8* Options, const OptionStore* Rows, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const OptionStore& Row = Rows[Index];
    UINT8* Field = Block + Row.Offset;
    switch (Row.Form) {
      case kStore8:
        WriteUnaligned8(Field, OptionByte(Options, Row.Option));
        break;
      case kStore16From8:
        WriteUnaligned16(Field, OptionByte(Options, Row.Option));
        break;
      case kStore16:
        WriteUnaligned16(Field, Option16(Options, Row.Option));
        break;
      case kStore32:
        WriteUnaligned32(Field, Option32(Options, Row.Option));
        break;
      case kStoreRun:
        CopyMem(Field, Options + Row.Option, Row.Param);
        break;
      case kStoreBits:
        SetBitGroup(Field, Row.Param & 0x1F, (UINT8)((Row.Param >> 5) + 1u), OptionByte(Options, Row.Option));
        break;
      default:
        for (UINT8 Bit = 0; Bit <= (Row.Param >> 5); Bit++) {
          SetBitGroup(Field, (UINT8)((Row.Param & 0x1F) + Bit), 1, OptionByte(Options, (UINT16)(Row.Option + Bit)));
        }
        break;
    }
  }
}
