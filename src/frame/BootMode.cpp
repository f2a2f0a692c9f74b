/*
 * Settles the boot mode in two stages that hand over through GetBootMode and SetBootMode.
 * DetermineBootMode replaces the incoming mode according to the wake state and power flags,
 * without regard to priority, and stores it. FinishBootMode reads it back, lets a capsule and the
 * fast-boot test compete by table rank, and stores the result. The PPIs are installed last,
 * because installing one can run notify callbacks that read the mode.
 */
#include "frame/BootMode.h"

#include "frame/FrameDescriptors.h"
#include "frame/PowerManagement.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "platform/PiCapsule.h"

namespace {

constexpr UINT16 kPm1StatusPort = kFixedAcpiBase + 0x00;
constexpr UINT16 kPm1ControlPort = kFixedAcpiBase + 0x04;
constexpr UINT16 kPm1WakeStatus = 0x8000;
constexpr UINT32 kSleepTypeMask = 0x1C00;
constexpr UINT32 kSleepTypeS3 = 0x1400;
constexpr UINT32 kSleepTypeS4 = 0x1800;
constexpr UINT32 kSleepTypeS5 = 0x1C00;

constexpr UINTN kPmcPowerFlags = PciCfgAddress(0, 31, 2, 0xA4);
constexpr UINT16 kPowerLossFlags = 0x0006;
constexpr UINT16 kDefaultSettingsFlag = 0x0004;

constexpr UINT16 kTcoStatusPort = 0x406;
constexpr UINT16 kTcoStatusFlag = 0x0001;

constexpr CHAR8 kBootStateName[] = "BootState";

// A mode missing from the table yields kBootModePriorityCount, which callers must test for before
// comparing ranks.
UINTN PriorityIndex(EFI_BOOT_MODE Mode) {
  UINTN Index = 0;
  while (Index < kBootModePriorityCount && BootModePriority[Index] != Mode) {
    Index++;
  }
  return Index;
}

}  // namespace

constexpr UINT8 BootModePriority[kBootModePriorityCount] = {
    BOOT_IN_RECOVERY_MODE, BOOT_WITH_DEFAULT_SETTINGS, BOOT_ON_FLASH_UPDATE,
    BOOT_ON_S2_RESUME, BOOT_ON_S3_RESUME, BOOT_ON_S4_RESUME,
    BOOT_WITH_MINIMAL_CONFIGURATION, BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
    BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, BOOT_WITH_FULL_CONFIGURATION,
    BOOT_ON_S5_RESUME, 0x80};

// Both announce the mode by their presence alone: no interface.
constexpr EFI_PEI_PPI_DESCRIPTOR MasterBootModePpiDescriptor = {kPpiListFlags, &gEfiPeiMasterBootModePpiGuid, nullptr};
constexpr EFI_PEI_PPI_DESCRIPTOR NonS3BootPpiDescriptor = {kPpiListFlags, &NonS3BootPpiGuid, nullptr};

EFI_STATUS UpdateBootModeByPriority(EFI_BOOT_MODE* Mode, EFI_BOOT_MODE NewMode) {
  const UINTN Current = PriorityIndex(*Mode);
  const UINTN Proposed = PriorityIndex(NewMode);
  if (Current == kBootModePriorityCount || Proposed == kBootModePriorityCount) {
    return EFI_NOT_FOUND;
  }
  // On equal rank nothing changes. With Mode at S3 resume (index 4), a proposed flash update
  // (index 2) wins; full configuration (index 9) does not.
  if (Proposed < Current) {
    *Mode = NewMode;
  }
  return EFI_SUCCESS;
}

bool GetWakeSleepType(UINT32* SleepType) {
  const UINT16 Status = IoRead16(kPm1StatusPort);
  const UINT32 Control = IoRead32(kPm1ControlPort);
  if ((Status & kPm1WakeStatus) == 0) {
    return false;
  }
  // Either flag alone is enough to reject the wake.
  if ((MmioRead16(kPmcPowerFlags) & kPowerLossFlags) == 0) {
    *SleepType = Control & kSleepTypeMask;
    return true;
  }
  // Power was lost since the machine went to sleep: there is nothing to resume.
  IoWrite16(kPm1StatusPort, kPm1WakeStatus);
  // Only the sleep type is cleared; the other control bits go back as they were read, so 0x1401
  // becomes 0x0001.
  IoWrite32(kPm1ControlPort, Control & ~kSleepTypeMask);
  return false;
}

bool IsFastBootAllowed() {
  UINT8 BootState = 1;
  if (!GetVariableFixed(kBootStateName, &BootStateVariableGuid, &BootState, sizeof(BootState))) {
    // A failed read counts as 1, which rules out fast boot.
    BootState = 1;
  }
  const UINT16 Tco = IoRead16(kTcoStatusPort);
  if ((Tco & kTcoStatusFlag) != 0) {
    // Writes back each bit that was read as set, not just the tested flag.
    IoWrite16(kTcoStatusPort, Tco);
    return false;
  }
  return BootState == 0;
}

BOOT_STEP EFI_STATUS DetermineBootMode() {
  EFI_BOOT_MODE Mode = GetBootMode();

  UINT32 SleepType = 0;
  if (GetWakeSleepType(&SleepType)) {
    if (SleepType == kSleepTypeS3) {
      Mode = BOOT_ON_S3_RESUME;
    } else if (SleepType == kSleepTypeS4) {
      Mode = BOOT_ON_S4_RESUME;
    } else if (SleepType == kSleepTypeS5) {
      Mode = BOOT_ON_S5_RESUME;
    }
  }
  // Tested last, so it replaces any mode chosen above. The same bit is in kPowerLossFlags, so a
  // wake seen with it set has already been discarded.
  if ((MmioRead16(kPmcPowerFlags) & kDefaultSettingsFlag) != 0) {
    Mode = BOOT_WITH_DEFAULT_SETTINGS;
  }
  SetBootMode(Mode);

  FinishBootMode(GetPeiServices());
  return EFI_SUCCESS;
}

EFI_STATUS FinishBootMode(PEI_SERVICES_PTR PeiServices) {
  EFI_BOOT_MODE Mode = GetBootMode();

  void* Ppi = nullptr;
  if (!EFI_ERROR(LocatePpi(&gEfiPeiCapsulePpiGuid, &Ppi)) && Ppi != nullptr &&
      static_cast<const EFI_PEI_CAPSULE_PPI*>(Ppi)->CheckCapsuleUpdate(PeiServices) == EFI_SUCCESS) {
    // This can turn an S3 resume into a flash update, so the S3 test before the second PPI must
    // use the final mode.
    UpdateBootModeByPriority(&Mode, BOOT_ON_FLASH_UPDATE);
  }

  // IsFastBootAllowed is not asked on an S5 resume: its TCO side effect stays undone.
  EFI_BOOT_MODE Candidate = BOOT_WITH_FULL_CONFIGURATION;
  if (Mode != BOOT_ON_S5_RESUME && IsFastBootAllowed()) {
    Candidate = BOOT_ASSUMING_NO_CONFIGURATION_CHANGES;
  }
  // Fast boot (index 7) beats full configuration (index 9) but not S3 or S4 resume. An S5 resume
  // (index 10) loses to the full-configuration candidate, so it ends as a full boot.
  UpdateBootModeByPriority(&Mode, Candidate);

  SetBootMode(Mode);
  InstallPpi(&MasterBootModePpiDescriptor);
  if (Mode != BOOT_ON_S3_RESUME) {
    InstallPpi(&NonS3BootPpiDescriptor);
  }
  return EFI_SUCCESS;
}
