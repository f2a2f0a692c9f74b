// Setup options copied into policy blocks, described as constant rows
// (source option, form, destination offset) applied by one routine: the
// table is the documentation of where each option goes.
#pragma once

#include "platform/PiBase.h"

// How a row moves its option into the block.
enum OptionForm : UINT8 {
  kStore8 = 0,        // byte to byte
  kStore16From8 = 1,  // byte zero-extended to a 16-bit field
  kStore16 = 2,       // 16-bit option to a 16-bit field
  kStore32 = 3,       // 32-bit option to a 32-bit field
  kStoreRun = 4,      // Param bytes copied one for one
  kStoreBits = 5,     // low bits of the option byte into a bit group of the 32-bit word
  kStoreBitEach = 6,  // bit Shift+i of the 32-bit word from bit 0 of option Option+i
};

// Four bytes a row: the tables hold a hundred of them.
struct OptionStore {
  UINT32 Option : 9;  // byte offset in the option record
  UINT32 Offset : 8;  // destination offset from the start of the block
  UINT32 Form : 3;
  UINT32 Param : 8;   // kStoreRun: byte count; kStoreBits, kStoreBitEach: BitGroup(shift, count of 1-8)
};
static_assert(sizeof(OptionStore) == 4, "OptionStore is 4 bytes");

// Not defined: a row with a group of 0 or more than 8 bits, a shift beyond
// 31 or an option past the field's 9 bits fails to compile.
UINT8 BitGroupOutOfRange();
UINT16 OptionOutOfRange();
constexpr UINT8 BitGroup(UINT8 Shift, UINT8 Count) {
  return Count >= 1 && Count <= 8 && Shift < 32 ? (UINT8)(Shift | ((Count - 1u) << 5)) : BitGroupOutOfRange();
}
constexpr UINT16 OptionIndex(UINT16 Option) { return Option < 512 ? Option : OptionOutOfRange(); }
constexpr OptionStore Bit(UINT16 Option, UINT8 Offset, UINT8 Shift) {
  return {OptionIndex(Option), Offset, kStoreBits, BitGroup(Shift, 1)};
}
constexpr OptionStore Bits(UINT16 Option, UINT8 Offset, UINT8 Shift, UINT8 Count) {
  return {OptionIndex(Option), Offset, kStoreBits, BitGroup(Shift, Count)};
}
constexpr OptionStore BitEach(UINT16 FirstOption, UINT8 Offset, UINT8 FirstBit, UINT8 Count) {
  return {OptionIndex(FirstOption), Offset, kStoreBitEach, BitGroup(FirstBit, Count)};
}

UINT8 OptionByte(const UINT8* Options, UINT16 Option);
UINT16 Option16(const UINT8* Options, UINT16 Option);
UINT32 Option32(const UINT8* Options, UINT16 Option);

// Sets bits Shift..Shift+Count-1 of the 32-bit word at Field from the low bits of Value.
void SetBitGroup(UINT8* Field, UINT8 Shift, UINT8 Count, UINT32 Value);

// Without Options (null) every row stores its field's zero value.
void ApplyOptionStores(UINT8* Block, const UINT8* Options, const OptionStore* Rows, UINTN Count);

template <UINTN N>
inline void ApplyOptionStores(UINT8* Block, const UINT8* Options, const OptionStore (&Rows)[N]) {
  ApplyOptionStores(Block, Options, Rows, N);
}
