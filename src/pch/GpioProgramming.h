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

// One group of a community. Its group-wide registers sit at fixed places
// per its slot in the community (status and enable registers at 4 bytes per
// slot), so the row keeps only what does not follow from the slot. Offsets
// are sideband offsets within the community's port; kGpioNoRegister where
// the group lacks the register.
constexpr UINT16 kGpioNoRegister = 0xFFFF;
struct GpioGroupInfo {
  UINT8 Pid;
  UINT8 PadCount;
  UINT8 Slot;
  UINT8 NoSmiNmi;  // the group has no SMI and NMI registers
  UINT8 PadOwn;
  UINT8 PadCfgLock;
  UINT8 PadCfgBaseBy8;

  constexpr UINT16 SlotRegister(UINT16 First) const { return (UINT16)(First + 4 * Slot); }
  constexpr UINT16 HostSwOwn() const { return SlotRegister(0xD0); }
  constexpr UINT16 GpiIs() const { return SlotRegister(0x100); }
  constexpr UINT16 GpeSts() const { return SlotRegister(0x140); }
  constexpr UINT16 GpeEn() const { return SlotRegister(0x160); }
  constexpr UINT16 SmiSts() const { return NoSmiNmi ? kGpioNoRegister : SlotRegister(0x180); }
  constexpr UINT16 NmiSts() const { return NoSmiNmi ? kGpioNoRegister : SlotRegister(0x1C0); }
  constexpr UINT16 PadCfgLockTx() const { return (UINT16)(PadCfgLock + 4); }
  constexpr UINT16 PadCfgBase() const { return (UINT16)(PadCfgBaseBy8 * 8); }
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
