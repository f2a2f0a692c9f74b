/*
 * Replaces the default memory routing data with the values of the board at hand. Both entry points
 * look up BoardId in one table of rows, where letters name DQ, DQS and Rcomp tables and flag bits
 * name single settings. ApplyBoardMemorySelections writes the system-agent and memory blocks and
 * copies the chosen tables into the buffers behind the call table, so BuildMemoryInitCallTable
 * must have allocated them before. ApplyBoardPegValues works on the PEG block alone. A board
 * without a row gets a neutral row, not an error.
 */
#include "memory/BoardMemoryTables.h"

#include "meminit/MemoryInitCallTable.h"
#include "memory/MemoryConfigContext.h"
#include "memory/OptionStores.h"
#include "platform/BaseMemory.h"
#include "platform/Unaligned.h"
#include "records/PolicyBlockTable.h"

constexpr UINT8 DqByteMapB[24] = {0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                  0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00};
constexpr UINT8 DqByteMapC[24] = {0x0F, 0xF0, 0x00, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                  0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00};
constexpr UINT8 DqByteMapD[24] = {0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                  0xCC, 0x33, 0x00, 0x33, 0xCC, 0x33, 0xCC, 0x00, 0xFF, 0x00, 0xFF, 0x00};
// In all the DQS maps, each half of eight entries holds 0 to 7 once.
constexpr UINT8 DqsMapB[16] = {0, 1, 2, 3, 4, 5, 6, 7, 2, 1, 0, 3, 6, 5, 4, 7};
constexpr UINT8 DqsMapC[16] = {3, 1, 0, 2, 4, 7, 6, 5, 0, 3, 2, 1, 6, 5, 4, 7};
constexpr UINT8 DqsMapD[16] = {1, 0, 3, 2, 5, 4, 6, 7, 2, 3, 1, 0, 6, 4, 5, 7};
constexpr UINT8 DqsMapE[16] = {0, 3, 1, 2, 4, 7, 6, 5, 5, 6, 0, 3, 4, 7, 2, 1};
constexpr UINT8 DqsMapF[16] = {2, 0, 3, 1, 5, 7, 6, 4, 3, 1, 6, 4, 2, 0, 5, 7};
constexpr UINT8 DqsMapG[16] = {1, 2, 0, 3, 5, 6, 4, 7, 2, 1, 5, 6, 0, 3, 7, 4};
// Three resistors and five targets are separate tables because boards mix them: board 72 takes
// resistors D with targets A.
constexpr UINT16 RcompResistorsB[3] = {121, 81, 100};
constexpr UINT16 RcompResistorsC[3] = {121, 75, 100};
constexpr UINT16 RcompResistorsD[3] = {200, 121, 162};
constexpr UINT16 RcompTargetsB[5] = {100, 40, 20, 20, 26};
constexpr UINT16 RcompTargetsC[5] = {60, 26, 20, 20, 26};

