// The PCH policy record's areas and the loops that fill them. Each area is
// described by constant tables of stores and bit changes in the file that
// owns it; these few loops apply them.
#pragma once

#include "platform/PiBase.h"
#include "platform/FieldStores.h"

constexpr UINT32 kPchConfigSize = 0x1428;  // 5160

// Offsets of the areas, from the start of the record.
constexpr UINT16 kRootPortConfigBase = 0x018;
constexpr UINT16 kRootPortConfigSize = 0x64;
constexpr UINT16 kRootPortPairBase = 0x7E8;
constexpr UINT16 kRootPortPairSize = 4;
constexpr UINT16 kSataPortBase = 0x858;
constexpr UINT16 kSataPortSize = 8;
constexpr UINT16 kUsbArea = 0x8D0;
constexpr UINT16 kLanFlags = 0xABC;
constexpr UINT16 kPciePowerFlags = 0xB9C;
constexpr UINT16 kSataLaneTuningBase = 0xD6C;
constexpr UINT16 kSataLaneTuningSize = 0x2C;
constexpr UINT16 kRootPortLaneTuningBase = 0xEEC;
constexpr UINT16 kRootPortLaneTuningSize = 0x40;

// Room in each per-port area: the largest series' count.
constexpr UINT8 kRootPortSlots = 20;
constexpr UINT8 kSataPortSlots = 8;
constexpr UINT8 kUsb2PortSlots = 16;
constexpr UINT8 kUsb3PortSlots = 10;

// The fallback board, the only one with clock-request assignments and its own USB map.
constexpr UINT16 kFallbackBoardId = 0x42;

#pragma pack(push, 1)
// Stores Width (1, 2 or 4) bytes of Value at Offset; tables of them are
// applied packed (Packed<Table>).
struct PchStore {
  UINT16 Offset;
  UINT8 Width;
  UINT32 Value;
  constexpr UINT8 Repeat() const { return 1; }
};
// Clears, then sets, bits of the 32-bit field at Offset.
struct PchBits {
  UINT16 Offset;
  UINT32 Clear;
  UINT32 Set;
};
#pragma pack(pop)

// A repeated area: Count entries, the first at Base, Stride bytes apart.
// Table offsets are then counted from the start of each entry.
struct PchEntries {
  UINT16 Base;
  UINT16 Stride;
  UINT8 Count;
};
constexpr PchEntries kWholeRecord = {0, 0, 1};

void ApplyPchStores(UINT8* Record, const UINT8* Stores, UINTN Size, PchEntries Entries);
template <UINTN Size>
inline void ApplyPchStores(UINT8* Record, const PackedFieldStores<Size>& Stores, PchEntries Entries = kWholeRecord) {
  ApplyPchStores(Record, Stores.Bytes, Size, Entries);
}
void ApplyPchBits(UINT8* Record, const PchBits* Table, UINTN Length, PchEntries Entries = kWholeRecord);
// Read-modify-write of one 32-bit field.
void UpdatePchField(UINT8* Record, UINT16 Offset, UINT32 Clear, UINT32 Set);

template <class T, UINTN N>
constexpr UINTN CountOf(const T (&)[N]) {
  return N;
}
