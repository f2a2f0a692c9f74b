// The main sequence: every boot's road through the module, run when the
// read-only variable PPI appears. Each step runs whatever the earlier ones returned.
#include "board/BoardExpanders.h"
#include "board/BoardIdentity.h"
#include "board/PlatformInfo.h"
#include "frame/BootMode.h"
#include "frame/DefaultStore.h"
#include "frame/FrameDescriptors.h"
#include "frame/PowerManagement.h"
#include "pch/BoardGpioTable.h"
#include "pch/GpioProgramming.h"
#include "pch/PchInit.h"
#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "policy/SiliconPolicies.h"

namespace {

constexpr UINT16 kLpcIoEnables = 0x82;
constexpr UINT16 kEmbeddedControllerDecode = 0x0800;

// Both ends are inclusive: boards 0x41 to 0x46 get the GPE group assignment, 0x40 and 0x47 do not.
constexpr UINT16 kGpeAssignFirstBoard = 0x41;
constexpr UINT16 kGpeAssignLastBoard = 0x46;

constexpr UINT8 kHostBridgeS3AttributeRegisters[][2] = {{0x80, 0x30}, {0x85, 0x33}, {0x86, 0x33}};

// Fetches the platform record itself rather than taking it from the caller. If that fails, all
// board programming is skipped, including the GPIO table that does not use the record.
void ProgramBoardLevel() {
  PlatformInfo* Info = nullptr;
  if (EFI_ERROR(GetPlatformInfo(&Info)) || Info == nullptr) {
    return;
  }
  ProgramBoardGpioTable();
  ClearGpioEventStatus();
  if (Info->BoardId >= kGpeAssignFirstBoard && Info->BoardId <= kGpeAssignLastBoard) {
    AssignGpeGroups();
  }
  ProgramBoardExpanders(Info);
}

void SetS3HostBridgeAttributes() {
  if (GetBootMode() != BOOT_ON_S3_RESUME) {
    return;
  }
  for (const auto& Register : kHostBridgeS3AttributeRegisters) {
    MmioWrite8(PciCfgAddress(0, 0, 0, Register[0]), Register[1]);
  }
}

}  // namespace

EFI_STATUS EFIAPI OnVariablePpiReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                     void* Ppi) {
  (void)PeiServices;
  (void)NotifyDescriptor;
  (void)Ppi;

  PlatformInfo Info;
  ZeroMem(&Info, sizeof(Info));

  // The old value is kept so that exactly this setting can be put back if no embedded controller
  // turns up.
  const UINT16 LpcEnables = MmioRead16(PciCfgAddress(0, 31, 0, kLpcIoEnables));
  SetLpcIoEnables((UINT16)(LpcEnables | kEmbeddedControllerDecode));

  // Presence is assumed before IdentifyBoard runs; a 0 found afterwards withdraws the decode
  // opened above.
  Info.EcPresent = 1;
  IdentifyBoard(&Info);
  if (Info.EcPresent == 0) {
    SetLpcIoEnables(LpcEnables);
  }

  CompletePlatformInfo(&Info);
  // The HOB receives a copy of this stack record, so every field must be final by now.
  BuildGuidDataHob(&PlatformInfoHobGuid, &Info, sizeof(Info));

  PublishDefaultStore();
  DetermineBootMode();
  BuildSiliconPolicies();
  ProgramBoardLevel();

  // OnPolicyPpiReady reads the boot mode and the platform record, so the steps that settle both
  // come before this registration.
  NotifyPpi(&PolicyReadyNotify);
  MainPchInit();

  PrepareSleepRegisters();
  SetS3HostBridgeAttributes();

  // Only the status of this installation reaches the caller.
  return InstallPpi(&ResetPpiDescriptor);
}
