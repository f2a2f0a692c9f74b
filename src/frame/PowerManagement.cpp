#include "frame/PowerManagement.h"

#include "platform/HardwareAccess.h"

namespace {

constexpr UINTN kPmcVendorId = PciCfgAddress(0, 31, 2, 0x00);
constexpr UINTN kPmcAcpiBase = PciCfgAddress(0, 31, 2, 0x40);
constexpr UINTN kPmcA4 = PciCfgAddress(0, 31, 2, 0xA4);

constexpr UINT16 kPm1EnablePort = 0x1802;
constexpr UINT16 kGpeEnablePort = 0x189C;
constexpr UINT16 kPm1WakeStatus = 0x8000;
constexpr UINT32 kSleepTypeS5 = 0x1C00;

}  // namespace

BOOT_STEP void PrepareSleepRegisters() {
  MmioWrite8(kPmcA4, (UINT8)((MmioRead8(kPmcA4) & ~0x02u) | 0x01u));

  IoWrite16(kPm1EnablePort, 0);
  IoWrite32(kGpeEnablePort, 0);

  // A PMC that does not answer leaves the base undefined; the module's
  // other ACPI accesses use the fixed base, so this one does too.
  UINT16 AcpiBase = kFixedAcpiBase;
  if (MmioRead16(kPmcVendorId) != 0xFFFF) {
    AcpiBase = (UINT16)(MmioRead16(kPmcAcpiBase) & 0xFFFC);
  }
  if ((IoRead16(AcpiBase) & kPm1WakeStatus) == 0) {
    const UINT16 Pm1Control = (UINT16)(AcpiBase + 4);
    IoWrite32(Pm1Control, IoRead32(Pm1Control) | kSleepTypeS5);
  }
}
