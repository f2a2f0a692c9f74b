/*
 * Writes the memory block's constant defaults from a packed table, then stores one 32-bit flags
 * word worked out from the processor signature, its stepping and the host bridge device id. The
 * table has no row for the flags word, so MemoryFlags alone decides its value.
 */
#include "platform/Unaligned.h"
#include "policy/BlockDefaults.h"
#include "records/ProcessorIdentity.h"

namespace {

// A count above 1 fills a run: the row at 118 sets the sixteen bytes 118-133 to 0xFF.
constexpr BlockFieldDefault kMemoryBlockDefaults[] = {
    {8, 4, 1, 0x00000001},  {52, 4, 1, 0x00000001}, {60, 4, 1, 0x00000003}, {65, 1, 1, 1},
    {67, 1, 1, 4},          {68, 1, 1, 12},         {72, 4, 1, 0x73FFDFFE}, {88, 1, 1, 7},
    {90, 1, 1, 200},        {91, 1, 1, 48},         {92, 1, 1, 2},          {93, 1, 1, 3},
    {96, 4, 1, 100000000},  {104, 4, 1, 0x0000005C}, {108, 1, 1, 0xFF},     {118, 1, 16, 0xFF},
    {154, 2, 1, 512},       {157, 1, 1, 48},        {158, 1, 1, 64},
    {192, 4, 1, 0x0CFC0CF8},  // PCI configuration address and data ports
    {196, 1, 1, 0xAA},      {197, 1, 1, 7},         {199, 1, 1, 3},         {200, 4, 1, 800},
    {204, 2, 1, 280},       {208, 2, 1, 26},        {210, 2, 1, 11},        {214, 1, 1, 11},
    {237, 1, 1, 1},         {238, 1, 1, 2},         {239, 1, 1, 2},         {244, 1, 1, 1},
};

// Bits 2, 26 and 30 are clear here, so the conditions in MemoryFlags decide them by OR alone.
// Signature 0x406E0 at stepping 3 with host bridge 0x1904 sets all three and gives 0xE7606234.
constexpr UINT32 kMemoryFlagsBase = 0xA3606230;
constexpr UINT16 kBit26HostBridges[] = {0x1904, 0x190C, 0x1924, 0x5904, 0x590C};

// Early steppings here are those below 2 for 0x406E0 and below 1 for 0x506E0.
UINT32 MemoryFlags() {
  const UINT32 Signature = ProcessorSignature();
  const UINT32 Stepping = ProcessorStepping();
  UINT32 Flags = kMemoryFlagsBase;
  if (Signature == kProcessorSignature406E0) {
    Flags |= 1u << 30;
  }
  const bool Early = (Signature == kProcessorSignature406E0 && Stepping < 2) ||
                     (Signature == kProcessorSignature506E0 && Stepping < 1);
  if (!Early) {
    Flags |= 1u << 2;
  }
  const UINT16 DeviceId = HostBridgeDeviceId();
  for (UINT16 Listed : kBit26HostBridges) {
    if (DeviceId == Listed) {
      Flags |= 1u << 26;
    }
  }
  return Flags;
}

}  // namespace

void FillMemoryBlockDefaults(UINT8* Block) {
  ApplyFieldStores(Block, Packed<kMemoryBlockDefaults>);
  WriteUnaligned32(Block + kMemoryFlagsOffset, MemoryFlags());
}
