#pragma once

#include "platform/PiBase.h"

void EarlyPchInit();
void MainPchInit();
// Writes the LPC I/O decode enables (0:31:0 register 0x82); nothing when they already hold Value.
EFI_STATUS SetLpcIoEnables(UINT16 Value);
