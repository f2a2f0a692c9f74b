#pragma once

#include "platform/PiPeiServices.h"

EFI_STATUS EFIAPI OnPermanentMemoryReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                         void* Ppi);
