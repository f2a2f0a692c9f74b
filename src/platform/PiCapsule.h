// The capsule PPI of the capsule module (PI volume 1). Only its second
// member is called here; the others are kept for the table's layout.
#pragma once

#include "platform/PiPeiServices.h"

typedef EFI_STATUS(EFIAPI* EFI_PEI_CAPSULE_CHECK_UPDATE)(PEI_SERVICES_PTR PeiServices);

struct EFI_PEI_CAPSULE_PPI {
  VOID* Coalesce;
  EFI_PEI_CAPSULE_CHECK_UPDATE CheckCapsuleUpdate;
  VOID* CapsuleProcessing;
};
static_assert(offsetof(EFI_PEI_CAPSULE_PPI, CheckCapsuleUpdate) == 4, "CheckCapsuleUpdate is slot 1");

inline constexpr EFI_GUID gEfiPeiCapsulePpiGuid = {
    0x3ACF33EE, 0xD892, 0x40F4, {0xA2, 0xFC, 0x38, 0x54, 0xD2, 0xE1, 0x32, 0x3D}};
