// Visibility of the ME interface functions (bus 0, device 22, functions 0-4):
// a disable bit per function in the PCH fabric (sideband port 0xBA), and for
// the functions with a memory BAR (0, 1, 4) a low-power state behind it.
#pragma once

#include "platform/PiBase.h"

constexpr UINT8 kMeInterfaceDevice = 22;
constexpr UINT8 kMeFunctionCount = 5;

// Enable == 1 enables, any other value disables; a function past 4 is ignored.
void SetMeFunctionState(UINT8 Function, UINT8 Enable);
// Functions 0, 1 and 4 only; any other does nothing.
void WakeMeFunction(UINT8 Function);
void QuiesceMeFunction(UINT8 Function);
