#include "security/MePolicy.h"

// Placeholder until the ME policy step lands.
EFI_STATUS MePolicyStep(void* MePolicy) {
  (void)MePolicy;
  return EFI_SUCCESS;
}
