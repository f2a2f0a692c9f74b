/*
 * Configures the board's GPIO pads and picks which pad groups report through the GPE blocks.
 * ProgramGpioPads is given ReadBoardGpioTable as a callback that rebuilds an entry from its index:
 * the runs give the pad, then a binary search of the exceptions replaces the default Config0 where
 * the pad is listed. AssignGpeGroups does not depend on the table; it writes one group assignment
 * to a power-management register and to four GPIO communities.
 */
#include "pch/BoardGpioTable.h"

#include "pch/PchInit.h"
#include "pch/Sideband.h"
#include "platform/HardwareAccess.h"

namespace {

// The table is kept as runs of listed pads, the Config0 most pads share and
// the pads that differ: a tenth of the size of 192 full entries in the image.
struct BoardPadRun {
  UINT8 Group;
  UINT8 FirstPad;
  UINT8 Count;
};

// The order of the runs is the order of the table, and their counts add up to 192. Pad 14 of group
// 0 is left out, hence the two runs for that group.
constexpr BoardPadRun kBoardPadRuns[] = {
    {0, 11, 3}, {0, 15, 9}, {1, 0, 24}, {2, 0, 24}, {3, 0, 24}, {4, 0, 13},
    {5, 0, 24}, {6, 0, 24}, {7, 0, 24}, {8, 0, 11}, {9, 0, 12},
};

constexpr UINT32 kBoardGroupIdBase = 0x0100;

// GPIO mode, host-software owned, RX only, no inversion, every route and the
// GPE enable off, reset configuration 10b, no termination.
constexpr UINT32 kDefaultConfig0 = 0x02A022F1;

// Exceptions refer to these by position, so add new values at the end; inserting one earlier would
// change the settings of other pads.
constexpr UINT32 kConfig0Values[] = {
    0x026002C3, 0x02A002C3, 0x02202143, 0x02602143, 0x12A002C3, 0x02A022C3, 0x026002C7,
    0x326002C3, 0x12A02143, 0x02A022C1, 0x026122D1, 0x02A02143, 0x02A002F3, 0x02A00941,
    0x02AD22D1, 0x02A002C1, 0x02602971, 0x3E252143, 0x322002C3,
};

struct BoardPadException {
  UINT8 Group;
  UINT8 Pad;
  UINT8 Config0Index;  // into kConfig0Values
};

// Group outranks pad: group 1 pad 12 is 0x10C, above 0x00F for group 0 pad 15. Pads must stay
// below 256 to keep the keys distinct.
constexpr UINT32 PadKey(UINT32 Group, UINT32 Pad) { return Group << 8 | Pad; }

// In the order of group and pad, so a pad's exception is found by halving.
constexpr BoardPadException kBoardPadExceptions[] = {
    {0, 11, 5},  {0, 12, 6},  {0, 13, 3},  {0, 15, 7},  {1, 12, 3},  {1, 13, 3},  {1, 14, 8},
    {2, 0, 0},   {2, 1, 0},   {2, 3, 0},   {2, 4, 0},   {2, 6, 0},   {2, 7, 0},   {2, 22, 9},
    {2, 23, 10}, {4, 8, 11},  {4, 9, 0},   {4, 10, 0},  {4, 11, 0},  {5, 6, 12},  {5, 15, 0},
    {5, 16, 0},  {5, 17, 0},  {5, 18, 0},  {6, 22, 13}, {6, 23, 14}, {7, 4, 1},   {7, 6, 15},
    {7, 23, 16}, {8, 0, 1},   {8, 1, 1},   {8, 2, 1},   {8, 4, 1},   {8, 5, 1},   {8, 6, 4},
    {8, 7, 1},   {8, 8, 4},   {8, 9, 1},   {8, 10, 4},  {9, 1, 2},   {9, 2, 17},  {9, 3, 18},
    {9, 4, 2},   {9, 5, 2},   {9, 6, 2},   {9, 7, 2},   {9, 8, 2},   {9, 10, 2},  {9, 11, 2},
};

template <UINT32 Size>
constexpr bool InPadOrder(const BoardPadException (&Table)[Size]) {
  for (UINT32 Index = 1; Index < Size; Index++) {
    // Equal keys fail as well as falling ones, so a pad listed twice stops the build.
    if (PadKey(Table[Index - 1].Group, Table[Index - 1].Pad) >= PadKey(Table[Index].Group, Table[Index].Pad)) {
      return false;
    }
  }
  return true;
}
static_assert(InPadOrder(kBoardPadExceptions), "board pad exceptions are listed once each, in pad order");

// Group IDs whose status bits form the first, second and third GPE block.
constexpr UINT32 kGpeBlockGroups[] = {0x0106, 0x0103, 0x0104};
constexpr UINT32 kGpeGroupBits = 4;
constexpr UINT32 kGpeAssignmentMask = 0xFFF;
constexpr UINT32 kPwrmGpeConfig = 0x120;
constexpr UINT16 kCommunityMiscConfig = 0x10;
constexpr UINT32 kCommunityGpeShift = 8;
constexpr UINT8 kCommunityPids[] = {0xAF, 0xAE, 0xAD, 0xAC};

}  // namespace

