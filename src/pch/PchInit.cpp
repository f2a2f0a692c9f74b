/*
 * Sets up the PCH's decode ranges and quiets its TCO timer and NMI sources in two stages. The
 * early stage places the sideband window before the steps that use the sideband, then the ACPI,
 * PWRM and TCO ranges before it touches TCO I/O. The main stage repeats the LPC and BIOS decode
 * settings, sets the ME functions' state and makes sure that one generic I/O range is decoded.
 * Decode settings go to a PCI register and to a mirror behind the DMI port, and changes are
 * refused while the DMI lock bit is set. Both stages ignore the returned statuses, so a refused
 * step does not stop the later ones.
 */
#include "pch/PchInit.h"

#include "pch/MeFunctions.h"
#include "pch/PchIdentity.h"
#include "pch/Sideband.h"
#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINTN Lpc(UINT16 Register) { return PciCfgAddress(0, 31, 0, Register); }
constexpr UINTN SidebandBridge(UINT16 Register) { return PciCfgAddress(0, 31, 1, Register); }
constexpr UINTN Pmc(UINT16 Register) { return PciCfgAddress(0, 31, 2, Register); }
constexpr UINTN Smbus(UINT16 Register) { return PciCfgAddress(0, 31, 4, Register); }
constexpr UINTN Spi(UINT16 Register) { return PciCfgAddress(0, 31, 5, Register); }

constexpr UINT16 kVendorId = 0x00;
constexpr UINT16 kAbsent = 0xFFFF;

constexpr UINT8 kDmiPid = 0xEF;
constexpr UINT16 kDmiLockRegister = 0x2234;
constexpr UINT32 kDmiLock = 0x80000000u;

constexpr UINT16 kLpcIoDecodeRanges = 0x80;
constexpr UINT16 kLpcIoEnables = 0x82;
constexpr UINT16 kLpcGenericDecode0 = 0x84;
constexpr UINT16 kBiosDecodeEnables = 0xD8;
constexpr UINT16 kLpcIoDecodeValue = 0x0010;
constexpr UINT16 kStageIoEnables = 0x3F0F;
constexpr UINT16 kBiosDecodeValue = 0xFFCF;

constexpr UINT16 kDmiIoDecodeRanges = 0x2770;
constexpr UINT16 kDmiIoEnables = 0x2774;
constexpr UINT16 kDmiTcoBase = 0x2778;
constexpr UINT16 kDmiGenericDecode0 = 0x2730;
constexpr UINT16 kDmiBiosDecodeEnables = 0x2744;
constexpr UINT16 kDmiBootStraps = 0x274C;
constexpr UINT32 kBootBiosOnLpc = 0x400;
constexpr UINT16 kDmiPwrmRange = 0x27AC;
constexpr UINT16 kDmiPwrmControl = 0x27B0;
constexpr UINT16 kDmiAcpiRange = 0x27B4;
constexpr UINT16 kDmiAcpiControl = 0x27B8;

constexpr UINT16 kSidebandWindowRegister = 0x10;
constexpr UINT16 kCommand = 0x04;
constexpr UINT8 kMemoryDecode = 0x02;

constexpr UINT16 kPmcAcpiBase = 0x40;
constexpr UINT16 kPmcAcpiControl = 0x44;
constexpr UINT16 kPmcPwrmBase = 0x48;

constexpr UINT16 kSmbusTcoBase = 0x50;
constexpr UINT16 kSmbusTcoControl = 0x54;

