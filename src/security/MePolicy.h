#pragma once

#include "platform/PiBase.h"

// Fills the ME policy record from the ME setup variables.
EFI_STATUS MePolicyStep(void* MePolicy);
