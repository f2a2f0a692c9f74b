#include "policy/BlockDefaults.h"

#include "meminit/MemoryInitCallTable.h"
#include "platform/Unaligned.h"
#include "records/PolicyBlockTable.h"

namespace {

// GraphicsFlags is the byte at offset 10 set to 1, then the 32-bit field at 8
// cleared by 0x0400FCC0 and set by 0x1300033F: 0x1301033F.
constexpr BlockFieldDefault kGraphicsDefaults[] = {
    {8, 4, 1, 0x1301033F}, {12, 2, 1, 3}, {16, 4, 1, 0xDF000000}, {32, 4, 1, 0xC0000000}, {36, 1, 1, 14},
};

// Blocks 6 and 7 share their one default.
constexpr BlockFieldDefault kFirstBitDefaults[] = {{8, 4, 1, 0x00000001}};

constexpr BlockFieldDefault kVtdDefaults[] = {{12, 4, 1, 0xFED90000}, {16, 4, 1, 0xFED91000}};

}  // namespace

// Block 3 and the zero fields of the others are left as the zero-filled
// allocation made them: an explicit store of zero would change no byte.
EFI_STATUS FillBlockDefaults(void* Block, UINT16 Id) {
  UINT8* Bytes = static_cast<UINT8*>(Block);
  switch (Id) {
    case kSystemAgentBlockId:
      FillSystemAgentDefaults(Bytes);
      break;
    case kPegBlockId:
      FillPegDefaults(Bytes);
      break;
    case kGraphicsBlockId:
      ApplyFieldStores(Bytes, Packed<kGraphicsDefaults>);
      break;
    case kMemoryBlockId:
      FillMemoryBlockDefaults(Bytes);
      break;
    case kMemoryInitCallTableBlockId:
      BuildMemoryInitCallTable(Bytes);
      break;
    case 6:
    case 7:
      ApplyFieldStores(Bytes, Packed<kFirstBitDefaults>);
      break;
    case kVtdBlockId:
      ApplyFieldStores(Bytes, Packed<kVtdDefaults>);
      break;
    default:
      if (Id > kLastDefaultedBlockId) {
        return EFI_NOT_FOUND;
      }
      break;
  }
  return EFI_SUCCESS;
}