// TCO and neighbouring legacy I/O.
constexpr UINT16 kTcoReload = kTcoIoBase + 0x00;
constexpr UINT16 kTco1Status = kTcoIoBase + 0x04;
constexpr UINT16 kTco2Status = kTcoIoBase + 0x06;
constexpr UINT16 kTco1Control = kTcoIoBase + 0x08;
constexpr UINT16 kTcoTimer = kTcoIoBase + 0x12;
constexpr UINT16 kTcoTimerHalt = 0x0800;
constexpr UINT16 kTcoTimeout = 0x0008;
constexpr UINT8 kSecondTimeout = 0x02;
constexpr UINT16 kSmiStatus = kAcpiIoBase + 0x34;
constexpr UINT32 kSmiTcoStatus = 1u << 13;
// 150 waits of 10 ms bound the flush to about 1.5 seconds.
constexpr UINT32 kTcoFlushWaits = 150;
constexpr UINTN kTcoFlushWaitUs = 10000;
constexpr UINT16 kNmiStatusControl = 0x61;
constexpr UINT8 kNmiSourcesOff = 0x0C;

// Sideband read-modify-writes of both stages.
struct SidebandUpdate {
  UINT8 Pid;
  UINT16 Offset;
  UINT32 AndMask;
  UINT32 OrMask;
};
constexpr SidebandUpdate kUpperCmosBankOn = {0xC3, 0x3400, 0xFFFFFFFF, 0x4};
constexpr SidebandUpdate kTimerUnitBitOn = {0xC4, 0x31FC, 0xFFFFFFFF, 0x20000};
// The mask is the complement of 0x20000, so this undoes kTimerUnitBitOn and leaves the other bits
// alone.
constexpr SidebandUpdate kTimerUnitBitOff = {0xC4, 0x31FC, 0xFFFDFFFF, 0x0};
constexpr SidebandUpdate kUnitC6Bit1On = {0xC6, 0x000C, 0xFFFFFFFF, 0x2};

void Apply(const SidebandUpdate& Update) {
  SidebandAndThenOr32(Update.Pid, Update.Offset, Update.AndMask, Update.OrMask);
}

constexpr struct {
  UINT8 Function;
  UINT8 Enable;
} kMeFunctionStates[] = {{0, 1}, {1, 0}, {4, 0}, {3, 1}, {2, 1}};

// The request EnsureLpcGenericDecode places.
constexpr UINT32 kRequestBase = 0x6A0;
// Exclusive end: the request covers the 16 ports 0x6A0 to 0x6AF.
constexpr UINT32 kRequestEnd = 0x6B0;
// A generic decode register encodes at most 256 bytes.
constexpr UINT32 kGenericDecodeMaxLength = 0x100;

// Callers test this before their first write, so a lock cannot leave a PCI register changed
// without its DMI mirror.
bool DmiLocked() {
  UINT32 Value = 0;
  SidebandRead32(kDmiPid, kDmiLockRegister, &Value);
  return (Value & kDmiLock) != 0;
}

bool PmcAbsent() { return MmioRead16(Pmc(kVendorId)) == kAbsent; }

// Base 0x6A0 with length 0x10 gives 0x000C06A1: (0x10 - 1) & 0xFC is 0xC in the upper half, and
// bit 0 enables the range. Lengths above 0x100 do not fit the mask.
UINT32 EncodeGenericDecode(UINT32 Base, UINT32 Length) { return ((Length - 1) & 0xFC) << 16 | Base | 1; }

EFI_STATUS WriteGenericDecode(UINT32 Slot, UINT32 Base, UINT32 Length) {
  if (DmiLocked()) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 Value = EncodeGenericDecode(Base, Length);
  MmioWrite32(Lpc((UINT16)(kLpcGenericDecode0 + 4 * Slot)), Value);
  SidebandWrite(kDmiPid, (UINT16)(kDmiGenericDecode0 + 4 * Slot), 4, Value);
  return EFI_SUCCESS;
}

// A 16-bit LPC register and its mirror, skipped entirely when it already holds Value.
EFI_STATUS SetMirroredLpcRegister(UINT16 Register, UINT16 Mirror, UINT16 Value) {
  // Tested before the lock, so repeating a setting that is already in place succeeds even when the
  // DMI is locked.
  if (MmioRead16(Lpc(Register)) == Value) {
    return EFI_SUCCESS;
  }
  if (DmiLocked()) {
    return EFI_UNSUPPORTED;
  }
  MmioWrite16(Lpc(Register), Value);
  SidebandWrite(kDmiPid, Mirror, 2, Value);
  return EFI_SUCCESS;
}