namespace {

// Table letters: 0 keeps the buffer as it is, 1 is table A, 2 table B, ...
enum : UINT8 { kKeep = 0, kA, kB, kC, kD, kE, kF, kG };

// Indexed by table letter, so the order must follow the enum. The null at index 0 is what makes
// kKeep skip the copy. The arrays differ in length: targets end at C and resistors at D, and a row
// naming a later letter would read past the end.
constexpr const UINT8* kDqByteMaps[] = {nullptr, DqByteMapA, DqByteMapB, DqByteMapC, DqByteMapD};
constexpr const UINT8* kDqsMaps[] = {nullptr, DqsMapA, DqsMapB, DqsMapC, DqsMapD, DqsMapE, DqsMapF, DqsMapG};
constexpr const UINT16* kResistors[] = {nullptr, RcompResistorsA, RcompResistorsB, RcompResistorsC, RcompResistorsD};
constexpr const UINT16* kTargets[] = {nullptr, RcompTargetsA, RcompTargetsB, RcompTargetsC};

// Bits combine freely in a row, except that kPegValueA wins if both PEG values are set.
enum : UINT8 {
  kFlagsBit3 = 0x01,     // MemoryFlags bit 3
  kFlagsBit26 = 0x02,    // MemoryFlags bit 26
  kSpdPaired = 0x04,     // SpdAddresses A2 A0 A2 A0
  kOffset70 = 0x08,      // SystemAgentBlock offset 70 = 0x100
  kPegValueA = 0x10,     // PegBlock 108 = 0x01050016
  kPegValueB = 0x20,     // PegBlock 108 = 0x01030012
};

// The fields are single bytes and the rows are filled by position, so a new field has to be added
// to each row in the same place. BoardId here reaches 255 at most.
struct BoardMemoryRow {
  UINT8 BoardId;
  UINT8 BoardClass;
  UINT8 Offset198;
  UINT8 DqByteMap;
  UINT8 DqsMap;
  UINT8 Resistors;
  UINT8 Targets;
  UINT8 Flags;
};

// Every board this module knows; any other BoardId keeps the defaults.
constexpr BoardMemoryRow kBoards[] = {
    {1, 5, 0, kKeep, kKeep, kA, kA, kSpdPaired},
    {2, 5, 1, kKeep, kKeep, kB, kB, 0},
    {4, 5, 0, kKeep, kKeep, kA, kA, kSpdPaired},
    {5, 5, 0, kKeep, kKeep, kA, kA, kSpdPaired},
    {8, 5, 0, kKeep, kKeep, kC, kC, kFlagsBit3},
    {9, 5, 0, kC, kC, kA, kA, 0},
    {10, 5, 0, kB, kD, kA, kA, kSpdPaired},
    {11, 5, 0, kKeep, kKeep, kB, kB, kFlagsBit3},
    {12, 5, 2, kKeep, kKeep, kB, kB, kFlagsBit3},
    {20, 5, 0, kKeep, kKeep, kA, kA, kSpdPaired},
    {27, 5, 0, kKeep, kKeep, kB, kB, kFlagsBit3},
    {32, 5, 0, kKeep, kF, kA, kA, 0},
    {33, 5, 0, kD, kE, kA, kA, 0},
    {35, 5, 0, kKeep, kG, kA, kA, 0},
    {64, 1, 0, kKeep, kKeep, kC, kC, kPegValueA},
    {65, 1, 2, kKeep, kKeep, kC, kC, kPegValueA},
    {66, 1, 2, kKeep, kKeep, kC, kC, kFlagsBit3 | kPegValueA},
    {67, 1, 0, kKeep, kKeep, kC, kC, kPegValueA},
    {68, 1, 2, kKeep, kKeep, kC, kC, kFlagsBit3 | kPegValueA},
    {69, 1, 2, kKeep, kKeep, kC, kC, kFlagsBit3 | kPegValueA},
    {70, 1, 0, kKeep, kKeep, kC, kC, kPegValueA},
    {72, 5, 0, kB, kB, kD, kA, kSpdPaired | kFlagsBit26 | kPegValueA},
    {73, 1, 0, kKeep, kKeep, kC, kC, kPegValueA},
    {81, 1, 0, kKeep, kKeep, kC, kC, kPegValueA},
    {84, 5, 0, kKeep, kKeep, kKeep, kKeep, 0},
    {85, 5, 0, kKeep, kKeep, kKeep, kKeep, 0},
    {86, 5, 0, kKeep, kKeep, kKeep, kKeep, 0},
    {87, 5, 0, kKeep, kKeep, kKeep, kKeep, 0},
    {88, 1, 0, kKeep, kKeep, kC, kC, kFlagsBit3},
    {115, 7, 2, kKeep, kKeep, kC, kC, kFlagsBit3 | kOffset70 | kPegValueB},
    {116, 7, 2, kKeep, kKeep, kC, kC, kFlagsBit3 | kOffset70 | kPegValueB},
};

// Class 0 means the class byte is not written, and kKeep leaves the buffers alone. The SPD
// addresses and offset 198 are still written from this row, as 0xA6A4A2A0 and 0.
constexpr BoardMemoryRow kUnlistedBoard = {0, 0, 0, kKeep, kKeep, kKeep, kKeep, 0};

// The comparison is made at full width, so BoardId 0x101 does not match board 1. The first match
// wins, which makes a second row with the same id unreachable. Both possible results are static,
// so the reference stays valid.
const BoardMemoryRow& FindBoard(UINT16 BoardId) {
  for (const BoardMemoryRow& Row : kBoards) {
    if (Row.BoardId == BoardId) {
      return Row;
    }
  }
  return kUnlistedBoard;
}

// Copies a table into a call-table buffer; a buffer that was never allocated stays absent.
void CopyToBuffer(const UINT8* CallTable, UINT32 PointerOffset, UINT32 At, const void* Source, UINTN Length) {
  // The field holds a 32-bit address, widened through UINTN to pointer size; 0 stands for no
  // buffer.
  UINT8* Buffer = reinterpret_cast<UINT8*>((UINTN)ReadUnaligned32(CallTable + PointerOffset));
  if (Source != nullptr && Buffer != nullptr) {
    CopyMem(Buffer + At, Source, Length);
  }
}

}  // namespace

