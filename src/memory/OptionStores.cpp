/*
 * Moves setup option bytes into policy-block fields by interpreting constant rows. A row either
 * copies bytes, padding the field with zeros, or merges bits into a 32-bit word through
 * SetBitGroup, which leaves the neighbouring bits alone.
 */
#include "memory/OptionStores.h"

#include "platform/BaseMemory.h"
#include "platform/Unaligned.h"

UINT8 OptionByte(const UINT8* Options, UINT16 Option) { return Options[Option]; }
UINT16 Option16(const UINT8* Options, UINT16 Option) { return ReadUnaligned16(Options + Option); }
UINT32 Option32(const UINT8* Options, UINT16 Option) { return ReadUnaligned32(Options + Option); }

void SetBitGroup(UINT8* Field, UINT8 Shift, UINT8 Count, UINT32 Value) {
  // A shift by 32 is undefined in C++, so a full-width group starts from 0, and 0 - 1 gives the
  // all-ones mask. Excess value bits are dropped: shift 8, count 2, value 7 stores 0x300.
  const UINT32 Mask = ((Count >= 32 ? 0u : (1u << Count)) - 1u) << Shift;
  WriteUnaligned32(Field, (ReadUnaligned32(Field) & ~Mask) | ((Value << Shift) & Mask));
}

void ApplyOptionStores(UINT8* Block, const UINT8* Options, const OptionStore* Rows, UINTN Count) {
  // Bytes copied from the option (high nibble) and field width (low nibble), by form.
  constexpr UINT8 kByteForms[] = {0x11, 0x12, 0x22, 0x44};
  for (UINTN Index = 0; Index < Count; Index++) {
    const OptionStore& Row = Rows[Index];
    UINT8* Field = Block + Row.Offset;
    if (Row.Form <= kStoreRun) {
      const UINT32 Width = Row.Form == kStoreRun ? Row.Param : kByteForms[Row.Form] & 0xF;
      UINT32 Copied = 0;
      if (Options != nullptr) {
        Copied = Row.Form == kStoreRun ? Row.Param : kByteForms[Row.Form] >> 4;
        CopyMem(Field, Options + Row.Option, Copied);
      }
      // Form 0x12 copies one byte and clears the second; with no options Copied is 0 and the whole
      // field is cleared.
      ZeroMem(Field + Copied, Width - Copied);
    } else {
      // A group of bits from one option byte, or one bit from each of several.
      const bool Each = Row.Form == kStoreBitEach;
      // Param packs count - 1 above a 5-bit shift: 0x27 is shift 7, count 2.
      const UINT8 Bits = (UINT8)((Row.Param >> 5) + 1u);
      for (UINT8 Group = 0; Group < (Each ? Bits : 1); Group++) {
        const UINT8 Value = Options != nullptr ? Options[Row.Option + Group] : 0;
        SetBitGroup(Field, (UINT8)((Row.Param & 0x1F) + Group), Each ? 1 : Bits, Value);
      }
    }
  }
}
