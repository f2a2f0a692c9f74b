#include "memory/BuiltInSetupDefaults.h"

namespace {

// (offset, byte) pairs: listing only the non-zero options keeps the source
// readable and lets each consumer keep its options in a block of its own.
struct OptionByte {
  UINT16 Offset;
  UINT8 Value;
};

// Memory configuration: MemoryBlock, graphics, PEG, VT-d and system-agent options.
constexpr OptionByte kMemoryOptions[] = {
    // Channel and slot bytes copied to MemoryBlock 236-239.
    {8, 1}, {9, 2}, {10, 2},
    // Graphics.
    {64, 3}, {65, 1}, {69, 1},
    // PEG flags and root ports.
    {92, 1}, {93, 1}, {94, 1}, {105, 1}, {106, 1}, {107, 1},
    {179, 1}, {195, 75}, {196, 75}, {197, 75}, {198, 1}, {200, 2}, {202, 3},
    {217, 26}, {219, 11}, {221, 1}, {229, 2}, {232, 1}, {237, 1},
    // DMI lanes.
    {241, 4}, {242, 4}, {243, 4}, {244, 4}, {245, 7}, {246, 7}, {247, 7}, {248, 7},
    {249, 2}, {250, 2}, {251, 2}, {252, 2}, {253, 3}, {254, 3},
    {259, 3}, {265, 1}, {268, 1}, {274, 1}, {275, 1}, {276, 1},
    {277, 0xC8}, {278, 0x30}, {279, 2}, {280, 1}, {281, 0x20}, {282, 0x03},  // 0x30C8, 800
    {285, 0x18}, {286, 0x01}, {287, 7}, {291, 1}, {292, 1}, {293, 1},        // 280
    {296, 4}, {297, 12}, {299, 3},
    // MemoryBlock word 72, bits 1-12, 14-25, 28-30.
    {303, 1}, {304, 1}, {305, 1}, {306, 1}, {307, 1}, {308, 1}, {309, 1}, {310, 1},
    {311, 1}, {312, 1}, {313, 1}, {314, 1}, {316, 1}, {317, 1}, {318, 1}, {319, 1},
    {320, 1}, {321, 1}, {322, 1}, {323, 1}, {324, 1}, {325, 1}, {326, 1}, {327, 1},
    {330, 1}, {331, 1}, {332, 1},
    {337, 1}, {338, 1}, {340, 1}, {343, 4}, {347, 1}, {348, 10}, {350, 222},
    // MemoryBlock 118-153: sixteen 0xFF, then the same ten bytes twice.
    {357, 0xFF}, {358, 0xFF}, {359, 0xFF}, {360, 0xFF}, {361, 0xFF}, {362, 0xFF}, {363, 0xFF}, {364, 0xFF},
    {365, 0xFF}, {366, 0xFF}, {367, 0xFF}, {368, 0xFF}, {369, 0xFF}, {370, 0xFF}, {371, 0xFF}, {372, 0xFF},
    {373, 0x0A}, {374, 0x0A}, {375, 0x06}, {376, 0x06}, {377, 0xAC}, {378, 0xAC}, {379, 0xD4}, {380, 0xD4},
    {381, 0xDD}, {382, 0xDD}, {383, 0x0A}, {384, 0x0A}, {385, 0x06}, {386, 0x06}, {387, 0xAC}, {388, 0xAC},
    {389, 0xD4}, {390, 0xD4}, {391, 0xDD}, {392, 0xDD},
    {393, 1}, {395, 0x02}, {397, 48}, {398, 1}, {399, 64},  // 394-395: 0x200
    {405, 1}, {409, 1}, {411, 1}, {413, 11}, {415, 1}, {417, 1},
};

template <UINTN N>
constexpr void Place(BuiltInSetupRecord& Record, const OptionByte (&Options)[N]) {
  for (const OptionByte& Option : Options) {
    Record.Bytes[Option.Offset] = Option.Value;
  }
}

constexpr BuiltInSetupRecord BuildRecord() {
  BuiltInSetupRecord Record{};
  Place(Record, kMemoryOptions);
  return Record;
}

}  // namespace

// Every option byte is placed at compile time, so the record lands in read-only data.
constexpr BuiltInSetupRecord BuiltInSetupDefaults = BuildRecord();
