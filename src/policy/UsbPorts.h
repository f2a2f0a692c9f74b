// The USB area of the PCH policy record: one entry per USB 2 and USB 3 port
// with its enable bit and over-current input, tuning bytes for USB 2 ports.
#pragma once

#include "platform/PiBase.h"

void SetUsbDefaults(UINT8* UsbArea);
// The built-in values, the tuning set of the board family and the fallback
// board's over-current map.
void ConfigureUsbPorts(UINT8* UsbArea, UINT8 BoardFamily, UINT16 BoardId);
