/*
 * Fills the USB area of the PCH record in two passes, in which the later write wins.
 * SetUsbDefaults enables the ports the chipset series has and writes common over-current inputs
 * and USB 2 tuning. ConfigureUsbPorts then applies the built-in flags, the tuning of the board
 * family and, on the fallback board, a different over-current map. Both apply small tables of
 * stores and bit updates to runs of equally sized port entries.
 */
#include "policy/UsbPorts.h"

#include "pch/PchIdentity.h"
#include "platform/BaseMemory.h"
#include "policy/PchConfigFields.h"

namespace {

// Offsets from the start of the USB area.
constexpr UINT16 kUsbFlags = 0x000;
constexpr UINT16 kUsb2Ports = 0x004;
// Sixteen USB 2 entries of 0x10 bytes fill 0x004 to 0x103, so USB 3 starts here; ten USB 3 entries
// then end at 0x1A3, just below UsbFlagsA.
constexpr UINT16 kUsb3Ports = 0x104;
constexpr UINT16 kUsbPortSize = 0x10;
constexpr UINT16 kUsbFlagsA = 0x1A4;
constexpr UINT16 kUsbFlagsB = 0x1A8;
constexpr UINT16 kUsbFlagsC = 0x1AC;
// Within a port entry.
constexpr UINT16 kPortFlags = 0x0;
constexpr UINT16 kOverCurrentPin = 0x4;
constexpr UINT16 kUsb2Tuning = 0x8;
constexpr UINT32 kPortEnabled = 1u << 0;

constexpr PchEntries Usb2(UINT8 Count) { return {kUsb2Ports, kUsbPortSize, Count}; }
constexpr PchEntries Usb3(UINT8 Count) { return {kUsb3Ports, kUsbPortSize, Count}; }

constexpr PchBits kPortEnable[] = {{kPortFlags, kPortEnabled, kPortEnabled}};
constexpr PchStore kUsb2TuningDefault[] = {{kUsb2Tuning, 4, 0x01010203}};  // 3, 2, 1, 1
constexpr PchBits kUsbFlagsDefaults[] = {
    {kUsbFlagsA, 1u << 0, 0},
    {kUsbFlagsB, 1u << 0, 0},
    {kUsbFlagsC, 1u << 0, 0},
};
// Built in: UsbFlags bits 0 and 1 clear; every port enabled; UsbFlagsB and C bit 0 set, A clear.
constexpr PchBits kUsbFlagsBuiltIns[] = {{kUsbFlags, 0x3, 0}};
constexpr PchBits kUsbFlagsLateBuiltIns[] = {
    {kUsbFlagsB, 1u << 0, 1u << 0},
    {kUsbFlagsC, 1u << 0, 1u << 0},
    {kUsbFlagsA, 1u << 0, 0},
};

// Tuning by board family: 2 tunes USB 2 ports 0-9, 1 all sixteen.
constexpr PchStore kFamily2Tuning[] = {{kUsb2Tuning, 2, 7}, {kUsb2Tuning + 2, 1, 2}, {kUsb2Tuning + 3, 1, 1}};
// One four-byte store gives the bytes 7, 0, 3, 0, where family 2 gets 7, 0, 2, 1.
constexpr PchStore kFamily1Tuning[] = {{kUsb2Tuning, 4, 0x00030007}};

// Over-current inputs: the defaults pair the ports, the fallback board has its own map.
constexpr UINT8 kUsb2OverCurrentDefault[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
constexpr UINT8 kUsb3OverCurrentDefault[] = {0, 0, 1, 1, 2, 2};
constexpr UINT8 kUsb2OverCurrentFallback[] = {2, 5, 4, 4, 1, 1, 8, 0, 5, 2, 8, 6, 3, 6};
constexpr UINT8 kUsb3OverCurrentFallback[] = {8, 1, 1, 0, 0, 8, 2, 2, 3, 8};

// For an unknown series the count is 0, so no USB 2 port is enabled, though tuning and
// over-current bytes are still written.
UINT8 Usb2PortCount() {
  switch (PchSeries()) {
    case kPchSeriesH:
      return 16;
    case kPchSeriesLp:
      return 12;
    default:
      return 0;
  }
}

// Count is the length of the map, not the number of ports in the series. The input for USB 2 port
// 3 lands at 0x004 + 0x30 + 4 = 0x38 in the area.
void SetOverCurrentPins(UINT8* UsbArea, UINT16 Ports, const UINT8* Pins, UINTN Count) {
  for (UINTN Port = 0; Port < Count; Port++) {
    UsbArea[Ports + kUsbPortSize * Port + kOverCurrentPin] = Pins[Port];
  }
}

}  // namespace

void SetUsbDefaults(UINT8* UsbArea) {
  ApplyPchBits(UsbArea, kPortEnable, CountOf(kPortEnable), Usb2(Usb2PortCount()));
  ApplyPchBits(UsbArea, kPortEnable, CountOf(kPortEnable), Usb3(PchMaxUsb3Ports()));
  // The map has 14 entries, so the over-current bytes of USB 2 ports 14 and 15 are left as they
  // were.
  SetOverCurrentPins(UsbArea, kUsb2Ports, kUsb2OverCurrentDefault, CountOf(kUsb2OverCurrentDefault));
  SetOverCurrentPins(UsbArea, kUsb3Ports, kUsb3OverCurrentDefault, CountOf(kUsb3OverCurrentDefault));
  ApplyPchStores(UsbArea, Packed<kUsb2TuningDefault>, Usb2(kUsb2PortSlots));
  ApplyPchBits(UsbArea, kUsbFlagsDefaults, CountOf(kUsbFlagsDefaults));
}

// Meant to follow SetUsbDefaults on the same area: a board family other than 1 or 2 keeps the
// tuning already there, and a board other than the fallback keeps its over-current inputs.
void ConfigureUsbPorts(UINT8* UsbArea, UINT8 BoardFamily, UINT16 BoardId) {
  ApplyPchBits(UsbArea, kUsbFlagsBuiltIns, CountOf(kUsbFlagsBuiltIns));
  ApplyPchBits(UsbArea, kPortEnable, CountOf(kPortEnable), Usb2(Usb2PortCount()));
  ApplyPchBits(UsbArea, kPortEnable, CountOf(kPortEnable), Usb3(PchMaxUsb3Ports()));
  // Turns bit 0 of UsbFlagsB and UsbFlagsC back on after SetUsbDefaults cleared it.
  ApplyPchBits(UsbArea, kUsbFlagsLateBuiltIns, CountOf(kUsbFlagsLateBuiltIns));
  if (BoardFamily == 2) {
    // Ports 10 to 15 are not touched and keep the default bytes 3, 2, 1, 1.
    ApplyPchStores(UsbArea, Packed<kFamily2Tuning>, Usb2(10));
  } else if (BoardFamily == 1) {
    ApplyPchStores(UsbArea, Packed<kFamily1Tuning>, Usb2(kUsb2PortSlots));
  }
  if (BoardId == kFallbackBoardId) {
    // On every series, entries beyond the series' count included.
    SetOverCurrentPins(UsbArea, kUsb2Ports, kUsb2OverCurrentFallback, CountOf(kUsb2OverCurrentFallback));
    SetOverCurrentPins(UsbArea, kUsb3Ports, kUsb3OverCurrentFallback, CountOf(kUsb3OverCurrentFallback));
  }
}
