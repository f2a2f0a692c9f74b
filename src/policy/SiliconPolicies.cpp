#include "policy/SiliconPolicies.h"

// Placeholder until policy building lands: nothing is published.
EFI_STATUS BuildSiliconPolicies() { return EFI_SUCCESS; }
