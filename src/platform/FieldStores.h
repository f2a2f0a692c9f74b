// Tables of constant field stores, written as readable rows and packed at
// compile time into a byte stream that one loop applies. A packed row is a
// 16-bit head (offset in bits 0-12, form in bits 13-15), for a run its
// length byte, then as many low bytes of the value as the form keeps; most
// values are small or zero, so most rows take three bytes instead of seven.
#pragma once

#include "platform/PiBase.h"

enum FieldStoreForm : UINT8 {
  kStoreByte,        // 1-byte field, 1 value byte
  kStoreWord,        // 2-byte field, 2 value bytes
  kStoreDword,       // 4-byte field, 4 value bytes
  kStoreDwordFrom1,  // 4-byte field, 1 value byte
  kStoreDwordFrom2,  // 4-byte field, 2 value bytes
  kStoreDwordZero,   // 4-byte field of 0, no value byte
  kStoreByteRun,     // a run of equal bytes: length byte, 1 value byte
  kStoreWordFrom1,   // 2-byte field, 1 value byte
};
// Field width in bits 0-3, value bytes kept in bits 4-7, by form.
constexpr UINT8 kFieldStoreForms[8] = {0x11, 0x22, 0x44, 0x14, 0x24, 0x04, 0x11, 0x12};
constexpr UINT16 kFieldStoreMaxOffset = 0x1FFF;

// Not defined: a row the packed form cannot hold (an offset past 13 bits, a
// value wider than its field, a run of fields wider than a byte) fails to compile.
UINT8 FieldStoreOutOfRange();

template <class Row>
constexpr UINT8 FieldStoreFormOf(const Row& R) {
  if (R.Offset > kFieldStoreMaxOffset) {
    return FieldStoreOutOfRange();
  }
  if (R.Repeat() != 1) {
    return R.Width == 1 && R.Repeat() != 0 && R.Value <= 0xFF ? kStoreByteRun : FieldStoreOutOfRange();
  }
  switch (R.Width) {
    case 1:
      return R.Value <= 0xFF ? kStoreByte : FieldStoreOutOfRange();
    case 2:
      return R.Value <= 0xFF ? kStoreWordFrom1 : R.Value <= 0xFFFF ? kStoreWord : FieldStoreOutOfRange();
    case 4:
      return R.Value == 0 ? kStoreDwordZero
             : R.Value <= 0xFF ? kStoreDwordFrom1
             : R.Value <= 0xFFFF ? kStoreDwordFrom2
                                 : kStoreDword;
    default:
      return FieldStoreOutOfRange();
  }
}

template <class Row>
constexpr UINTN FieldStorePackedSize(const Row& R) {
  const UINT8 Form = FieldStoreFormOf(R);
  return 2u + (Form == kStoreByteRun ? 1u : 0u) + (kFieldStoreForms[Form] >> 4);
}

template <UINTN Size>
struct PackedFieldStores {
  UINT8 Bytes[Size];
};

template <const auto& Rows>
constexpr UINTN PackedSizeOf() {
  UINTN Size = 0;
  for (const auto& R : Rows) {
    Size += FieldStorePackedSize(R);
  }
  return Size;
}

template <const auto& Rows>
constexpr PackedFieldStores<PackedSizeOf<Rows>()> PackFieldStores() {
  PackedFieldStores<PackedSizeOf<Rows>()> Packed{};
  UINTN At = 0;
  for (const auto& R : Rows) {
    const UINT8 Form = FieldStoreFormOf(R);
    const UINT16 Head = (UINT16)(R.Offset | (Form << 13));
    Packed.Bytes[At++] = (UINT8)Head;
    Packed.Bytes[At++] = (UINT8)(Head >> 8);
    if (Form == kStoreByteRun) {
      Packed.Bytes[At++] = R.Repeat();
    }
    for (UINT32 Index = 0; Index < (UINT32)(kFieldStoreForms[Form] >> 4); Index++) {
      Packed.Bytes[At++] = (UINT8)(R.Value >> (8 * Index));
    }
  }
  return Packed;
}

// The packed stream of a constant table of rows (each with Offset, Width,
// Value and Repeat()); only the stream goes into the image.
template <const auto& Rows>
constexpr auto Packed = PackFieldStores<Rows>();

// Applies a packed stream to the record at Base.
void ApplyFieldStores(UINT8* Base, const UINT8* Stores, UINTN Size);

template <UINTN Size>
inline void ApplyFieldStores(UINT8* Base, const PackedFieldStores<Size>& Stores) {
  ApplyFieldStores(Base, Stores.Bytes, Size);
}