void ReadBoardGpioTable(const void* Table, UINT32 Index, GpioPadConfig* Entry) {
  (void)Table;
  UINT32 Group = 0;
  UINT32 Pad = 0;
  for (const BoardPadRun& Run : kBoardPadRuns) {
    // Index shrinks by each run passed: 30 loses 3 and then 9, leaving 18, which is pad 18 of
    // group 1. An index of 192 or more matches no run and yields group 0 pad 0, so callers must
    // stay below that.
    if (Index < Run.Count) {
      Group = Run.Group;
      Pad = Run.FirstPad + Index;
      break;
    }
    Index -= Run.Count;
  }
  Entry->Pad = MakeGpioPad(kBoardGroupIdBase + Group, Pad);
  Entry->Config0 = kDefaultConfig0;
  Entry->Config1 = 0;
  UINT32 Low = 0;
  UINT32 High = sizeof(kBoardPadExceptions) / sizeof(kBoardPadExceptions[0]);
  // Low to High - 1 is the range still open; with 49 exceptions at most six probes are needed. If
  // the range empties, the default Config0 stands.
  while (Low < High) {
    const UINT32 Middle = (Low + High) / 2;
    const BoardPadException& Exception = kBoardPadExceptions[Middle];
    const UINT32 Key = PadKey(Exception.Group, Exception.Pad);
    if (Key == PadKey(Group, Pad)) {
      Entry->Config0 = kConfig0Values[Exception.Config0Index];
      break;
    }
    if (Key < PadKey(Group, Pad)) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
}

EFI_STATUS ProgramBoardGpioTable() { return ProgramGpioPads(ReadBoardGpioTable, nullptr, kBoardGpioTableCount); }

BOOT_STEP EFI_STATUS AssignGpeGroups() {
  const UINT32 Lowest = GpioLowestGroupId();
  const UINT32 Highest = GpioHighestGroupId();
  UINT32 Assignment = 0;
  UINT32 Shift = 0;
  for (const UINT32 GroupId : kGpeBlockGroups) {
    // All three groups are checked before the first register write, so a group out of range leaves
    // the registers as they were.
    if (GroupId < Lowest || GroupId > Highest) {
      return EFI_INVALID_PARAMETER;
    }
    // The low digit of each group ID takes its own four bits: 0x0106, 0x0103 and 0x0104 give
    // 0x436.
    Assignment |= (GroupId & 0xF) << Shift;
    Shift += kGpeGroupBits;
  }
  UINT32 PwrmBase;
  const EFI_STATUS Status = GetPwrmBase(&PwrmBase);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Bits 0-11 here and bits 8-19 in each community (0x43600) carry the same assignment, with the
  // bits around them kept. The two sides have to agree for a pad's event to reach the intended GPE
  // block.
  MmioAndThenOr32(PwrmBase + kPwrmGpeConfig, ~kGpeAssignmentMask, Assignment);
  for (const UINT8 Pid : kCommunityPids) {
    MmioAndThenOr32(SidebandAddress(Pid, kCommunityMiscConfig), ~(kGpeAssignmentMask << kCommunityGpeShift),
                    Assignment << kCommunityGpeShift);
  }
  return EFI_SUCCESS;
}
