/*
 * Turns pad entries into register writes for the GPIO communities, with one description per PCH
 * series supplying the groups, the lowest group ID and the override runs. ProgramGpioPads fetches
 * entries through a reader callback and writes Dw0 and Dw1 pad by pad, while it gathers ownership,
 * GPE and lock bits per group for a second pass after the table. Ordinary registers are reached
 * through the sideband window; lock registers are read there but written through the bridge's
 * message interface. No state is kept between calls, so the series is determined afresh from the
 * PCH identity.
 */
#include "pch/GpioProgramming.h"

#include "pch/PchIdentity.h"
#include "pch/Sideband.h"
#include "platform/HardwareAccess.h"

namespace {

// Pid, PadCount, Slot, NoSmiNmi, PadOwn, PadCfgLock, PadCfgBase / 8.
constexpr GpioGroupInfo kLpGroups[] = {
    {0xAF, 24, 0, 0, 0x20, 0xA0, 0x400 / 8},
    {0xAF, 24, 1, 0, 0x30, 0xA8, 0x4C0 / 8},
    {0xAE, 24, 0, 0, 0x20, 0xA0, 0x400 / 8},
    {0xAE, 24, 1, 0, 0x30, 0xA8, 0x4C0 / 8},
    {0xAE, 24, 2, 0, 0x40, 0xB0, 0x580 / 8},
    {0xAC, 24, 0, 1, 0x20, 0xA0, 0x400 / 8},
    {0xAC, 8, 1, 1, 0x30, 0xA8, 0x4C0 / 8},
    {0xAD, 12, 0, 1, 0x20, 0xA0, 0x400 / 8},
};

// A row's position is the group index inside a pad identifier, so rows must not be reordered. Pad
// 0x0104000C selects row 4 and is its last pad, as that row has 13.
constexpr GpioGroupInfo kHGroups[] = {
    {0xAF, 24, 0, 0, 0x20, 0x90, 0x400 / 8},
    {0xAF, 24, 1, 0, 0x2C, 0x98, 0x4C0 / 8},
    {0xAE, 24, 0, 0, 0x20, 0x90, 0x400 / 8},
    {0xAE, 24, 1, 0, 0x2C, 0x98, 0x4C0 / 8},
    {0xAE, 13, 2, 0, 0x38, 0xA0, 0x580 / 8},
    {0xAE, 24, 3, 0, 0x40, 0xA8, 0x5E8 / 8},
    {0xAE, 24, 4, 0, 0x4C, 0xB0, 0x6A8 / 8},
    {0xAE, 24, 5, 0, 0x58, 0xB8, 0x768 / 8},
    {0xAC, 11, 0, 0, 0x20, 0x90, 0x400 / 8},
    {0xAD, 12, 0, 1, 0x20, 0x90, 0x400 / 8},
};

constexpr UINT32 kLpGroupCount = sizeof(kLpGroups) / sizeof(kLpGroups[0]);
constexpr UINT32 kHGroupCount = sizeof(kHGroups) / sizeof(kHGroups[0]);
// Sizes the accumulators of ProgramGpioPads for both series, so it must stay the larger of the two
// counts (10 for H, 8 for LP).
constexpr UINT32 kMaxGroupCount = kHGroupCount;

// One setting of the field encoding: a change bit at FieldBit followed by
// Width value bits, which replace Width bits of Dw0 or Dw1 from RegisterBit.
struct GpioField {
  UINT8 InConfig1 : 1;
  UINT8 IntoDw1 : 1;
  UINT8 Width : 6;
  UINT8 FieldBit;
  UINT8 RegisterBit;
};

constexpr GpioField kFields[] = {
    {0, 0, 3, 0, 10},   // pad mode
    {0, 0, 2, 6, 8},    // TX and RX disable
    {0, 0, 1, 9, 23},   // input inversion
    {0, 0, 1, 11, 0},   // output state
    {0, 0, 4, 13, 17},  // interrupt routes: NMI, SMI, SCI, IOxAPIC
    {0, 0, 2, 18, 25},  // RX event configuration
    {0, 0, 2, 21, 30},  // reset configuration
    {0, 1, 4, 25, 10},  // termination
    {0, 1, 1, 30, 25},  // voltage tolerance
    {1, 0, 1, 3, 28},   // Dw0 bit 28
};

// Bits of the encoding gathered per group over the whole table and written
// once per group afterwards, in the order of GroupBit.
enum GroupBit { kOwnClear, kOwnSet, kGpeClear, kGpeSet, kConfigLock, kTxLock, kGroupBitCount };
// Rows follow the order of GroupBit. Config0 bit 13 is the change bit of the interrupt routes, so
// an entry that sets its routes without SCI clears the pad's GPE enable, and bit 16 sets it.
constexpr struct {
  UINT8 InConfig1;
  UINT8 Bit;
} kGroupBits[kGroupBitCount] = {{0, 4}, {0, 5}, {0, 13}, {0, 16} /* SCI route */, {1, 1}, {1, 2}};
constexpr UINT32 kConfig0PadModeField = 0xF;

// What each override list forces to 0 in Dw0: pad mode (GPIO), reset configuration.
constexpr UINT32 kOverrideBits[2] = {0x7u << 10, 0x3u << 30};

// Consecutive pads that get an override when requested with pad-mode field PadMode.
struct GpioOverrideRun {
  GpioPad First;
  UINT8 Count;
  // Compared with the raw four-bit field, change bit included: 3 is the change bit plus pad mode
  // 1.
  UINT8 PadMode;
};

constexpr GpioOverrideRun kLpPadModeOverrides[] = {{0x0201000F, 8, 3}};
constexpr GpioOverrideRun kHPadModeOverrides[] = {{0x0101000F, 8, 3}};
constexpr GpioOverrideRun kLpResetConfigOverrides[] = {{0x02040004, 3, 3}};
constexpr GpioOverrideRun kHResetConfigOverrides[] = {{0x01040004, 3, 3}, {0x01050005, 5, 3}};

struct GpioOverrideList {
  const GpioOverrideRun* Runs;
  UINT32 Count;
};

template <UINT32 Size>
constexpr GpioOverrideList ListOf(const GpioOverrideRun (&Runs)[Size]) {
  return {Runs, Size};
}

// What differs between the two series.
struct GpioSeries {
  const GpioGroupInfo* Groups;
  UINT16 LowestGroupId;
  UINT16 GroupCount;
  // Indexed in step with kOverrideBits, which says what a match in each list forces to 0.
  GpioOverrideList Overrides[2];  // pad mode, reset configuration
};

constexpr GpioSeries kHSeries = {
    kHGroups, 0x0100, kHGroupCount, {ListOf(kHPadModeOverrides), ListOf(kHResetConfigOverrides)}};
constexpr GpioSeries kLpSeries = {
    kLpGroups, 0x0200, kLpGroupCount, {ListOf(kLpPadModeOverrides), ListOf(kLpResetConfigOverrides)}};

bool InOverrideList(const GpioOverrideList& List, const GpioPadConfig& Entry) {
  for (UINT32 Index = 0; Index < List.Count; Index++) {
    const GpioOverrideRun& Run = List.Runs[Index];
    // The subtraction is unsigned, so a pad below First wraps to a huge number and fails the test.
    // With First 0x0101000F and Count 8, pad 0x01010016 gives 7 and matches, while 0x0101000E
    // gives 0xFFFFFFFF.
    if (Entry.Pad - Run.First < Run.Count && (Entry.Config0 & kConfig0PadModeField) == Run.PadMode) {
      return true;
    }
  }
  return false;
}

constexpr UINT32 kGroupWideRegisterStride = 4;  // per 32 pads
constexpr UINT32 kPadOwnPadsPerRegister = 8;
constexpr UINT32 kPadOwnBitsPerPad = 4;
constexpr UINT32 kPadOwnerMask = 0x3;
constexpr UINT32 kPadConfigStride = 8;

constexpr UINT32 kStatusClearAll = 0xFFFFFFFF;
constexpr GpioPad kLpLockedPad = 0x0200000C;

// Sideband bridge, 0:31:1, and its message interface.
constexpr UINT16 kBridgeVendorId = 0x00;
constexpr UINT16 kMessageAddress = 0xD0;
constexpr UINT16 kMessageData = 0xD4;
constexpr UINT16 kMessageStatus = 0xD8;
constexpr UINT16 kMessageRouting = 0xDA;
constexpr UINT16 kMessageExtendedAddress = 0xDC;
constexpr UINT16 kBridgeHide = 0xE1;
constexpr UINT16 kMessageBusy = 0x0001;
constexpr UINT16 kMessageResponse = 0x0006;
constexpr UINT16 kMessageKeep = 0x007F;
constexpr UINT16 kMessageWriteOpcode = 0x1300;
constexpr UINT16 kMessageAllBytes = 0xF000;
// A bound on register reads, not on time, since no delay separates the polls.
constexpr UINT32 kMessagePolls = 0x0FFFFFFF;

UINTN BridgeRegister(UINT16 Register) { return PciCfgAddress(0, 31, 1, Register); }

UINTN GroupRegister(const GpioGroupInfo& Group, UINT32 Offset) { return SidebandAddress(Group.Pid, (UINT16)Offset); }

// Any series other than LP takes the H description.
const GpioSeries& CurrentSeries() { return PchSeries() == kPchSeriesLp ? kLpSeries : kHSeries; }

const GpioGroupInfo* GroupTable(const GpioSeries& Series, UINT32* Count) {
  // CurrentSeries hands an unlisted PCH the H description, so this check is what keeps H offsets
  // from being used on it. Count 0 makes callers' index checks fail before they touch the null
  // table.
  if (IsKnownPch() != kPchKnown) {
    *Count = 0;
    return nullptr;
  }
  *Count = Series.GroupCount;
  return Series.Groups;
}

// Pad 13 lies in the second register (13 / 8 = 1, offset + 4) at bit 20 (4 * 5). PadNumber must
// already be checked against the group's PadCount.
UINT32 ReadPadOwner(const GpioGroupInfo& Group, UINT32 PadNumber) {
  const UINT32 Value = MmioRead32(
      GroupRegister(Group, Group.PadOwn + kGroupWideRegisterStride * (PadNumber / kPadOwnPadsPerRegister)));
  return (Value >> (kPadOwnBitsPerPad * (PadNumber % kPadOwnPadsPerRegister))) & kPadOwnerMask;
}

bool HostOwned(const GpioGroupInfo& Group, UINT32 PadNumber) { return ReadPadOwner(Group, PadNumber) == 0; }

// Dw0 and Dw1 masks and values for one entry.
struct PadChange {
  UINT32 Mask[2];
  UINT32 Value[2];
};

// Collects the requested fields into masks and values whose bits stay inside the masks. A pad-mode
// field of 3 gives mask 0x1C00 and value 0x400 in Dw0.
void DecodePadConfig(const GpioPadConfig& Entry, PadChange* Change) {
  Change->Mask[0] = Change->Mask[1] = Change->Value[0] = Change->Value[1] = 0;
  for (const GpioField& Field : kFields) {
    const UINT32 Word = Field.InConfig1 ? Entry.Config1 : Entry.Config0;
    const UINT32 Ones = (1u << Field.Width) - 1;
    const UINT32 Bits = (Word >> Field.FieldBit) & ((Ones << 1) | 1);
    // A change bit on its own still counts as a request and writes 0 to the field.
    if (Bits != 0) {
      Change->Mask[Field.IntoDw1] |= Ones << Field.RegisterBit;
      Change->Value[Field.IntoDw1] |= (Bits >> 1) << Field.RegisterBit;
    }
  }
}

void GroupAndThenOr(const GpioGroupInfo& Group, UINT16 Offset, UINT32 Clear, UINT32 Set) {
  // Clearing comes before setting, so a pad present in both masks ends up set.
  MmioAndThenOr32(GroupRegister(Group, Offset), ~Clear, Set);
}

// Polls the busy bit; false when it is still set after the last poll.
bool MessageIdle(UINT16* Status) {
  for (UINT32 Poll = 0; Poll < kMessagePolls; Poll++) {
    *Status = MmioRead16(BridgeRegister(kMessageStatus));
    if ((*Status & kMessageBusy) == 0) {
      return true;
    }
  }
  return false;
}

EFI_STATUS SendMessageWrite(UINT8 Pid, UINT16 Offset, UINT32 Value) {
  UINT16 Status;
  if (!MessageIdle(&Status)) {
    return EFI_DEVICE_ERROR;
  }
  // Port in bits 31:24, offset below: port 0xAF with offset 0xA0 gives 0xAF0000A0.
  MmioWrite32(BridgeRegister(kMessageAddress), ((UINT32)Pid << 24) | Offset);
  MmioWrite32(BridgeRegister(kMessageExtendedAddress), 0);
  MmioAndThenOr16(BridgeRegister(kMessageStatus), kMessageKeep, kMessageWriteOpcode);
  MmioWrite16(BridgeRegister(kMessageRouting), kMessageAllBytes);
  MmioWrite32(BridgeRegister(kMessageData), Value);
  // Setting the busy bit starts the transfer, so address, opcode, byte enables and data must be in
  // place by now.
  MmioOr16(BridgeRegister(kMessageStatus), kMessageBusy);
  if (!MessageIdle(&Status)) {
    return EFI_DEVICE_ERROR;
  }
  // Status comes from the poll that saw the busy bit drop, so the response bits belong to this
  // write.
  return (Status & kMessageResponse) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// With SinglePad the mask is derived from the pad number and the argument is replaced; otherwise
// Mask is used as passed and the pad number in Target is ignored.
EFI_STATUS LockRegister(GpioLockKind Kind, GpioPad Target, bool SinglePad, UINT32 Mask) {
  UINT32 Count;
  const GpioGroupInfo* Groups = GroupTable(CurrentSeries(), &Count);
  const UINT32 Index = GpioGroupIndex(Target);
  if (Index >= Count) {
    return EFI_INVALID_PARAMETER;
  }
  const GpioGroupInfo& Group = Groups[Index];
  UINT32 Offset = Kind == GpioLockKind::Config ? Group.PadCfgLock : Group.PadCfgLockTx();
  if (SinglePad) {
    const UINT32 PadNumber = GpioPadNumber(Target);
    if (PadNumber >= Group.PadCount) {
      return EFI_INVALID_PARAMETER;
    }
    Offset += kGroupWideRegisterStride * (PadNumber / 32);
    Mask = 1u << (PadNumber % 32);
  }
  // The message carries the whole register, so the current value is merged in to keep the lock
  // bits that are already set.
  return SidebandMessageWrite(Group.Pid, (UINT16)Offset, MmioRead32(GroupRegister(Group, Offset)) | Mask);
}

void ReadRecord(const void* Table, UINT32 Index, GpioPadConfig* Entry) {
  *Entry = static_cast<const GpioPadConfig*>(Table)[Index];
}

}  // namespace

const GpioGroupInfo* GetGpioGroupTable(UINT32* Count) { return GroupTable(CurrentSeries(), Count); }

UINT32 GpioLowestGroupId() { return CurrentSeries().LowestGroupId; }

UINT32 GpioHighestGroupId() {
  const GpioSeries& Series = CurrentSeries();
  return Series.LowestGroupId + Series.GroupCount - 1;
}

EFI_STATUS GetPadOwnership(GpioPad Pad, UINT32* Owner) {
  UINT32 Count;
  const GpioGroupInfo* Groups = GetGpioGroupTable(&Count);
  const UINT32 Index = GpioGroupIndex(Pad);
  // The index is tested before the table is used, which also covers an unlisted PCH, where the
  // table is null and Count is 0.
  if (Owner == nullptr || Index >= Count || GpioPadNumber(Pad) >= Groups[Index].PadCount) {
    return EFI_INVALID_PARAMETER;
  }
  *Owner = ReadPadOwner(Groups[Index], GpioPadNumber(Pad));
  return EFI_SUCCESS;
}

BOOT_STEP EFI_STATUS ProgramGpioTable(const GpioPadConfig* Table, UINT32 Count) {
  // A null table is accepted with Count 0; the group pass, and on LP the fixed pad lock, still run
  // then.
  if (Table == nullptr && Count != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return ProgramGpioPads(ReadRecord, Table, Count);
}

// Validates while it writes: when a bad entry stops the table, the pads before it keep their new
// settings, but the gathered group bits are dropped.
SEPARATE_FRAME EFI_STATUS ProgramGpioPads(GpioPadConfigReader Read, const void* Table, UINT32 Count) {
  const GpioSeries& Series = CurrentSeries();
  UINT32 GroupCount;
  const GpioGroupInfo* Groups = GroupTable(Series, &GroupCount);
  if (Groups == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Lowest = Series.LowestGroupId;
  UINT32 Accumulated[kMaxGroupCount][kGroupBitCount] = {};
  // Neighbouring pads mostly share their settings: decode once per run.
  GpioPadConfig Decoded = {0, 0, 0};
  PadChange DecodedChange;
  // Makes the cached result match the all-zero Decoded before the loop, because a first entry with
  // zero settings compares equal and is not decoded again.
  DecodePadConfig(Decoded, &DecodedChange);

  for (UINT32 Index = 0; Index < Count; Index++) {
    GpioPadConfig Entry;
    Read(Table, Index, &Entry);
    // An index of 10 or more skips the entry, whereas a smaller index that the series lacks, such
    // as group 0x0208 on LP, ends the table with an error.
    if (GpioGroupIndex(Entry.Pad) >= kMaxGroupCount) {
      continue;
    }
    const UINT32 GroupId = GpioGroupId(Entry.Pad);
    const UINT32 PadNumber = GpioPadNumber(Entry.Pad);
    if (GroupId < Lowest || GroupId >= Lowest + GroupCount || PadNumber >= Groups[GroupId - Lowest].PadCount) {
      return EFI_INVALID_PARAMETER;
    }
    const GpioGroupInfo& Group = Groups[GroupId - Lowest];

    if (Entry.Config0 != Decoded.Config0 || Entry.Config1 != Decoded.Config1) {
      Decoded = Entry;
      DecodePadConfig(Entry, &DecodedChange);
    }
    // Works on a copy, so that an override for this pad does not leak into later pads that reuse
    // the cached decode.
    PadChange Change = DecodedChange;
    for (UINT32 List = 0; List < 2; List++) {
      // Ownership is read just for pads on a list; a pad that the host does not own keeps its
      // requested setting.
      if (InOverrideList(Series.Overrides[List], Entry) && HostOwned(Group, PadNumber)) {
        Change.Mask[0] |= kOverrideBits[List];
        Change.Value[0] &= ~kOverrideBits[List];
      }
    }
    for (UINT32 Dw = 0; Dw < 2; Dw++) {
      // Pad 5 of the first H group has Dw0 at 0x428 (0x400 + 8 * 5) and Dw1 at 0x42C.
      MmioAndThenOr32(GroupRegister(Group, Group.PadCfgBase() + kPadConfigStride * PadNumber + 4 * Dw),
                      ~Change.Mask[Dw], Change.Value[Dw]);
    }

    UINT32* Bits = Accumulated[GroupId - Lowest];
    for (UINT32 Bit = 0; Bit < kGroupBitCount; Bit++) {
      const UINT32 Word = kGroupBits[Bit].InConfig1 ? Entry.Config1 : Entry.Config0;
      Bits[Bit] |= ((Word >> kGroupBits[Bit].Bit) & 1) << PadNumber;  // every group has at most 32 pads
    }
  }

  // This pad is locked whether or not the table names it, and after the pad writes, since a locked
  // configuration no longer accepts them.
  if (&Series == &kLpSeries && HostOwned(Groups[GpioGroupIndex(kLpLockedPad)], GpioPadNumber(kLpLockedPad))) {
    SetGpioLock(GpioLockKind::Config, kLpLockedPad);
  }

  for (UINT32 Index = 0; Index < GroupCount; Index++) {
    const GpioGroupInfo& Group = Groups[Index];
    const UINT32* Bits = Accumulated[Index];
    GroupAndThenOr(Group, Group.HostSwOwn(), Bits[kOwnClear], Bits[kOwnSet]);
    GroupAndThenOr(Group, Group.GpeEn(), Bits[kGpeClear], Bits[kGpeSet]);
    // Skips the message transfer for groups in which no entry asked for a lock.
    if (Bits[kConfigLock] != 0) {
      SetGpioLock(GpioLockKind::Config, Lowest + Index, Bits[kConfigLock]);
    }
    if (Bits[kTxLock] != 0) {
      SetGpioLock(GpioLockKind::Tx, Lowest + Index, Bits[kTxLock]);
    }
  }
  return EFI_SUCCESS;
}

BOOT_STEP EFI_STATUS ClearGpioEventStatus() {
  UINT32 Count;
  const GpioGroupInfo* Groups = GetGpioGroupTable(&Count);
  for (UINT32 Index = 0; Index < Count; Index++) {
    const GpioGroupInfo& Group = Groups[Index];
    const UINT16 StatusRegisters[] = {Group.GpiIs(), Group.GpeSts(), Group.SmiSts(), Group.NmiSts()};
    for (const UINT16 Offset : StatusRegisters) {
      // Groups without SMI and NMI registers yield kGpioNoRegister here, which must not be used as
      // an offset.
      if (Offset != kGpioNoRegister) {
        MmioWrite32(GroupRegister(Group, Offset), kStatusClearAll);
      }
    }
  }
  return EFI_SUCCESS;
}

// GpioPad is a plain UINT32, so the number of arguments alone tells this overload from the one
// that takes a group ID.
EFI_STATUS SetGpioLock(GpioLockKind Kind, GpioPad Pad) { return LockRegister(Kind, Pad, true, 0); }

EFI_STATUS SetGpioLock(GpioLockKind Kind, UINT32 GroupId, UINT32 Mask) {
  return LockRegister(Kind, MakeGpioPad(GroupId, 0), false, Mask);
}

EFI_STATUS SidebandMessageWrite(UINT8 Pid, UINT16 Offset, UINT32 Value) {
  // A hidden function reads as all ones. It has to be revealed before its message registers
  // respond, and the earlier state is restored whether the write succeeds or fails.
  const bool Hidden = MmioRead16(BridgeRegister(kBridgeVendorId)) == 0xFFFF;
  if (Hidden) {
    MmioWrite8(BridgeRegister(kBridgeHide), 0);
  }
  const EFI_STATUS Status = SendMessageWrite(Pid, Offset, Value);
  if (Hidden) {
    MmioWrite8(BridgeRegister(kBridgeHide), 1);
  }
  return Status;
}
