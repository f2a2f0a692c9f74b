// The board's pad settings and the GPE block assignment.
#pragma once

#include "pch/GpioProgramming.h"

constexpr UINT32 kBoardGpioTableCount = 192;

// Entry Index of the board table (all H-series pads, Config1 0); Table is unused.
void ReadBoardGpioTable(const void* Table, UINT32 Index, GpioPadConfig* Entry);
// Programs the board table with the GPIO engine.
EFI_STATUS ProgramBoardGpioTable();

// Routes GPIO groups 6, 3 and 4 to the three GPE blocks; EFI_INVALID_PARAMETER,
// with nothing written, when the PCH has no such groups (LP).
EFI_STATUS AssignGpeGroups();
