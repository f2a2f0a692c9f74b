/*
 * Unpacks a stream of constant field stores row by row into the caller's record. The stream has no
 * end mark, so Size alone stops the loop.
 */
#include "platform/FieldStores.h"

#include "platform/Unaligned.h"

void ApplyFieldStores(UINT8* Base, const UINT8* Stores, UINTN Size) {
  const UINT8* At = Stores;
  const UINT8* End = Stores + Size;
  while (At < End) {
    const UINT32 Head = ReadUnaligned16(At);
    At += 2;
    // Head 0xA010 is form 5 at offset 0x10: width 4, no value bytes, so four zero bytes are
    // written.
    const UINT32 Form = Head >> 13;
    const UINT8 Width = kFieldStoreForms[Form] & 0xF;
    const UINT32 Repeat = Form == kStoreByteRun ? *At++ : 1u;
    UINT32 Value = 0;
    for (UINT32 Index = 0; Index < (UINT32)(kFieldStoreForms[Form] >> 4); Index++) {
      Value |= (UINT32)*At++ << (8 * Index);
    }
    UINT8* Field = Base + (Head & kFieldStoreMaxOffset);
    for (UINT32 Index = 0; Index < Repeat; Index++, Field += Width) {
      WriteUnalignedN(Field, Width, Value);
    }
  }
}