void CreateTcoStatusHob(UINT8 SecondTimeoutSeen) {
  void* Hob = nullptr;
  if (EFI_ERROR(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, kTcoStatusHobLength, &Hob)) || Hob == nullptr) {
    return;
  }
  EFI_HOB_GUID_TYPE* GuidHob = static_cast<EFI_HOB_GUID_TYPE*>(Hob);
  CopyMem(&GuidHob->Name, &TcoStatusHobGuid, sizeof(EFI_GUID));
  // The one-byte payload follows directly after the GUID header.
  static_cast<UINT8*>(Hob)[sizeof(EFI_HOB_GUID_TYPE)] = SecondTimeoutSeen;
}

}  // namespace

EFI_STATUS ProgramAcpiBase() {
  const UINT32 Series = PchSeries();
  if (DmiLocked() || PmcAbsent()) {
    return EFI_UNSUPPORTED;
  }
  // Bit 7 enables the range; it is off while the base changes and set again afterwards, so no
  // half-written base is decoded.
  MmioAnd8(Pmc(kPmcAcpiControl), 0x7F);
  MmioAndThenOr16(Pmc(kPmcAcpiBase), 0x0003, kAcpiIoBase);
  MmioOr8(Pmc(kPmcAcpiControl), 0x80);
  // A literal not derived from kAcpiIoBase, so a change of that base must be carried over here by
  // hand. The PWRM and TCO mirrors below work the same way.
  SidebandWrite(kDmiPid, kDmiAcpiRange, 4, 0x00FC1801);
  SidebandWrite(kDmiPid, kDmiAcpiControl, 4, Series == kPchSeriesLp ? 0x23A0 : 0x23A8);
  return EFI_SUCCESS;
}

EFI_STATUS ProgramPwrmBase() {
  const UINT32 Series = PchSeries();
  if (DmiLocked() || PmcAbsent()) {
    return EFI_UNSUPPORTED;
  }
  // Bit 8 is the PWRM enable in the same control register, switched off around the move just like
  // the ACPI enable.
  MmioAndThenOr16(Pmc(kPmcAcpiControl), 0xFEFF, 0);
  MmioAndThenOr32(Pmc(kPmcPwrmBase), 0x0000FFFF, kPwrmBase);
  MmioOr16(Pmc(kPmcAcpiControl), 0x0100);
  SidebandWrite(kDmiPid, kDmiPwrmRange, 4, 0xFE00FE00);
  SidebandWrite(kDmiPid, kDmiPwrmControl, 4, Series == kPchSeriesLp ? 0x800023A0u : 0x800023A8u);
  return EFI_SUCCESS;
}

