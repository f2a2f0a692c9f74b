// SGX and the processor-reserved memory range: completes the CpuPolicy
// record before it is published.
#pragma once

#include "platform/PiBase.h"
#include "records/CpuPolicyRecord.h"

inline constexpr EFI_GUID SgxStateChangePpiGuid = {
    0x433E0F9F, 0x05AE, 0x410A, {0xA0, 0xC3, 0xBF, 0x29, 0x8E, 0xCB, 0x25, 0xAC}};

// Another module's PPI; its first member asks for an SGX state change.
struct SGX_STATE_CHANGE_PPI;
typedef EFI_STATUS(EFIAPI* SGX_STATE_CHANGE)(const SGX_STATE_CHANGE_PPI* This, UINT32 Request);
struct SGX_STATE_CHANGE_PPI {
  SGX_STATE_CHANGE StateChange;
};
constexpr UINT32 kSgxStateChangeRequest = 4;

// "SoftwareGuardTech" and "SgxSwPrmrr" share this vendor GUID; "EPCSW" has its own.
inline constexpr EFI_GUID SgxSetupVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID EpcSoftwareVariableGuid = {
    0xD69A279B, 0x58EB, 0x45D1, {0xA1, 0x48, 0x77, 0x1B, 0xB9, 0xEB, 0x52, 0x51}};

// SgxMode, byte 1 of "SoftwareGuardTech"; values other than these act as enabled.
constexpr UINT8 kSgxModeDisabled = 0;
constexpr UINT8 kSgxModeEnabled = 1;
constexpr UINT8 kSgxModeSoftwareControlled = 2;

constexpr UINT32 kMsrFeatureControl = 0x3A;
constexpr UINT32 kMsrMtrrCap = 0xFE;
constexpr UINT32 kMsrPrmrrValidConfig = 0x1FB;

// The smallest PRMRR size the processor lists that holds Requested bytes,
// or 0 when it lists none.
UINT32 EpcToPrmrrSize(UINT32 Requested);

// Decides CpuFlags bit 5 (SGX enabled) and PrmrrSize from the setup
// variables and what the processor supports.
void SelectSgxPrmrr(CpuPolicy* Policy);

// Adds the SGX settings to the CpuPolicy record (a CpuPolicy*);
// EFI_OUT_OF_RESOURCES, the record untouched, when the SGX records cannot be allocated.
EFI_STATUS SgxPolicyStep(void* Policy);
