/*
 * Chooses 6-bit lane settings from a built-in table and stores them as overrides in the record's
 * SATA and root-port tuning areas; the lanes themselves are not written here. TuneHsioLanes checks
 * the stepping, then runs a pass over the ports with the board's own rows and, if that matches
 * nothing, a second pass with the any-board rows. A pass turns a port number into a lane, skips it
 * unless the lane-owner register names the expected function, and applies the matching rows in
 * table order.
 */
#include "policy/HsioTuning.h"

#include "pch/PchIdentity.h"
#include "pch/Sideband.h"
#include "platform/Unaligned.h"
#include "policy/PchConfigFields.h"

namespace {

constexpr UINT8 kHsioPid = 0xCF;
constexpr UINT16 kLaneOwnerBase = 0x250;
constexpr UINT8 kOwnerPcie = 0;
constexpr UINT8 kOwnerSata = 2;
constexpr UINT8 kNoLane = 0xFF;

constexpr UINT16 kAnyBoard = 0xFFFF;

// The kinds of row the table holds: lane kind, lane register, value, mask.
struct HsioRowKind {
  UINT8 LaneKind;
  UINT16 Register;
  UINT32 Value;
  // Clear bits mark the field the row replaces: 0xFFE0FFFF gives bits 16-20 to Value.
  UINT32 Mask;
};
// These are indexes into kRowKinds, so both lists must keep the same order. A row has three bits
// for the kind, which limits the list to eight.
enum : UINT8 { kPcie8, kPcie6, kSata5, kSata4, kSata3, kSataA0 };
constexpr HsioRowKind kRowKinds[] = {
    {kOwnerPcie, 0x164, 0x00080000, 0xFFE0FFFF},
    {kOwnerPcie, 0x164, 0x00060000, 0xFFE0FFFF},
    {kOwnerSata, 0x150, 0x05000000, 0xC0FFFFFF},
    {kOwnerSata, 0x150, 0x04000000, 0xC0FFFFFF},
    {kOwnerSata, 0x150, 0x03000000, 0xC0FFFFFF},
    {kOwnerSata, 0x0A0, 0x00000000, 0xFFC0C0FF},
};

// One byte a row: kind in bits 5-7, lane in bits 0-4. Only the rows with key 0
// for the boards this module identifies can match; they are kept in table order.
constexpr UINT8 Row(UINT8 Kind, UINT8 Lane) { return (UINT8)(Kind << 5 | Lane); }
#define PCIE8(L) Row(kPcie8, L)
#define PCIE6(L) Row(kPcie6, L)
#define SATA5(L) Row(kSata5, L)
#define SATA4(L) Row(kSata4, L)
#define SATA3(L) Row(kSata3, L)
#define SATAA0(L) Row(kSataA0, L)
#define SATA54(L) SATA5(L), SATA4(L)
// Order matters, because a later row for the same lane and register overwrites the earlier one.
// Lane 26 gets 6 and then 8 as a PCIe lane, and 5 and then 4 as a SATA lane, so 8 and 4 remain.
constexpr UINT8 kAnyBoardRows[] = {
    PCIE8(4),  PCIE8(4),  PCIE8(5),  PCIE8(5),  PCIE8(6),  PCIE8(6),  PCIE8(7),  PCIE8(7),  PCIE8(8),
    PCIE8(8),  PCIE8(9),  PCIE8(9),  PCIE8(10), PCIE8(10), PCIE8(11), PCIE8(11), PCIE8(12), PCIE8(13),
    PCIE8(18), PCIE8(19), PCIE8(20), PCIE8(20), PCIE8(21), PCIE8(21), PCIE8(22), PCIE8(22),
    SATA54(22),
    PCIE8(23), PCIE8(23), SATA54(23),
    PCIE8(24), PCIE8(24), SATA54(24),
    PCIE8(25), PCIE8(25), SATA54(25),
    PCIE6(26), PCIE8(26), SATA54(26),
    PCIE6(27), PCIE8(27), SATA54(27),
    PCIE6(28), PCIE8(28), SATA54(28),
    PCIE6(29), PCIE8(29), SATA54(29),
};
#define EIGHT(K, L) K(L), K(L + 1), K(L + 2), K(L + 3), K(L + 4), K(L + 5), K(L + 6), K(L + 7)
#define PCIE_BOARD_LANES \
  EIGHT(PCIE8, 4), PCIE8(12), PCIE8(13), EIGHT(PCIE8, 18), PCIE8(26), PCIE8(27), PCIE8(28), PCIE8(29)
// The two SATA rows of a lane name different registers and fill separate overrides, so both take
// effect.
constexpr UINT8 kFallbackBoardRows[] = {PCIE_BOARD_LANES, EIGHT(SATA4, 22), EIGHT(SATAA0, 22)};
constexpr UINT8 kAmberQuarryRows[] = {PCIE_BOARD_LANES, EIGHT(SATA3, 22), EIGHT(SATAA0, 22)};
#undef PCIE_BOARD_LANES
#undef EIGHT
#undef SATA54
#undef SATAA0
#undef SATA3
#undef SATA4
#undef SATA5
#undef PCIE6
#undef PCIE8

// Count is one byte, so a group can hold at most 255 rows.
struct HsioTuningGroup {
  UINT16 RowBoardId;
  const UINT8* Rows;
  UINT8 Count;
};
constexpr HsioTuningGroup HsioTuningTable[] = {
    {kAnyBoard, kAnyBoardRows, sizeof(kAnyBoardRows)},
    {kFallbackBoardId, kFallbackBoardRows, sizeof(kFallbackBoardRows)},
    {0x58, kAmberQuarryRows, sizeof(kAmberQuarryRows)},
};
static_assert(sizeof(kAnyBoardRows) == 56 && sizeof(kFallbackBoardRows) == 38 && sizeof(kAmberQuarryRows) == 38,
              "rows of the tuning table");

// Tuning can apply only on these steppings.
constexpr UINT32 kTunedSteppings[] = {3, 4};

// Each 32-bit register holds eight lanes, four bits each. Lane 22 is in the register at 0x250 + 4
// * 2 = 0x258, bits 24-27. If a read leaves Owners unchanged, the result is 0xF, which matches
// neither owner constant.
UINT8 LaneOwner(UINT8 Lane) {
  UINT32 Owners = 0xFFFFFFFF;
  SidebandRead32(kHsioPid, (UINT16)(kLaneOwnerBase + 4 * (Lane / 8)), &Owners);
  return (UINT8)((Owners >> (4 * (Lane % 8))) & 0xF);
}

EFI_STATUS OwnedLane(UINT8 Lane, UINT8 Owner, UINT8* Found) {
  // kNoLane is tested first so that no register is read for a port without a lane. Found is left
  // untouched on failure.
  if (Lane == kNoLane || LaneOwner(Lane) != Owner) {
    return EFI_UNSUPPORTED;
  }
  *Found = Lane;
  return EFI_SUCCESS;
}

// Bits First..First+5 of Value.
UINT32 Setting(UINT32 Value, UINT8 First) { return (Value >> First) & 0x3F; }
// True when the row replaces all Count bits of the field; a partly replaced field gets no
// override.
bool MaskClear(UINT32 Mask, UINT8 First, UINT8 Count) { return (Mask & (((1u << Count) - 1) << First)) == 0; }

// Enables an override in the word at Offset and puts its 6-bit setting above the enable bit.
void SetOverride(UINT8* Record, UINT16 Offset, UINT8 EnableBit, UINT32 Setting) {
  // The field is seven bits wide. Setting 4 with enable bit 14 clears bits 14-20, then sets bits
  // 14 and 17 (0x24000).
  UpdatePchField(Record, Offset, 0x7Fu << EnableBit, (1u | Setting << 1) << EnableBit);
}

void ApplyRow(UINT8* Record, const HsioRowKind& Row, UINT8 Port) {
  if (Row.LaneKind == kOwnerPcie) {
    if (Row.Register == 0x164 && MaskClear(Row.Mask, 16, 5)) {
      // This field has five bits but Setting takes six, so the kept bits are masked off to stop
      // bit 21 from leaking into the result.
      SetOverride(Record, (UINT16)(kRootPortLaneTuningBase + kRootPortLaneTuningSize * Port), 0,
                  Setting(Row.Value & ~Row.Mask, 16));
    }
    return;
  }
  const UINT16 Entry = (UINT16)(kSataLaneTuningBase + kSataLaneTuningSize * Port);
  if (Row.Register == 0x150 && MaskClear(Row.Mask, 24, 6)) {
    SetOverride(Record, Entry, 14, Setting(Row.Value & ~Row.Mask, 24));
  } else if (Row.Register == 0x0A0) {
    // One row of this register carries two settings, each with its own override. A setting of 0
    // still sets the enable bit, so it forces 0 instead of leaving the lane alone.
    if (MaskClear(Row.Mask, 8, 6)) {
      SetOverride(Record, Entry, 21, Setting(Row.Value, 8));
    }
    if (MaskClear(Row.Mask, 16, 6)) {
      SetOverride(Record, (UINT16)(Entry + 4), 0, Setting(Row.Value, 16));
    }
  }
}

// Applies every row of the board's group that names Lane with LaneKind; the number applied.
UINT32 TunePort(UINT8* Record, UINT16 Board, UINT8 LaneKind, UINT8 Lane, UINT8 Port) {
  // Repeated rows are counted each time; TuneHsioLanes only needs to know whether the total is
  // zero.
  UINT32 Matches = 0;
  for (const HsioTuningGroup& Group : HsioTuningTable) {
    if (Group.RowBoardId != Board) {
      continue;
    }
    for (UINT8 Index = 0; Index < Group.Count; Index++) {
      const HsioRowKind& Kind = kRowKinds[Group.Rows[Index] >> 5];
      if ((Group.Rows[Index] & 0x1F) == Lane && Kind.LaneKind == LaneKind) {
        Matches++;
        ApplyRow(Record, Kind, Port);
      }
    }
  }
  return Matches;
}

UINT32 TunePass(UINT8* Record, UINT16 Board) {
  UINT32 Matches = 0;
  UINT8 Lane;
  const UINT8 SataPorts = PchMaxSataPorts();
  for (UINT8 Port = 0; Port < SataPorts; Port++) {
    if (!EFI_ERROR(SataPortLane(Port, &Lane))) {
      Matches += TunePort(Record, Board, kOwnerSata, Lane, Port);
    }
  }
  const UINT8 RootPorts = PchMaxPciePorts();
  for (UINT8 Port = 0; Port < RootPorts; Port++) {
    if (!EFI_ERROR(RootPortLane(Port, &Lane))) {
      Matches += TunePort(Record, Board, kOwnerPcie, Lane, Port);
    }
  }
  return Matches;
}

}  // namespace

