/*
 * Lays the policy blocks end to end in one zeroed pool allocation, in catalog order, and hands the
 * caller the finished table. For each block the loop works out the offset from the block before
 * it, writes the header, raises the count and running size, then has the defaults filled in. The
 * count stored in the table is what the next pass reads to find its slot.
 */
#include "policy/PolicyBlockBuilder.h"

#include "platform/FirmwareServices.h"
#include "platform/Unaligned.h"
#include "policy/BlockDefaults.h"
#include "records/PolicyBlockTable.h"

// Size includes the six-byte block header, because the next block starts exactly Size bytes
// further on.
constexpr PolicyBlockCatalogEntry PolicyBlockCatalog[kPolicyBlockCatalogCount] = {
    {0, 2, 101}, {1, 5, 148}, {2, 3, 40}, {3, 2, 140}, {4, 9, 248},
    {5, 9, 272}, {6, 1, 12},  {7, 1, 12}, {8, 1, 20},  {9, 1, 28},
};

namespace {

constexpr UINT32 CatalogBlocksSize() {
  UINT32 Total = 0;
  for (const auto& Entry : PolicyBlockCatalog) {
    Total += Entry.Size;
  }
  return Total;
}
// 284 bytes for the table header plus 1021 for the blocks; a changed catalog size must be matched
// here.
static_assert(kTableHeaderAllocation + CatalogBlocksSize() == 1305, "the table is one 1305-byte allocation");

}  // namespace

EFI_STATUS BuildPolicyBlockTable(PolicyBlockTable** Table) {
  // The zero fill matters: the loop reads the block count and total size before anything has
  // written them.
  UINT8* Bytes = static_cast<UINT8*>(AllocateZeroPool(kTableHeaderAllocation + CatalogBlocksSize()));
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  WriteUnaligned8(Bytes + kTableRevisionOffset, kPolicyTableRevision);

  for (const auto& Entry : PolicyBlockCatalog) {
    const UINT8 Count = ReadUnaligned8(Bytes + kBlockCountOffset);
    if (Count >= kMaxPolicyBlocks) {
      break;
    }
    UINT32 Offset = kFirstBlockOffset;
    if (Count != 0) {
      // Block 0 lies at 280 and is 101 bytes long, so block 1 starts at 381 and block 2 at 381 +
      // 148 = 529.
      const UINT32 Previous = ReadUnaligned32(Bytes + kBlockOffsetsOffset + 4u * (Count - 1u));
      Offset = Previous + ReadUnaligned16(Bytes + Previous + kBlockSizeOffset);
    }
    WriteUnaligned32(Bytes + kBlockOffsetsOffset + 4u * Count, Offset);
    UINT8* Block = Bytes + Offset;
    WriteUnaligned16(Block + kBlockIdOffset, Entry.Id);
    WriteUnaligned16(Block + kBlockRevisionOffset, Entry.Revision);
    WriteUnaligned16(Block + kBlockSizeOffset, Entry.Size);
    WriteUnaligned8(Bytes + kBlockCountOffset, (UINT8)(Count + 1u));
    WriteUnaligned32(Bytes + kBlocksTotalSizeOffset, ReadUnaligned32(Bytes + kBlocksTotalSizeOffset) + Entry.Size);
    FillBlockDefaults(Block, Entry.Id);
  }

  *Table = reinterpret_cast<PolicyBlockTable*>(Bytes);
  return EFI_SUCCESS;
}
