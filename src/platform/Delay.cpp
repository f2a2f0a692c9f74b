#include "platform/Delay.h"

#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

UINTN MicroSecondDelay(UINTN Microseconds) {
  UINT64 Ticks = GetTscFrequency() * Microseconds / 1000000u;
  // A TSC that barely moves would hold the spin for ever; a TSC read and a
  // pause take far longer than 1 us / kMaxDelaySpinsPerMicrosecond anywhere.
  const UINT64 MaxSpins = ((UINT64)Microseconds + 1) * kMaxDelaySpinsPerMicrosecond;
  UINT64 Start = ReadTsc();
  // Unsigned distance survives a TSC wrap.
  for (UINT64 Spins = 0; ReadTsc() - Start <= Ticks && Spins < MaxSpins; Spins++) {
    CpuPause();
  }
  return Microseconds;
}
