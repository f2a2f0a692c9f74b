#pragma once

#include "platform/PiBase.h"

// Allocates the CPU policy record; EFI_OUT_OF_RESOURCES and nothing stored on failure.
EFI_STATUS BuildCpuPolicy(void** Record);
