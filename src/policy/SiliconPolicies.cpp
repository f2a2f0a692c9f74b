/*
 * Builds the silicon policies one after another and installs each as a PPI once its last adjusting
 * step has run. The steps are independent: a record that cannot be built is skipped and the next
 * one is still tried. Records and descriptors come from pool and are not freed here, since the PPI
 * database goes on pointing at them.
 */
#include "policy/SiliconPolicies.h"

#include "board/PlatformInfo.h"
#include "frame/FrameDescriptors.h"
#include "memory/MemoryConfig.h"
#include "platform/FirmwareServices.h"
#include "policy/CpuPolicy.h"
#include "policy/PchConfig.h"
#include "policy/PolicyBlockTable.h"
#include "security/MePolicy.h"
#include "security/SgxPolicy.h"

namespace {

// Publishes Record through a fresh pool descriptor: the installation's
// status, or EFI_SUCCESS with the policy unpublished when there is no descriptor.
EFI_STATUS PublishPolicy(const EFI_GUID* Guid, void* Record) {
  // Each policy needs its own descriptor, because installation keeps the pointer rather than a
  // copy.
  EFI_PEI_PPI_DESCRIPTOR* Descriptor =
      static_cast<EFI_PEI_PPI_DESCRIPTOR*>(AllocateZeroPool(sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  if (Descriptor == nullptr) {
    return EFI_SUCCESS;
  }
  Descriptor->Flags = kPpiListFlags;
  Descriptor->Guid = Guid;
  Descriptor->Ppi = Record;
  return InstallPpi(Descriptor);
}

// The fixed windows cover 0xFE600000 to 0xFE7FFFFF in memory and ports 0xD000 to 0xD00F.
void BuildEarlyResourcePolicy() {
  EarlyResourcePolicy* Policy = static_cast<EarlyResourcePolicy*>(AllocateZeroPool(sizeof(EarlyResourcePolicy)));
  if (Policy == nullptr) {
    return;
  }
  Policy->Revision = kPolicyRevision;
  Policy->RangeFirst = 2;
  Policy->RangeLast = 10;
  Policy->MmioWindowBase = 0xFE600000;
  Policy->MmioWindowSize = 0x200000;
  Policy->IoWindowBase = 0xD000;
  Policy->IoWindowSize = 16;
  PlatformInfo* Info = nullptr;
  // Without platform information ResourceFlags keeps the zero from the allocation, and the policy
  // is still published.
  if (!EFI_ERROR(GetPlatformInfo(&Info)) && Info != nullptr) {
    Policy->ResourceFlags = Info->EcPresent & 1u;
  }
  PublishPolicy(&EarlyResourcePolicyGuid, Policy);
}

}  // namespace

BOOT_STEP EFI_STATUS BuildSiliconPolicies() {
  BuildEarlyResourcePolicy();

  void* Pch = nullptr;
  // CompletePchConfig must run before publishing, as installing a PPI can notify its consumers at
  // once.
  if (!EFI_ERROR(BuildPchConfig(&Pch)) && Pch != nullptr) {
    CompletePchConfig(Pch);
    PublishPolicy(&PchConfigGuid, Pch);
  }

  void* Cpu = nullptr;
  if (!EFI_ERROR(BuildCpuPolicy(&Cpu)) && Cpu != nullptr) {
    SgxPolicyStep(Cpu);
    PublishPolicy(&CpuPolicyGuid, Cpu);
  }

  FlagsPolicy* Flags = static_cast<FlagsPolicy*>(AllocateZeroPool(sizeof(FlagsPolicy)));
  if (Flags != nullptr) {
    Flags->Flags = kFlagsPolicyFlags;
    Flags->Revision = kPolicyRevision;
    PublishPolicy(&FlagsPolicyGuid, Flags);
  }

  PolicyBlockTable* Table = nullptr;
  // MemoryConfigStep gets the table with its block defaults already in place and runs before
  // consumers can find it.
  if (!EFI_ERROR(BuildPolicyBlockTable(&Table)) && Table != nullptr) {
    MemoryConfigStep(Table);
    PublishPolicy(&EarlySiliconPolicyGuid, Table);
  }

  MePolicyHeader* Me = static_cast<MePolicyHeader*>(AllocateZeroPool(sizeof(MePolicyHeader)));
  if (Me == nullptr) {
    return EFI_SUCCESS;
  }
  Me->Flags = kMePolicyInitialFlags;
  Me->Revision = kPolicyRevision;
  // The step's status is dropped: the record is published even when the setup variables could not
  // be read.
  MePolicyStep(Me);
  return PublishPolicy(&MePolicyGuid, Me);
}
