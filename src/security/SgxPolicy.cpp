#include "security/SgxPolicy.h"

// Placeholder until the SGX step lands.
EFI_STATUS SgxPolicyStep(void* CpuPolicy) {
  (void)CpuPolicy;
  return EFI_SUCCESS;
}
