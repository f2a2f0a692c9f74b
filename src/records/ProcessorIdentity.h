// What the block defaults ask of the processor and the host bridge.
#pragma once

#include "platform/PiBase.h"

// Signatures (CPUID leaf 1 EAX AND 0x0FFF0FF0) that some defaults depend on.
constexpr UINT32 kProcessorSignature406E0 = 0x406E0;
constexpr UINT32 kProcessorSignature506E0 = 0x506E0;

// Each executes CPUID leaf 1 afresh.
UINT32 ProcessorSignature();
UINT32 ProcessorStepping();
// PCI device ID of 0:0:0; 0xFFFF when the host bridge does not answer.
UINT16 HostBridgeDeviceId();
