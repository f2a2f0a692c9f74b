/*
 * Splits CPUID leaf 1 EAX into signature and stepping, and reads the host bridge's device ID from
 * memory-mapped configuration space.
 */
#include "records/ProcessorIdentity.h"

#include "platform/HardwareAccess.h"

namespace {
UINT32 CpuIdLeaf1Eax() {
  UINT32 Eax = 0;
  CpuId(1, &Eax, nullptr, nullptr, nullptr);
  return Eax;
}
}  // namespace

// The mask drops the stepping and the type bits 12 and 13: 0x406E3 gives 0x406E0 here and 3 from
// ProcessorStepping.
UINT32 ProcessorSignature() { return CpuIdLeaf1Eax() & 0x0FFF0FF0u; }

UINT32 ProcessorStepping() { return CpuIdLeaf1Eax() & 0xFu; }

UINT16 HostBridgeDeviceId() { return MmioRead16(PciCfgAddress(0, 0, 0, 0x02)); }
