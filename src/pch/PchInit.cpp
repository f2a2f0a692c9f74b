#include "pch/PchInit.h"

#include "platform/HardwareAccess.h"

// Placeholders until the PCH stages land.
void EarlyPchInit() {}
void MainPchInit() {}

// Minimal form of the LPC enable write: the mirrored sideband write and the lock test land with the PCH stages.
EFI_STATUS SetLpcIoEnables(UINT16 Value) {
  const UINTN Register = PciCfgAddress(0, 31, 0, 0x82);
  if (MmioRead16(Register) == Value) {
    return EFI_SUCCESS;
  }
  MmioWrite16(Register, Value);
  return EFI_SUCCESS;
}
