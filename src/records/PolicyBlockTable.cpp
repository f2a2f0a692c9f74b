/*
 * Looks a block up by walking the table's offset array and comparing the id in each block's
 * header. The result points into the table itself, so a caller that writes through it changes the
 * policy.
 */
#include "records/PolicyBlockTable.h"

#include "platform/Unaligned.h"

EFI_STATUS GetPolicyBlock(PolicyBlockTable* Table, UINT16 Id, void** Block) {
  if (Id >= kMaxPolicyBlocks) {
    return EFI_INVALID_PARAMETER;
  }
  if (Table == nullptr || Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8* Bytes = reinterpret_cast<UINT8*>(Table);
  UINT32 Count = ReadUnaligned8(Bytes + kBlockCountOffset);
  // A damaged count must not walk past the offset array.
  if (Count > kMaxPolicyBlocks) {
    Count = kMaxPolicyBlocks;
  }
  // If two blocks had the same id, the first in table order would be returned.
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT8* Candidate = Bytes + ReadUnaligned32(Bytes + kBlockOffsetsOffset + 4u * Index);
    if (ReadUnaligned16(Candidate + kBlockIdOffset) == Id) {
      *Block = Candidate;
      return EFI_SUCCESS;
    }
  }
  // The caller's pointer is not written on this path or on the parameter errors.
  return EFI_NOT_FOUND;
}
