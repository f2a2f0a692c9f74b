#pragma once

#include "platform/PiBase.h"

struct GpioPadConfig;

EFI_STATUS ProgramGpioTable(const GpioPadConfig* Table, UINT32 Count);
EFI_STATUS ClearGpioEventStatus();
