/*
 * Enables or disables the ME interface functions by combining a disable bit in the PCH fabric with
 * a low-power bit behind BAR0. SetMeFunctionState orders the two: it clears the disable bit before
 * waking a function and sets it after quieting one, because a disabled function no longer answers
 * config accesses. Wake and quiesce do nothing for a function that is absent or has no memory BAR.
 */
#include "pch/MeFunctions.h"

#include "pch/PchIdentity.h"
#include "pch/Sideband.h"
#include "platform/Delay.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINT8 kFabricPid = 0xBA;
constexpr UINT16 kDisableRegister = 0x1C;
constexpr UINT32 kFunctionDisable = 0x100;

// Function-disable block bases in port 0xBA, by function.
constexpr struct {
  UINT16 Lp;
  // Used for every series other than LP. Function 0 has its disable register at 0xA1C on LP and at
  // 0x61C elsewhere (block + 0x1C).
  UINT16 Other;
} kDisableBlocks[kMeFunctionCount] = {{0xA00, 0x600}, {0x800, 0x400}, {0xC00, 0x800}, {0xB00, 0x700}, {0x700, 0x300}};

constexpr UINT16 kDeviceId = 0x02;
constexpr UINT16 kCommand = 0x04;
constexpr UINT16 kBar0Low = 0x10;
constexpr UINT16 kBar0High = 0x14;
constexpr UINT16 kPowerControl = 0x54;
constexpr UINT16 kKeepAlone = 0xA0;

constexpr UINT8 kMemoryDecode = 0x02;
constexpr UINT8 kMemoryAndBusMaster = 0x06;
constexpr UINT32 kPowerStateD3Hot = 3;

constexpr UINT32 kLowPowerControl = 0x800;
constexpr UINT32 kBusy = 0x1;
constexpr UINT32 kLowPower = 0x4;
constexpr UINT32 kBusyWaits = 5000;
constexpr UINTN kBusyWaitUs = 1000;

UINTN Config(UINT8 Function, UINT16 Register) { return PciCfgAddress(0, kMeInterfaceDevice, Function, Register); }

bool HasMemoryBar(UINT8 Function) { return Function == 0 || Function == 1 || Function == 4; }

// The low-power control register's address, or 0 when BAR0 is unassigned.
// A BAR too close to 4 GiB to hold the register counts as unassigned too:
// the address would wrap into low memory.
UINTN LowPowerControl(UINT8 Function) {
  const UINT32 Raw = MmioRead32(Config(Function, kBar0Low));
  // Type bits of 10b mark a 64-bit BAR, whose upper half is in the next register; for other types
  // that register is not part of this BAR.
  const UINT32 High = (Raw & 0x6) == 0x4 ? MmioRead32(Config(Function, kBar0High)) : 0;
  const UINT32 Low = Raw & 0xFFFFFFF0u;
  if ((Low == 0 && High == 0) || (Low == 0xFFFFFFF0u && High == 0xFFFFFFFFu)) {
    return 0;
  }
  if (Low > 0xFFFFFFFFu - kLowPowerControl - 3) {
    return 0;
  }
  return Low + kLowPowerControl;
}

// Waits up to 5000 times 1 ms, about five seconds, and returns the last value read even if the
// busy bit is still set.
UINT32 WaitWhileBusy(UINTN Register, UINT32 Value) {
  for (UINT32 Wait = 0; (Value & kBusy) != 0 && Wait < kBusyWaits; Wait++) {
    MicroSecondDelay(kBusyWaitUs);
    Value = MmioRead32(Register);
  }
  return Value;
}

bool Absent(UINT8 Function) { return MmioRead16(Config(Function, kDeviceId)) == 0xFFFF; }

}  // namespace

void WakeMeFunction(UINT8 Function) {
  if (!HasMemoryBar(Function) || Absent(Function)) {
    return;
  }
  const UINTN Register = LowPowerControl(Function);
  if (Register == 0) {
    return;
  }
  // Saved so that the final write restores the decode and bus-master bits as they were found.
  const UINT8 Command = MmioRead8(Config(Function, kCommand));
  if ((Command & kMemoryDecode) == 0) {
    MmioOr8(Config(Function, kCommand), kMemoryAndBusMaster);
  }
  UINT32 Value = MmioRead32(Register);
  if ((Value & kLowPower) != 0) {
    // A transition in progress is waited out before the low-power bit is cleared.
    Value = WaitWhileBusy(Register, Value);
    MmioWrite32(Register, Value & ~kLowPower);
    WaitWhileBusy(Register, MmioRead32(Register));
  }
  MmioWrite8(Config(Function, kCommand), Command);
}

void QuiesceMeFunction(UINT8 Function) {
  if (!HasMemoryBar(Function) || Absent(Function)) {
    return;
  }
  // A nonzero value here leaves the function's power state and command register untouched.
  if (MmioRead32(Config(Function, kKeepAlone)) != 0) {
    return;
  }
  const UINTN Register = LowPowerControl(Function);
  // The low-power register sits behind BAR0, so memory decode must be on for the write and goes
  // off only afterwards.
  MmioOr8(Config(Function, kCommand), kMemoryAndBusMaster);
  if (Register != 0) {
    MmioOr32(Register, kLowPower);
  }
  MmioAnd8(Config(Function, kCommand), (UINT8)~kMemoryAndBusMaster);
}

void SetMeFunctionState(UINT8 Function, UINT8 Enable) {
  if (Function >= kMeFunctionCount) {
    return;
  }
  const UINT16 Block = PchSeries() == kPchSeriesLp ? kDisableBlocks[Function].Lp : kDisableBlocks[Function].Other;
  const UINT16 Disable = (UINT16)(Block + kDisableRegister);
  if (Enable == 1) {
    SidebandAndThenOr32(kFabricPid, Disable, ~kFunctionDisable, 0);
    WakeMeFunction(Function);
    return;
  }
  if (HasMemoryBar(Function)) {
    QuiesceMeFunction(Function);
  } else {
    MmioWrite32(Config(Function, kPowerControl), kPowerStateD3Hot);
  }
  SidebandAndThenOr32(kFabricPid, Disable, 0xFFFFFFFFu, kFunctionDisable);
}
