#pragma once

#include "platform/PiBase.h"

// Adds the SGX settings to the CPU policy record.
EFI_STATUS SgxPolicyStep(void* CpuPolicy);
