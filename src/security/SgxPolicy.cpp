#include "security/SgxPolicy.h"

#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINT64 kFeatureControlLocked = 1ull << 0;
constexpr UINT64 kFeatureControlSgxEnabled = 1ull << 18;
constexpr UINT64 kMtrrCapPrmrr = 1ull << 12;
constexpr UINT32 kDefaultSgxRequest = 0x8000000;  // 128 MiB
constexpr UINT32 kMinimumPrmrrSize = 0x100000;    // 1 MiB

constexpr UINT32 kSteppingWithoutFlag4 = 0x906E9;
constexpr UINT32 kCpuFlag4 = 1u << 4;
constexpr UINT32 kCpuFlagsClearedAfterSgx = (1u << 2) | (1u << 3) | (1u << 6);

constexpr UINTN kPmcA4 = PciCfgAddress(0, 31, 2, 0xA4);

// Each set bit of the low 32 bits is an allowed size in bytes.
UINT32 AllowedPrmrrSizes() { return (UINT32)(ReadMsr64(kMsrPrmrrValidConfig) << 20); }

void RequestSgxStateChange() {
  void* Ppi = nullptr;
  if (EFI_ERROR(LocatePpi(&SgxStateChangePpiGuid, &Ppi)) || Ppi == nullptr) {
    return;
  }
  const SGX_STATE_CHANGE_PPI* StateChange = static_cast<const SGX_STATE_CHANGE_PPI*>(Ppi);
  StateChange->StateChange(StateChange, kSgxStateChangeRequest);
}

// A fixed-size variable read; 0 when it cannot be read. A shorter variable
// leaves the rest of the buffer zero.
bool ReadUint32Variable(const CHAR8* Name, const EFI_GUID* Guid, UINT32* Value) {
  UINT32 Data = 0;
  if (!GetVariableFixed(Name, Guid, &Data, sizeof(Data))) {
    *Value = 0;
    return false;
  }
  *Value = Data;
  return true;
}

UINT8 ReadSgxMode() {
  UINT8 Setup[5] = {};
  return GetVariableFixed("SoftwareGuardTech", &SgxSetupVariableGuid, Setup, sizeof(Setup)) ? Setup[1]
                                                                                             : kSgxModeDisabled;
}

// The power-management controller's status bits: bit 1 and bit 14 clear
// by writing them as 1; bit 9 is written as 0 with bit 14.
void ClearPmcStatus() {
  const UINT32 Value = MmioRead32(kPmcA4);
  if ((Value & (1u << 1)) != 0) {
    MmioOr8(kPmcA4, 0x02);
  }
  if ((Value & (1u << 14)) != 0) {
    MmioWrite8(kPmcA4 + 1, (UINT8)((MmioRead8(kPmcA4 + 1) & ~0x02u) | 0x40u));
  }
}

}  // namespace

UINT32 EpcToPrmrrSize(UINT32 Requested) {
  if (Requested == 0) {
    return 0;
  }
  // The smallest power of two not below the request, in 64 bits: a request
  // above 2 GiB needs a size no 32-bit mask can list.
  UINT64 Size = 1;
  while (Size < Requested) {
    Size <<= 1;
  }
  if (Size > 0x80000000ull) {
    return 0;
  }
  const UINT32 Power = (UINT32)Size;
  const UINT32 Allowed = AllowedPrmrrSizes() & ~(Power - 1);
  if (Allowed < Power) {
    return 0;
  }
  if ((Allowed & Power) != 0) {
    return Power;
  }
  return Allowed & (~Allowed + 1);
}

void SelectSgxPrmrr(CpuPolicy* Policy) {
  Policy->PrmrrSize = 0;
  const UINT64 FeatureControl = ReadMsr64(kMsrFeatureControl);
  const bool Locked = (FeatureControl & kFeatureControlLocked) != 0;
  const bool Enabled = (FeatureControl & kFeatureControlSgxEnabled) != 0;
  const UINT8 Mode = ReadSgxMode();
  UINT32 Request = 0;
  ReadUint32Variable("SgxSwPrmrr", &SgxSetupVariableGuid, &Request);

  if (Mode == kSgxModeSoftwareControlled) {
    UINT32 Epc = 0;
    if (!ReadUint32Variable("EPCSW", &EpcSoftwareVariableGuid, &Epc)) {
      Policy->CpuFlags &= ~kCpuFlagSgxEnabled;
    } else {
      const UINT32 Size = EpcToPrmrrSize(Epc);
      if (Size != 0) {
        if (Locked && !Enabled) {
          RequestSgxStateChange();
        }
        Policy->CpuFlags |= kCpuFlagSgxEnabled;
        if (Request < Size) {
          Request = Size;
          if (Locked && Enabled) {
            RequestSgxStateChange();
          }
        }
      }
    }
    if ((Policy->CpuFlags & kCpuFlagSgxEnabled) == 0 && Request != 0) {
      Policy->CpuFlags |= kCpuFlagSgxEnabled;
    }
  } else if (Mode == kSgxModeDisabled) {
    Policy->CpuFlags &= ~kCpuFlagSgxEnabled;
  } else {
    Policy->CpuFlags |= kCpuFlagSgxEnabled;
    Request = kDefaultSgxRequest;
  }

  const bool Wanted = (Policy->CpuFlags & kCpuFlagSgxEnabled) != 0;
  if (Locked && Wanted != Enabled) {
    RequestSgxStateChange();
  }
  if ((ReadMsr64(kMsrMtrrCap) & kMtrrCapPrmrr) != 0 && Wanted) {
    Policy->PrmrrSize = Request;
  }
  if (Policy->PrmrrSize == 0) {
    Policy->PrmrrSize = kMinimumPrmrrSize;
  }
  // Only a size the processor lists can be programmed: one allowed bit,
  // not a sum of them (a raw "SgxSwPrmrr" request can be any value).
  const UINT32 Size = Policy->PrmrrSize;
  if ((AllowedPrmrrSizes() & Size) != Size || (Size & (Size - 1)) != 0) {
    Policy->PrmrrSize = 0;
  }
}

EFI_STATUS SgxPolicyStep(void* Record) {
  CpuPolicy* Policy = static_cast<CpuPolicy*>(Record);
  // Both records first: a policy never points at a half-built SGX record.
  SgxRecord* Sgx = static_cast<SgxRecord*>(AllocateZeroPool(sizeof(SgxRecord)));
  if (Sgx == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8* Settings = static_cast<UINT8*>(AllocateZeroPool(kSgxSettingsSize));
  if (Settings == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Sgx->Settings = Settings;
  Policy->SgxConfig = Sgx;

  UINT32 Eax = 0;
  CpuId(1, &Eax, nullptr, nullptr, nullptr);
  if (Eax == kSteppingWithoutFlag4) {
    Policy->CpuFlags &= ~kCpuFlag4;
  } else {
    Policy->CpuFlags |= kCpuFlag4;
  }
  Policy->CpuFlags &= ~1u;

  SelectSgxPrmrr(Policy);
  ClearPmcStatus();

  Policy->CpuFlags &= ~kCpuFlagsClearedAfterSgx;
  if (Policy->TrustedExecutionConfig != nullptr) {
    Policy->TrustedExecutionConfig->Flags &= ~1u;
  }
  return EFI_SUCCESS;
}