// On LP, ports 0-11 use lanes 4-15. Otherwise ports 0-7 use lanes 6-13 and ports 8-19 use lanes
// 18-29. Higher ports keep kNoLane and fail.
EFI_STATUS RootPortLane(UINT8 Port, UINT8* Lane) {
  UINT8 Candidate = kNoLane;
  if (PchSeries() == kPchSeriesLp) {
    if (Port < 12) Candidate = (UINT8)(Port + 4);
  } else if (Port < 8) {
    Candidate = (UINT8)(Port + 6);
  } else if (Port < 20) {
    Candidate = (UINT8)(Port + 10);
  }
  return OwnedLane(Candidate, kOwnerPcie, Lane);
}

EFI_STATUS SataPortLane(UINT8 Port, UINT8* Lane) {
  // Per port, the first lane and the lane taken when SATA does not own the first.
  static constexpr UINT8 kLanesLp[][2] = {{10, kNoLane}, {11, 14}, {15, kNoLane}};
  static constexpr UINT8 kLanesH[][2] = {{18, 22}, {19, 23}};
  UINT8 First = kNoLane;
  UINT8 Second = kNoLane;
  if (PchSeries() == kPchSeriesLp) {
    if (Port < CountOf(kLanesLp)) {
      First = kLanesLp[Port][0];
      Second = kLanesLp[Port][1];
    }
  } else if (Port < CountOf(kLanesH)) {
    First = kLanesH[Port][0];
    Second = kLanesH[Port][1];
  } else if (Port < 8) {
    // Ports 2-7 map to lanes 24-29 and have no second choice.
    First = (UINT8)(Port + 22);
  }
  if (!EFI_ERROR(OwnedLane(First, kOwnerSata, Lane))) {
    return EFI_SUCCESS;
  }
  return OwnedLane(Second, kOwnerSata, Lane);
}

void TuneHsioLanes(UINT8* Record, UINT16 BoardId) {
  const UINT32 Stepping = PchStepping();
  if (Stepping != kTunedSteppings[0] && Stepping != kTunedSteppings[1]) {
    return;
  }
  // The fallback is decided for the whole board, not per port: a single match keeps the any-board
  // rows away from the ports that matched nothing.
  if (TunePass(Record, BoardId) == 0) {
    TunePass(Record, kAnyBoard);
  }
}
