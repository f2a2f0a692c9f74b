#include "frame/PermanentMemory.h"

// Placeholder until the permanent-memory work lands.
EFI_STATUS EFIAPI OnPermanentMemoryReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                         void* Ppi) {
  (void)PeiServices;
  (void)NotifyDescriptor;
  (void)Ppi;
  return EFI_SUCCESS;
}
