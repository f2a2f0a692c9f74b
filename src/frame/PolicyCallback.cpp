/*
 * Handles the arrival of the silicon policy PPI: on a flash-update boot it writes 1 to a
 * memory-controller register, on other boots it writes nothing. The register address is found by
 * going from the PPI to its system-agent block and adding a fixed offset to the MchBar value
 * stored there.
 */
#include "board/PlatformInfo.h"
#include "frame/FrameDescriptors.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "platform/Unaligned.h"
#include "records/PolicyBlockTable.h"
#include "records/PolicyRecords.h"

namespace {
constexpr UINT32 kFlashUpdateMchRegister = 0x5D10;
}

EFI_STATUS EFIAPI OnPolicyPpiReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                   void* Ppi) {
  (void)PeiServices;
  (void)NotifyDescriptor;
  (void)Ppi;

  const EFI_BOOT_MODE Mode = GetBootMode();
  PlatformInfo* Info = nullptr;
  // A missing platform record ends the callback here in any boot mode, before the flash-update
  // write.
  if (EFI_ERROR(GetPlatformInfo(&Info)) || Info == nullptr) {
    return EFI_NOT_FOUND;
  }

  if (Mode == BOOT_ON_FLASH_UPDATE) {
    // Without the policy or its block 0 there is no MchBar to write to.
    void* Table = nullptr;
    void* Block = nullptr;
    if (!EFI_ERROR(LocatePpi(&EarlySiliconPolicyGuid, &Table)) && Table != nullptr &&
        !EFI_ERROR(GetPolicyBlock(static_cast<PolicyBlockTable*>(Table), kSystemAgentBlockId, &Block)) &&
        Block != nullptr) {
      // Read without assuming 4-byte alignment. An MchBar of 0xFED10000 puts the write at
      // 0xFED15D10.
      const UINT32 MchBar = ReadUnaligned32(static_cast<UINT8*>(Block) + kSystemAgentMchBarOffset);
      MmioWrite8(MchBar + kFlashUpdateMchRegister, 1);
    }
  }
  return EFI_SUCCESS;
}
