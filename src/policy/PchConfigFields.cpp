#include "policy/PchConfigFields.h"

#include "platform/Unaligned.h"

void ApplyPchStores(UINT8* Record, const PchStore* Table, UINTN Length, PchEntries Entries) {
  for (UINT8 Entry = 0; Entry < Entries.Count; Entry++) {
    UINT8* Base = Record + Entries.Base + Entries.Stride * Entry;
    for (UINTN Index = 0; Index < Length; Index++) {
      WriteUnalignedN(Base + Table[Index].Offset, Table[Index].Width, Table[Index].Value);
    }
  }
}

void UpdatePchField(UINT8* Record, UINT16 Offset, UINT32 Clear, UINT32 Set) {
  WriteUnaligned32(Record + Offset, (ReadUnaligned32(Record + Offset) & ~Clear) | Set);
}

void ApplyPchBits(UINT8* Record, const PchBits* Table, UINTN Length, PchEntries Entries) {
  for (UINT8 Entry = 0; Entry < Entries.Count; Entry++) {
    const UINT16 Base = (UINT16)(Entries.Base + Entries.Stride * Entry);
    for (UINTN Index = 0; Index < Length; Index++) {
      UpdatePchField(Record, (UINT16)(Base + Table[Index].Offset), Table[Index].Clear, Table[Index].Set);
    }
  }
}