void ApplyBoardMemorySelections(const MemoryConfigBlocks* Blocks, UINT16 BoardId) {
  const BoardMemoryRow& Row = FindBoard(BoardId);
  UINT8* Memory = Blocks->Memory;
  if (Row.BoardClass != 0) {
    WriteUnaligned8(Blocks->SystemAgent + kSaBoardClassOffset, Row.BoardClass);
  }
  if ((Row.Flags & kOffset70) != 0) {
    WriteUnaligned16(Blocks->SystemAgent + kSaOffset70, 0x100);
  }
  // A clear flag leaves the bit as earlier steps set it; this function never clears it. Bit 3
  // below works the same way.
  if ((Row.Flags & kFlagsBit26) != 0) {
    SetBitGroup(Memory + kMemoryFlagsFieldOffset, 26, 1, 1);
  }
  // Written for listed and unlisted boards alike. The value is little-endian, so the default puts
  // A0 A2 A4 A6 in memory, one address byte after another.
  WriteUnaligned32(Blocks->SystemAgent + kSystemAgentSpdAddressesOffset,
                   (Row.Flags & kSpdPaired) != 0 ? kSpdAddressesPaired : kSpdAddressesDefault);
  WriteUnaligned8(Memory + kMemoryBoardOffset198, Row.Offset198);

  const UINT8* CallTable = Blocks->CallTable;
  // Board 32, for example, keeps the DQ map already in the buffer, takes DQS map F, and gets the A
  // resistors and targets copied again over the same defaults.
  CopyToBuffer(CallTable, kDqByteMapOffset, 0, kDqByteMaps[Row.DqByteMap], kDqByteMapSize);
  CopyToBuffer(CallTable, kDqsMapOffset, 0, kDqsMaps[Row.DqsMap], kDqsMapSize);
  CopyToBuffer(CallTable, kRcompValuesOffset, 0, kResistors[Row.Resistors], kRcompResistorsSize);
  // Targets start right after the six resistor bytes, so either half can be replaced while the
  // other is kept.
  CopyToBuffer(CallTable, kRcompValuesOffset, kRcompResistorsSize, kTargets[Row.Targets], kRcompTargetsSize);
  if ((Row.Flags & kFlagsBit3) != 0) {
    SetBitGroup(Memory + kMemoryFlagsFieldOffset, 3, 1, 1);
  }
}

void ApplyBoardPegValues(UINT8* PegBlock, const UINT8* Options, UINT16 BoardId) {
  const BoardMemoryRow& Row = FindBoard(BoardId);
  UINT32 Value = 0;
  UINT8 Option = 0;
  // Boards with neither flag get zeros in both fields, since the writes below are unconditional.
  // Board 115 gets 0x01030012 and board 72 gets 0x01050016, each together with option byte 179.
  if ((Row.Flags & (kPegValueA | kPegValueB)) != 0) {
    Value = (Row.Flags & kPegValueA) != 0 ? 0x01050016u : 0x01030012u;
    Option = OptionByte(Options, 179);
  }
  WriteUnaligned32(PegBlock + kPegBoardValueOffset, Value);
  WriteUnaligned8(PegBlock + kPegBoardOptionOffset, Option);
  SetBitGroup(PegBlock + kPegOffset116, 0, 1, 0);
}