EFI_STATUS GetPwrmBase(UINT32* Base) {
  if (Base == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // *Base is written on success alone, so a caller must check the status before using it.
  if (PmcAbsent()) {
    return EFI_UNSUPPORTED;
  }
  // Never placed (a DMI lock kept the early stage out): nothing decodes there.
  const UINT32 Placed = MmioRead32(Pmc(kPmcPwrmBase)) & 0xFFFF0000u;
  if (Placed == 0) {
    return EFI_UNSUPPORTED;
  }
  *Base = Placed;
  return EFI_SUCCESS;
}

EFI_STATUS ProgramTcoBase() {
  if (DmiLocked() || MmioRead16(Smbus(kVendorId)) == kAbsent) {
    return EFI_UNSUPPORTED;
  }
  // Bit 0 is set by the last control write below, so a second call ends here with nothing written.
  if ((MmioRead8(Smbus(kSmbusTcoControl)) & 0x01) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // Bit 0 of the upper byte is bit 8 of the control word, the enable that is set again together
  // with bit 0 once the base is in place.
  MmioAnd8(Smbus(kSmbusTcoControl + 1), 0xFE);
  MmioAndThenOr16(Smbus(kSmbusTcoBase), 0x001F, kTcoIoBase);
  MmioOr16(Smbus(kSmbusTcoControl), 0x0101);
  SidebandWrite(kDmiPid, kDmiTcoBase, 2, 0x0402);
  return EFI_SUCCESS;
}

EFI_STATUS SetLpcIoDecodeRanges() {
  return SetMirroredLpcRegister(kLpcIoDecodeRanges, kDmiIoDecodeRanges, kLpcIoDecodeValue);
}

EFI_STATUS SetLpcIoEnables(UINT16 Value) { return SetMirroredLpcRegister(kLpcIoEnables, kDmiIoEnables, Value); }

EFI_STATUS ProgramBiosDecodeEnables() {
  if (DmiLocked()) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Straps = 0;
  SidebandRead32(kDmiPid, kDmiBootStraps, &Straps);
  // The strap tells which device the BIOS is fetched through, and the decode enables are written
  // to that device's register. The DMI mirror is the same for both.
  const UINTN Target = (Straps & kBootBiosOnLpc) != 0 ? Lpc(kBiosDecodeEnables) : Spi(kBiosDecodeEnables);
  MmioWrite16(Target, kBiosDecodeValue);
  SidebandWrite(kDmiPid, kDmiBiosDecodeEnables, 2, kBiosDecodeValue);
  return EFI_SUCCESS;
}

EFI_STATUS ReadLpcGenericDecodes(LpcGenericDecodeRange* Ranges) {
  if (Ranges == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Slot = 0; Slot < kLpcGenericDecodeSlots; Slot++) {
    const UINT32 Value = MmioRead32(Lpc((UINT16)(kLpcGenericDecode0 + 4 * Slot)));
    Ranges[Slot].Base = (UINT16)(Value & 0xFFFC);
    // Inverse of EncodeGenericDecode: 0x000C06A1 reads back as base 0x6A0, length 0xC + 4 = 0x10,
    // enabled. An empty register reads as base 0 with length 4, so emptiness shows in the base,
    // not in the length.
    Ranges[Slot].Length = (UINT16)(((Value >> 16) & 0xFC) + 4);
    Ranges[Slot].Enabled = (UINT16)(Value & 1);
  }
  return EFI_SUCCESS;
}

// Tries to reuse a slot that overlaps the request, either as it stands or widened, and otherwise
// takes the first slot whose base is 0. With no free slot it returns EFI_OUT_OF_RESOURCES and
// writes nothing.
EFI_STATUS EnsureLpcGenericDecode() {
  LpcGenericDecodeRange Ranges[kLpcGenericDecodeSlots];
  ReadLpcGenericDecodes(Ranges);

  for (UINT32 Slot = 0; Slot < kLpcGenericDecodeSlots; Slot++) {
    const UINT32 Base = Ranges[Slot].Base;
    const UINT32 End = Base + Ranges[Slot].Length;
    if (Base == 0) {
      continue;
    }
    const bool Overlaps = (Base <= kRequestBase && End > kRequestBase) || (Base < kRequestEnd && End >= kRequestEnd);
    if (!Overlaps) {
      continue;
    }
    // Only a range that reaches over the whole request leaves nothing to do.
    if (Base <= kRequestBase && End >= kRequestEnd) {
      return EFI_SUCCESS;
    }
    const UINT32 Start = Base < kRequestBase ? Base : kRequestBase;
    // The union of both ranges: a slot covering 0x680 to 0x6A7 gives Start 0x680 and Length 0x30,
    // and is rewritten in place so its old ports stay decoded.
    const UINT32 Length = (End > kRequestEnd ? End : kRequestEnd) - Start;
    if (Length <= kGenericDecodeMaxLength) {
      return WriteGenericDecode(Slot, Start, Length);
    }
    // Too wide for one register: the request takes a free slot of its own.
    break;
  }

  for (UINT32 Slot = 0; Slot < kLpcGenericDecodeSlots; Slot++) {
    if (Ranges[Slot].Base == 0) {
      return WriteGenericDecode(Slot, kRequestBase, kRequestEnd - kRequestBase);
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

// Acts when the SMI status shows a TCO event: it lets the timer run out once from a short count,
// acknowledges the timeout, and halts the timer again even if no timeout was seen.
void FlushTcoTimeout() {
  if ((IoRead32(kSmiStatus) & kSmiTcoStatus) == 0) {
    return;
  }
  IoWrite16(kTcoTimer, 2);
  IoWrite16(kTcoReload, 0);
  IoWrite16(kTco1Control, (UINT16)(IoRead16(kTco1Control) & ~kTcoTimerHalt));
  UINT16 Status = IoRead16(kTco1Status);
  for (UINT32 Wait = 0; (Status & kTcoTimeout) == 0 && Wait < kTcoFlushWaits; Wait++) {
    MicroSecondDelay(kTcoFlushWaitUs);
    Status = IoRead16(kTco1Status);
  }
  if ((Status & kTcoTimeout) != 0) {
    // Status bits are cleared by writing ones, so writing the value back acknowledges exactly the
    // bits that were read.
    IoWrite16(kTco1Status, Status);
  }
  IoWrite16(kTco1Control, (UINT16)(IoRead16(kTco1Control) | kTcoTimerHalt));
}

BOOT_STEP void EarlyPchInit() {
  MmioWrite32(SidebandBridge(kSidebandWindowRegister), kSidebandWindowBase);
  // Decoding is switched on after the base is written, so the window does not appear at an old
  // address.
  MmioOr8(SidebandBridge(kCommand), kMemoryDecode);

  ProgramAcpiBase();
  ProgramPwrmBase();
  ProgramTcoBase();
  SetLpcIoDecodeRanges();
  SetLpcIoEnables(kStageIoEnables);
  ProgramBiosDecodeEnables();

  Apply(kUpperCmosBankOn);
  Apply(kTimerUnitBitOn);

  // Relies on ProgramTcoBase having placed the TCO range. The halt keeps the watchdog from
  // expiring during the steps that follow.
  IoWrite16(kTco1Control, (UINT16)(IoRead16(kTco1Control) | kTcoTimerHalt));
  // Must be read before the write below clears it; the HOB then carries the result to later code.
  const UINT8 SecondTimeoutSeen = (IoRead8(kTco2Status) & kSecondTimeout) != 0 ? 1 : 0;
  CreateTcoStatusHob(SecondTimeoutSeen);
  IoWrite8(kTco2Status, kSecondTimeout);
  FlushTcoTimeout();
  IoWrite8(kNmiStatusControl, (UINT8)(IoRead8(kNmiStatusControl) | kNmiSourcesOff));

  // Ends the span opened by kTimerUnitBitOn, which covers the TCO and NMI steps, so it belongs
  // after them.
  Apply(kTimerUnitBitOff);
}

BOOT_STEP void MainPchInit() {
  SetLpcIoDecodeRanges();
  // Costs no writes when the early stage's value is still there, because SetMirroredLpcRegister
  // compares first.
  SetLpcIoEnables(kStageIoEnables);
  ProgramBiosDecodeEnables();

  Apply(kUpperCmosBankOn);
  Apply(kUnitC6Bit1On);

  // Applied in table order, which starts with function 0 and is not sorted by function number.
  for (const auto& State : kMeFunctionStates) {
    SetMeFunctionState(State.Function, State.Enable);
  }

  IoWrite16(kTco1Control, (UINT16)(IoRead16(kTco1Control) | kTcoTimerHalt));
  // Writing the bit clears the second-timeout status; nothing is recorded here, as the early stage
  // has already made its HOB.
  IoWrite8(kTco2Status, kSecondTimeout);

  EnsureLpcGenericDecode();

  IoWrite8(kNmiStatusControl, (UINT8)(IoRead8(kNmiStatusControl) | kNmiSourcesOff));
}
