/*
 * Derives the PCH series from the LPC bridge's device ID, and the stepping and port counts from
 * the series. The other queries all go through PchSeries, which reads the hardware again at each
 * call.
 */
#include "pch/PchIdentity.h"

#include "platform/HardwareAccess.h"

namespace {

constexpr UINTN kLpcDeviceId = PciCfgAddress(0, 31, 0, 0x02);
constexpr UINTN kLpcRevisionId = PciCfgAddress(0, 31, 0, 0x08);

constexpr UINT16 kLpDeviceIds[] = {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48};
constexpr UINT16 kHFirst = 0xA140;
constexpr UINT16 kHLast = 0xA151;
constexpr UINT16 kHGap = 0xA14C;

constexpr struct {
  // Part of the key, because revisions repeat: 0x10 means stepping 1 on H but 35 on LP.
  UINT8 Series;
  UINT8 Revision;
  UINT8 Stepping;
} kSteppings[] = {
    {kPchSeriesH, 0x10, 1},   {kPchSeriesH, 0x20, 2},   {kPchSeriesH, 0x30, 3},   {kPchSeriesH, 0x31, 4},
    {kPchSeriesLp, 0x10, 35}, {kPchSeriesLp, 0x11, 36}, {kPchSeriesLp, 0x20, 37}, {kPchSeriesLp, 0x21, 38},
};

// Index by series - 1: H, LP, other.
constexpr UINT8 kPciePorts[] = {20, 12, 0};
constexpr UINT8 kSataPorts[] = {8, 3, 0};
constexpr UINT8 kUsb3Ports[] = {10, 6, 0};

UINT32 SeriesOf(UINT16 DeviceId) {
  for (UINT16 Id : kLpDeviceIds) {
    if (DeviceId == Id) {
      return kPchSeriesLp;
    }
  }
  // The H IDs form one inclusive range with a single hole at 0xA14C, which counts as other.
  if (DeviceId >= kHFirst && DeviceId <= kHLast && DeviceId != kHGap) {
    return kPchSeriesH;
  }
  return kPchSeriesOther;
}

}  // namespace

UINT32 PchSeries() { return SeriesOf(MmioRead16(kLpcDeviceId)); }

UINT32 PchStepping() {
  const UINT32 Series = PchSeries();
  const UINT8 Revision = MmioRead8(kLpcRevisionId);
  for (const auto& Entry : kSteppings) {
    if (Entry.Series == Series && Entry.Revision == Revision) {
      return Entry.Stepping;
    }
  }
  return kPchSteppingUnknown;
}

UINT32 IsKnownPch() { return PchSeries() == kPchSeriesOther ? kPchUnknown : kPchKnown; }

// The series is 1, 2 or 3, so the index stays within 0 to 2. A new series value needs an entry in
// all three port tables.
UINT8 PchMaxPciePorts() { return kPciePorts[PchSeries() - 1]; }
UINT8 PchMaxSataPorts() { return kSataPorts[PchSeries() - 1]; }
UINT8 PchMaxUsb3Ports() { return kUsb3Ports[PchSeries() - 1]; }
