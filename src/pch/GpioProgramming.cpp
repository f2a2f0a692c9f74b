#include "pch/GpioProgramming.h"

// Placeholders until the GPIO engine lands.
EFI_STATUS ProgramGpioTable(const GpioPadConfig* Table, UINT32 Count) {
  (void)Table;
  (void)Count;
  return EFI_SUCCESS;
}

EFI_STATUS ClearGpioEventStatus() { return EFI_SUCCESS; }
