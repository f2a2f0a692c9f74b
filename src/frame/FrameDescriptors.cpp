/*
 * Defines the constant descriptors that tie this module's callbacks to the PPIs they wait for,
 * plus the one PPI the module installs itself. PeimEntry registers the variable and memory
 * notifies; OnVariablePpiReady later registers the policy notify and, as its last step, installs
 * the reset PPI.
 */
#include "frame/FrameDescriptors.h"

#include "frame/PermanentMemory.h"
#include "records/PolicyRecords.h"

constexpr EFI_PEI_NOTIFY_DESCRIPTOR VariableReadyNotify = {kNotifyListFlags, &gEfiPeiReadOnlyVariable2PpiGuid,
                                                           OnVariablePpiReady};
constexpr EFI_PEI_NOTIFY_DESCRIPTOR MemoryReadyNotify = {kNotifyListFlags, &gEfiPeiMemoryDiscoveredPpiGuid,
                                                         OnPermanentMemoryReady};
constexpr EFI_PEI_NOTIFY_DESCRIPTOR PolicyReadyNotify = {kNotifyListFlags, &EarlySiliconPolicyGuid,
                                                         OnPolicyPpiReady};

// Needs static storage, because the installed descriptor still points at it after the install call
// returns.
static constexpr EFI_PEI_RESET_PPI ResetPpi = {ResetSystem};
// The foundation takes a mutable pointer but never writes through it.
constexpr EFI_PEI_PPI_DESCRIPTOR ResetPpiDescriptor = {kPpiListFlags, &gEfiPeiResetPpiGuid,
                                                       const_cast<EFI_PEI_RESET_PPI*>(&ResetPpi)};
