/*
 * Fills the root-port areas of the PCH record in three stages that work on the same bytes:
 * SetRootPortDefaults, then ReadPcieSetupVariables, then CompleteRootPorts. The defaults must come
 * first, since they also write the power mode that the second stage replaces according to a setup
 * variable. The last stage adds the built-in values and, on the fallback board, the clock
 * requests, and leaves that power mode alone. Per-port tables are applied for as many ports as
 * PchMaxPciePorts reports.
 */
#include "policy/PcieRootPorts.h"

#include "pch/PchIdentity.h"
#include "platform/FirmwareServices.h"
#include "platform/Unaligned.h"
#include "policy/PchConfigFields.h"
#include "policy/SataLan.h"

namespace {

// RootPortConfig: bit 0 enables the port; bits 11-15 are its clock request.
constexpr UINT16 kRootPortFlags = 0x00;
constexpr UINT16 kPortPowerMode = 0x10;
constexpr UINT16 kSeriesValue = 0x14;
constexpr UINT16 kRootPortFlags2 = 0x20;
constexpr UINT32 kClockRequestUsed = 1u << 11;
// The request number is a four-bit field, bits 12-15, just above the bit that marks it as used.
constexpr UINT32 kClockRequestNumberMask = 0xFu << 12;

constexpr UINT16 kPcieGeneralFlags = 0x838;
constexpr UINT16 kEarlyPcieValue = 0x83C;
constexpr UINT16 kControllerPairs = 0x13F8;

constexpr UINT8 kPowerManaged = 4;
constexpr UINT8 kPowerUnmanaged = 0;

constexpr PchStore kRootPortDefaults[] = {
    {0x10, 2, 0x0304},  // PortPowerMode 4, then 3
    {0x12, 1, 1},
    {0x18, 2, 0x0202},
    {0x1A, 2, 60},
    {0x1C, 2, 0x0202},
    {0x1E, 2, 60},
};
// Clear lists only bits that must end as 0, and Set those that must end as 1; the remaining bits
// keep their value.
constexpr PchBits kRootPortDefaultBits[] = {
    {kRootPortFlags, 1u << 26, 0x02000025},
    // Bits 21-24 = 5 and 25-28 = 7, bit 30 set.
    {kRootPortFlags2, (1u << 22) | (1u << 24) | (1u << 28),
     (1u << 30) | (1u << 21) | (1u << 23) | (1u << 25) | (1u << 26) | (1u << 27)},
};
constexpr UINT32 kSeriesValueH = 0x08460846;
constexpr UINT32 kSeriesValueLp = 0x10031003;

constexpr PchStore kRootPortPair[] = {{0, 1, 6}, {1, 1, 2}};

constexpr PchStore kControllerPairDefaults[] = {
    {kControllerPairs + 0, 2, 0x0206},
    {kControllerPairs + 4, 2, 0x0204},
    {kControllerPairs + 8, 2, 0x0208},
    {kControllerPairs + 12, 2, 0x0202},
    {kControllerPairs + 16, 2, 0x020A},
};

// Built-in values of each port: enabled (bit 0), bits 1, 2, 4, 5 = 0, 1, 0, 1,
// bit 17 set and 18-24 clear, bit 16 clear; both fields of RootPortFlags2 again.
constexpr PchBits kRootPortBuiltInBits[] = {
    {kRootPortFlags, 0x01FF0037, (1u << 0) | (1u << 2) | (1u << 5) | (1u << 17)},
    {kRootPortFlags2, 0x1FE00000, (5u << 21) | (7u << 25)},
};
// These stores must stay clear of byte 0x10, which already holds the power mode chosen by
// ReadPcieSetupVariables.
constexpr PchStore kRootPortBuiltIns[] = {
    {0x11, 1, 3},
    {0x04, 1, 0},
    {0x05, 1, 4},
};
// Written last, per port.
constexpr PchStore kRootPortLateBuiltIns[] = {
    {0x12, 1, 1},
    {0x13, 1, 0},
};

// Clock requests of the fallback board: root port, request number.
constexpr UINT8 kFallbackClockRequests[][2] = {{3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {16, 7}};

// Table offsets count from the start of a port's entry; port 8 starts at 0x018 + 8 * 0x64 = 0x338.
PchEntries RootPorts(UINT8 Count) { return {kRootPortConfigBase, kRootPortConfigSize, Count}; }

// A one-byte setup variable; false when it cannot be read or holds no byte.
bool ReadSetupByte(const CHAR8* Name, UINT8* Value, EFI_STATUS* Status) {
  // Size passes in the room available and is compared afterwards, so a successful read of zero
  // bytes does not count as a value.
  UINTN Size = sizeof(*Value);
  *Status = GetVariable(Name, &PcieSetupVariableGuid, nullptr, &Size, Value);
  return !EFI_ERROR(*Status) && Size == sizeof(*Value);
}

}  // namespace

void SetRootPortDefaults(UINT8* Record, UINT32 Series) {
  const UINT8 Ports = PchMaxPciePorts();
  ApplyPchBits(Record, kRootPortDefaultBits, CountOf(kRootPortDefaultBits), RootPorts(Ports));
  ApplyPchStores(Record, Packed<kRootPortDefaults>, RootPorts(Ports));
  for (UINT8 Port = 0; Port < Ports; Port++) {
    UINT8* Entry = Record + kRootPortConfigBase + kRootPortConfigSize * Port;
    Entry[0x06] = Port;  // PortIndex
    // For another series the field is not written and stays zero in a freshly allocated record.
    if (Series == kPchSeriesH || Series == kPchSeriesLp) {
      WriteUnaligned32(Entry + kSeriesValue, Series == kPchSeriesLp ? kSeriesValueLp : kSeriesValueH);
    }
  }
  ApplyPchStores(Record, Packed<kRootPortPair>, {kRootPortPairBase, kRootPortPairSize, Ports});
  UpdatePchField(Record, kPcieGeneralFlags, 0, 1u << 10);
  UpdatePchField(Record, kPciePowerFlags, 0, 1u << 0);
  ApplyPchStores(Record, Packed<kControllerPairDefaults>);
}

EFI_STATUS ReadPcieSetupVariables(UINT8* Record) {
  // PciePowerFlags bit 0 is built in as 1; PcieGeneralFlags bits 6, 7, 9, 10 as 0, 0, 0, 1.
  UpdatePchField(Record, kPciePowerFlags, 1u << 0, 1u << 0);
  UpdatePchField(Record, kPcieGeneralFlags, (1u << 6) | (1u << 7) | (1u << 9) | (1u << 10), 1u << 10);

  EFI_STATUS Status;
  UINT8 Value = 0;
  // Power management stays on unless the variable says 0.
  const bool Unmanaged = ReadSetupByte("PciePwrMgmt", &Value, &Status) && Value == 0;
  // Only a variable that reads as exactly 0 clears the bit and selects mode 0. A missing variable
  // or any other value gives bit 1 and mode 4.
  UpdatePchField(Record, kPciePowerFlags, 1u << 0, Unmanaged ? 0 : 1u << 0);
  const UINT8 PowerMode = Unmanaged ? kPowerUnmanaged : kPowerManaged;
  const UINT8 Ports = PchMaxPciePorts();
  for (UINT8 Port = 0; Port < Ports; Port++) {
    Record[kRootPortConfigBase + kRootPortConfigSize * Port + kPortPowerMode] = PowerMode;
  }

  // Zero is stored first, so a failed read or a value other than 1 leaves the field at 0.
  WriteUnaligned16(Record + kEarlyPcieValue, 0);
  Value = 0;
  // This read replaces Status, so the result of the first variable is not reported. An absent
  // variable still returns its error, although the record has been filled normally.
  if (ReadSetupByte("Quorin_EarlyPcie", &Value, &Status) && Value == 1) {
    WriteUnaligned16(Record + kEarlyPcieValue, 1000);
  }
  return Status;
}

void CompleteRootPorts(UINT8* Record, UINT16 BoardId) {
  const UINT8 Ports = PchMaxPciePorts();
  ApplyPchBits(Record, kRootPortBuiltInBits, CountOf(kRootPortBuiltInBits), RootPorts(Ports));
  ApplyPchStores(Record, Packed<kRootPortBuiltIns>, RootPorts(Ports));
  ApplyPchStores(Record, Packed<kRootPortPair>, {kRootPortPairBase, kRootPortPairSize, Ports});
  if (BoardId == kFallbackBoardId) {
    // On every series, ports beyond the series' count included.
    for (const auto& Request : kFallbackClockRequests) {
      // The old number is cleared before the new one goes in. For the pair {16, 7} the field is at
      // 0x018 + 16 * 0x64 = 0x658 and receives 0x7800. Port 16 may lie beyond the series' count
      // but is within the 20 slots of the area.
      UpdatePchField(Record, (UINT16)(kRootPortConfigBase + kRootPortConfigSize * Request[0] + kRootPortFlags),
                     kClockRequestNumberMask, kClockRequestUsed | ((UINT32)Request[1] << 12));
    }
    SetLanClockRequest(Record);
  }
  ApplyPchStores(Record, Packed<kRootPortLateBuiltIns>, RootPorts(Ports));
}
