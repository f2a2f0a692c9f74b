#include "board/PlatformInfo.h"

#include "platform/FirmwareServices.h"

EFI_STATUS GetPlatformInfo(PlatformInfo** Info) {
  *Info = nullptr;
  void* Hob = GetFirstGuidHob(&PlatformInfoHobGuid);
  if (Hob == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Info = static_cast<PlatformInfo*>(GetGuidHobData(Hob));
  return EFI_SUCCESS;
}

// Placeholder until the board-controller and product-identification work lands.
EFI_STATUS CompletePlatformInfo(PlatformInfo* Info) {
  (void)Info;
  return EFI_SUCCESS;
}
