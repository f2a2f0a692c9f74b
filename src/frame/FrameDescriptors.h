// The module's static PPI and notify descriptors: one-entry lists in read-only data.
#pragma once

#include "platform/DescriptorLists.h"
#include "platform/PiPeiServices.h"

extern const EFI_PEI_NOTIFY_DESCRIPTOR VariableReadyNotify;
extern const EFI_PEI_NOTIFY_DESCRIPTOR MemoryReadyNotify;
// Registered from inside OnVariablePpiReady once the silicon policies are built, not at module
// entry like the two above.
extern const EFI_PEI_NOTIFY_DESCRIPTOR PolicyReadyNotify;
extern const EFI_PEI_PPI_DESCRIPTOR ResetPpiDescriptor;

// The returned status is that of the memory notify registration alone.
extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE FileHandle, PEI_SERVICES_PTR PeiServices);
EFI_STATUS EFIAPI OnVariablePpiReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                     void* Ppi);
EFI_STATUS EFIAPI OnPolicyPpiReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                   void* Ppi);
// Does not come back to its caller: after the port write it stays in CpuDeadLoop.
EFI_STATUS EFIAPI ResetSystem(PEI_SERVICES_PTR PeiServices);
