#include "platform/Unaligned.h"
#include "policy/BlockDefaults.h"
#include "records/ProcessorIdentity.h"

namespace {

constexpr BlockFieldDefault kPegDefaults[] = {
    {12, 4, 1, 0x09200AB8},  // PegFlagsB
    {20, 1, 4, 4},           // per DMI lane
    {24, 1, 4, 7},
    {28, 1, 4, 2},
    {32, 4, 1, 2},
    {36, 1, 2, 3},
    {38, 1, 32, 7},  // per PEG lane: first and second values
    {70, 1, 16, 2},  // per PEG lane: third value
    {94, 2, 1, 3000},
    {96, 2, 1, 2},
    {98, 2, 1, 10000},
    {100, 2, 1, 2},
    {108, 4, 1, 0x01050016},
    {120, 1, 1, 1},
    {124, 1, 1, 1},
    {128, 1, 3, 1},     // per PEG root port
    {131, 1, 3, 0xFF},
    {136, 1, 3, 75},    // SlotPowerLimitValue
    {142, 2, 1, 1},     // PhysicalSlotNumber
    {144, 2, 1, 2},
    {146, 2, 1, 3},
};

constexpr UINT32 kPegFlagsABase = 0x0002A882;

// Early steppings: 2 or less, for both signatures.
UINT32 PegFlagsA() {
  const UINT32 Signature = ProcessorSignature();
  const bool Early = ProcessorStepping() <= 2;
  UINT32 Flags = kPegFlagsABase;
  if (Early && (Signature == kProcessorSignature406E0 || Signature == kProcessorSignature506E0)) {
    Flags = (Flags & ~(1u << 2)) | (1u << 3);
  }
  if (Early && Signature == kProcessorSignature506E0) {
    for (UINT32 Shift = 18; Shift <= 22; Shift += 2) {
      if (((Flags >> Shift) & 3u) == 0) {
        Flags |= 2u << Shift;
      }
    }
  }
  return Flags;
}

}  // namespace

void FillPegDefaults(UINT8* Block) {
  WriteUnaligned32(Block + kPegFlagsAOffset, PegFlagsA());
  ApplyFieldStores(Block, Packed<kPegDefaults>);
}
