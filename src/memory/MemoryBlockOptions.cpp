/*
 * Fills the memory block from the setup option bytes. Most fields are plain copies listed in
 * tables of option offset, block offset and store kind; the rest are computed by the small
 * functions here. ApplyMemoryBlockOptions runs the early copies, then either applies or zeroes the
 * custom settings, then makes the remaining copies and the derived values. The custom settings
 * depend on an option and on the settings guard, whose answer is kept in the context for a later
 * step.
 */
#include "memory/MemoryBlockOptions.h"

#include "memory/MemoryConfigContext.h"
#include "memory/OptionStores.h"
#include "memory/SettingsGuard.h"
#include "platform/Unaligned.h"
#include "records/ProcessorIdentity.h"

namespace {

constexpr UINT16 kCustomSettingsOption = 272;

constexpr OptionStore kEarlyCopies[] = {
    {267, 6, kStore8, 0},   Bit(268, 8, 0),         {299, 199, kStore8, 0}, {300, 206, kStore16, 0},
    {216, 212, kStore8, 0}, {217, 208, kStore16, 0}, {219, 210, kStore16, 0},
};

// The custom settings. Applied without a record they give the fields' zero
// values, which is the branch taken when custom settings are off.
constexpr OptionStore kCustomSettings[] = {
    {3, 50, kStore16, 0},       Bit(15, 100, 0),          {16, 18, kStore16From8, 0}, {17, 42, kStore16From8, 0},
    {18, 40, kStore16, 0},      {20, 26, kStore16, 0},    {22, 20, kStore16From8, 0}, {23, 44, kStore16, 0},
    {25, 30, kStore16, 0},      {27, 32, kStore16From8, 0}, {28, 36, kStore16From8, 0}, {29, 28, kStore16From8, 0},
    {30, 34, kStore16From8, 0}, {31, 46, kStore8, 0},
};

// A run copies consecutive bytes: options 357 to 392 go to offsets 118 to 153. BitEach spreads
// consecutive option bytes over consecutive bits: options 334 to 338 become bits 10 to 14 of the
// field at offset 100. Several entries share that field with entries of the other tables, so a new
// entry must not reuse a bit.
constexpr OptionStore kOptionCopies[] = {
    Bit(409, 60, 0),
    Bit(273, 100, 1),
    Bit(289, 104, 4),
    Bit(290, 104, 5),
    Bit(291, 104, 6),
    BitEach(400, 52, 0, 5),
    Bit(405, 60, 1),
    {293, 65, kStore8, 0},
    {295, 66, kStore8, 0},
    {296, 67, kStore8, 0},
    {297, 68, kStore8, 0},
    Bit(298, 100, 8),
    // Word 72: bit n from option +302+n, except bit 13 (kept) and bits 20-22.
    BitEach(302, 72, 0, 8),
    BitEach(310, 72, 8, 5),
    BitEach(316, 72, 14, 6),
    Bit(323, 72, 20),
    Bit(324, 72, 21),
    Bit(322, 72, 22),
    BitEach(325, 72, 23, 8),
    Bit(333, 72, 31),
    Bit(410, 84, 0),
    Bit(415, 104, 1),
    Bit(411, 100, 29),
    {412, 213, kStore8, 0},
    {413, 214, kStore8, 0},
    Bit(276, 100, 9),
    {277, 90, kStore16, 0},
    {279, 92, kStore8, 0},
    Bit(280, 104, 2),
    {281, 200, kStore32, 0},
    {285, 204, kStore16, 0},
    {287, 197, kStore8, 0},
    Bit(288, 100, 28),
    BitEach(334, 100, 10, 5),
    {339, 89, kStore8, 0},
    Bit(340, 104, 3),
    Bit(342, 100, 17),
    {343, 93, kStore8, 0},
    {344, 94, kStore8, 0},
    {345, 95, kStore8, 0},
    Bit(346, 100, 18),
    {347, 110, kStore8, 0},
    {348, 111, kStore8, 0},
    Bit(349, 100, 19),
    {350, 114, kStore16, 0},
    {352, 112, kStore8, 0},
    {353, 113, kStore8, 0},
    Bit(354, 100, 20),
    {355, 116, kStore16, 0},
    {357, 118, kStoreRun, 36},
    Bit(393, 100, 21),
    {394, 154, kStore16, 0},
    Bit(396, 100, 23),
    {397, 157, kStore8, 0},
    Bit(398, 100, 22),
    {399, 158, kStore8, 0},
    {407, 56, kStore8, 0},
    {408, 57, kStore8, 0},
    {7, 236, kStoreRun, 4},
    {292, 244, kStore8, 0},
    {270, 16, kStore16, 0},
};

// Steppings 0 and 1 count as early for the first signature, but just stepping 0 for the second.
bool EarlyStepping(UINT32 Signature, UINT32 Stepping) {
  return (Signature == kProcessorSignature406E0 && Stepping <= 1) ||
         (Signature == kProcessorSignature506E0 && Stepping == 0);
}

}  // namespace

