// Which PCH the board carries, from the LPC bridge's IDs. Recomputed at every
// call: the module holds no writable data.
#pragma once

#include "platform/PiBase.h"

constexpr UINT32 kPchSeriesH = 1;
constexpr UINT32 kPchSeriesLp = 2;
constexpr UINT32 kPchSeriesOther = 3;

constexpr UINT32 kPchKnown = 1;
constexpr UINT32 kPchUnknown = 2;

// Stepping code of any revision the series does not list, and of unlisted PCHs.
constexpr UINT32 kPchSteppingUnknown = 39;

UINT32 PchSeries();
UINT32 PchStepping();
UINT32 IsKnownPch();

UINT8 PchMaxPciePorts();
UINT8 PchMaxSataPorts();
UINT8 PchMaxUsb3Ports();
