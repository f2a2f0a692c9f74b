/*
 * Applies tables of stores and bit changes to the record, repeating each table for every entry of
 * an area.
 */
#include "policy/PchConfigFields.h"

#include "platform/Unaligned.h"

void ApplyPchStores(UINT8* Record, const UINT8* Stores, UINTN Size, PchEntries Entries) {
  for (UINT8 Entry = 0; Entry < Entries.Count; Entry++) {
    ApplyFieldStores(Record + Entries.Base + Entries.Stride * Entry, Stores, Size);
  }
}

void UpdatePchField(UINT8* Record, UINT16 Offset, UINT32 Clear, UINT32 Set) {
  // Clear acts before Set, so a bit named in both ends up set.
  WriteUnaligned32(Record + Offset, (ReadUnaligned32(Record + Offset) & ~Clear) | Set);
}

void ApplyPchBits(UINT8* Record, const PchBits* Table, UINTN Length, PchEntries Entries) {
  for (UINT8 Entry = 0; Entry < Entries.Count; Entry++) {
    // Entry 2 of the root-port area starts at 0x018 + 2 * 0x64 = 0xE0.
    const UINT16 Base = (UINT16)(Entries.Base + Entries.Stride * Entry);
    for (UINTN Index = 0; Index < Length; Index++) {
      UpdatePchField(Record, (UINT16)(Base + Table[Index].Offset), Table[Index].Clear, Table[Index].Set);
    }
  }
}
