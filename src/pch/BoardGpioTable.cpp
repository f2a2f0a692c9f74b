#include "pch/BoardGpioTable.h"

// Placeholders until the board GPIO table lands.
const GpioPadConfig* const BoardGpioTable = nullptr;

EFI_STATUS AssignGpeGroups() { return EFI_SUCCESS; }
