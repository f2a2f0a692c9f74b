// The pre-memory silicon policies: built in one pass, each published as a
// PPI under its own GUID as soon as it is complete.
#pragma once

#include "platform/PiBase.h"

// Builds and publishes every policy in order; the status of the last PPI
// installation (EFI_SUCCESS when the MePolicy cannot be allocated).
EFI_STATUS BuildSiliconPolicies();
