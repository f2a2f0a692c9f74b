/*
 * Fills the system-agent block with fixed addresses and settings from a table, then writes a flags
 * word chosen by processor signature and stepping.
 */
#include "policy/BlockDefaults.h"
#include "platform/Unaligned.h"
#include "records/ProcessorIdentity.h"

namespace {

// Each row is offset, width in bytes, repeat count and value. Offsets count from the start of the
// block, header included; the last row ends at byte 99 of the 101-byte block.
constexpr BlockFieldDefault kSystemAgentDefaults[] = {
    {16, 4, 1, 0xFED10000},  // MchBar
    {20, 4, 1, 0xFED18000},  // DmiBar
    {24, 4, 1, 0xFED19000},  // EpBar
    {28, 4, 1, 0xEFA0},      // SmbusIoBase
    {32, 4, 1, 0xFED84000},  // SaWindowA
    {36, 4, 1, 0x400000},    // SaRegionSize
    {40, 4, 1, 0xFED80000},  // SaWindowB
    {52, 2, 1, 300},
    {54, 2, 1, 100},
    {60, 1, 1, 1},
    {64, 4, 1, 0x20158086},  // SaPciIdentifier
    {92, 4, 1, 0x80000000},
    {96, 4, 1, 0xC0000000},
};

constexpr UINT32 kSaFlagsDefault = 0x200;

}  // namespace

void FillSystemAgentDefaults(UINT8* Block) {
  ApplyFieldStores(Block, Packed<kSystemAgentDefaults>);
  // Both tests must hold: 0x406E0 at stepping 2 gets 0, while 0x406E0 at stepping 3 or 0x506E0 at
  // stepping 2 gets 0x200.
  const bool Stepping2Of406E0 = ProcessorSignature() == kProcessorSignature406E0 && ProcessorStepping() == 2;
  WriteUnaligned32(Block + kSaFlagsOffset, Stepping2Of406E0 ? 0 : kSaFlagsDefault);
}
