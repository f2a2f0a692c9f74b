// The GPIO engine: turns tables of pad settings into writes to the PCH GPIO
// communities' registers, which all lie in the sideband window.
#pragma once

#include "platform/PiBase.h"

// Pad identifier: group ID (series byte << 8 | group index) in bits 31:16,
// pad number in bits 15:0.
typedef UINT32 GpioPad;

constexpr UINT32 GpioGroupId(GpioPad Pad) { return Pad >> 16; }
constexpr UINT32 GpioGroupIndex(GpioPad Pad) { return (Pad >> 16) & 0xFF; }
constexpr UINT32 GpioPadNumber(GpioPad Pad) { return Pad & 0xFFFF; }
constexpr GpioPad MakeGpioPad(UINT32 GroupId, UINT32 PadNumber) { return (GroupId << 16) | PadNumber; }

// One group of a community. Offsets are sideband offsets within the
// community's port; kGpioNoRegister where the group lacks the register.
constexpr UINT16 kGpioNoRegister = 0xFFFF;
struct GpioGroupInfo {
  UINT8 Pid;
  UINT8 PadCount;
  UINT16 PadOwn;
  UINT16 HostSwOwn;
  UINT16 GpiIs;
  UINT16 GpiIe;
  UINT16 GpeSts;
  UINT16 GpeEn;
  UINT16 SmiSts;
  UINT16 SmiEn;
  UINT16 NmiSts;
  UINT16 NmiEn;
  UINT16 PadCfgLock;
  UINT16 PadCfgLockTx;
  UINT16 PadCfgBase;
};

// A table entry. Every setting is a field whose lowest bit is a change bit;
// a field of all zeros leaves its register bits alone.
struct GpioPadConfig {
  GpioPad Pad;
  UINT32 Config0;
  UINT32 Config1;
};
static_assert(sizeof(GpioPadConfig) == 12, "GpioPadConfig is 12 bytes");

// The group table of the PCH present; null with Count 0 when the PCH is not listed.
const GpioGroupInfo* GetGpioGroupTable(UINT32* Count);
UINT32 GpioLowestGroupId();
UINT32 GpioHighestGroupId();

// Owner of a pad (0: host). EFI_INVALID_PARAMETER for a group or pad the PCH does not have.
EFI_STATUS GetPadOwnership(GpioPad Pad, UINT32* Owner);

// Programs Count entries in table order; an invalid group or pad stops the
// table with EFI_INVALID_PARAMETER before any group-wide register is written.
EFI_STATUS ProgramGpioTable(const GpioPadConfig* Table, UINT32 Count);
// The same for a table kept in another form: Read fills entry Index of Table.
typedef void (*GpioPadConfigReader)(const void* Table, UINT32 Index, GpioPadConfig* Entry);
EFI_STATUS ProgramGpioPads(GpioPadConfigReader Read, const void* Table, UINT32 Count);

// Clears the interrupt, GPE, SMI and NMI status of every group the PCH has.
EFI_STATUS ClearGpioEventStatus();

enum class GpioLockKind : UINT8 { Config, Tx };
// Locks one pad.
EFI_STATUS SetGpioLock(GpioLockKind Kind, GpioPad Pad);
// Locks the pads of group GroupId whose bits are set in Mask.
EFI_STATUS SetGpioLock(GpioLockKind Kind, UINT32 GroupId, UINT32 Mask);

// A posted register write through the sideband bridge's message interface
// (the only way to reach the lock registers). EFI_DEVICE_ERROR when the
// interface stays busy or answers with an error; a hidden bridge is hidden again.
EFI_STATUS SidebandMessageWrite(UINT8 Pid, UINT16 Offset, UINT32 Value);
