// Delays measured on the time-stamp counter at the frequency the boot
// measured once (FirmwareServices' GetTscFrequency).
#pragma once

#include "platform/PiBase.h"

// Busy-waits on the time-stamp counter, at most this many spins a
// microsecond asked (plus one microsecond's); returns Microseconds.
constexpr UINT64 kMaxDelaySpinsPerMicrosecond = 200;
UINTN MicroSecondDelay(UINTN Microseconds);
