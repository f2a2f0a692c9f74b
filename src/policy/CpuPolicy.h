// Builds the CpuPolicy record.
#pragma once

#include "platform/PiBase.h"
#include "records/CpuPolicyRecord.h"

// CPUID leaf 1 ECX: safer-mode extensions.
constexpr UINT32 kCpuIdEcxSmx = 1u << 6;

// The GETSEC capabilities, or 0 without safer-mode extensions. CR4 is
// restored before it returns.
UINT32 QuerySmxCapabilities();

// Allocates and fills the CpuPolicy record (a CpuPolicy*); EFI_OUT_OF_RESOURCES
// and nothing stored when either allocation fails.
EFI_STATUS BuildCpuPolicy(void** Record);