// Matches whole masks, not single bits: 0x80000002 gives 2, while 0x00000002 or 0x80000042 gives
// 3.
UINT8 MessageLevel(UINT32 MessageMask) {
  if (MessageMask == 0) {
    return 0;
  }
  if (MessageMask == 0x80000000u) {
    return 1;
  }
  return MessageMask == 0x80000002u ? 2 : 3;
}

UINT32 ReferenceClock(UINT32 Option73) {
  constexpr UINT32 kFloor = 100000000, kCeiling = 340000000, kStep = 1000000;
  // An option of 429497 wraps to 2704 and so ends up at the floor, not the ceiling.
  UINT32 Clock = Option73 * 10000u;  // in 32 bits, as the option has always been read
  if (Clock > kCeiling) {
    Clock = kCeiling;
  } else if (Clock < kFloor) {
    Clock = kFloor;
  }
  // Rounds up to a whole step: option 13333 gives 133330000, which becomes 134000000. Both limits
  // are multiples of the step, so rounding cannot leave the range.
  return (Clock + kStep - 1u) / kStep * kStep;
}

void ApplyMemoryBlockOptions(UINT8* MemoryBlock, MemoryConfigContext* Context) {
  const UINT8* Options = Context->Options->Setup;
  ApplyOptionStores(MemoryBlock, Options, kEarlyCopies);
  // Offset 12 receives the option value itself, gated by Block9Enable. The branch below tests the
  // option directly and requires exactly 1, so the two can differ.
  WriteUnaligned32(MemoryBlock + 12,
                   Context->Options->Block9Enable != 0 ? OptionByte(Options, kCustomSettingsOption) : 0u);

  // The guard is asked once; block 9 uses the same answer.
  const SettingsGuardPpi* Guard = Context->Guard;
  // Without a guard the answer is 0, which permits the custom settings.
  Context->GuardAnswer = Guard != nullptr ? Guard->Query() : 0;
  if (OptionByte(Options, kCustomSettingsOption) == 1 && Context->GuardAnswer == 0) {
    if (Guard != nullptr) {
      Guard->Request(kSettingsGuardCustomMemoryRequest);
    }
    ApplyOptionStores(MemoryBlock, Options, kCustomSettings);
    // Option 12 counts from one, with 0 meaning unset. Values 3 and 5 in options 12 and 14 store 2
    // at offset 80 and 5 at offset 81; with option 12 at 0, offset 80 is left untouched and offset
    // 81 becomes 0.
    if (OptionByte(Options, 12) != 0) {
      WriteUnaligned8(MemoryBlock + 80, (UINT8)(OptionByte(Options, 12) - 1u));
    }
    WriteUnaligned8(MemoryBlock + 81, OptionByte(Options, 12) != 0 ? OptionByte(Options, 14) : 0);
  } else {
    // Writing zeros clears values left in these fields, so a refused request does not keep old
    // custom settings.
    ApplyOptionStores(MemoryBlock, nullptr, kCustomSettings);
    WriteUnaligned8(MemoryBlock + 81, 0);
  }

  ApplyOptionStores(MemoryBlock, Options, kOptionCopies);
  // One bit has two source options: early steppings take option 275, others option 274.
  SetBitGroup(MemoryBlock + kMemoryFlagsFieldOffset, 2, 1,
              OptionByte(Options, EarlyStepping(Context->Signature, Context->Stepping) ? 275 : 274));
  WriteUnaligned8(MemoryBlock + 64, MessageLevel(Context->Options->MessageMask));
  WriteUnaligned32(MemoryBlock + 96, ReferenceClock(Option32(Options, 73)));
}
