/*
 * Reads CPUID leaf 1 and, where safer-mode extensions exist, the GETSEC capabilities, then fills a
 * zeroed CpuPolicy. The trusted-execution record is allocated and linked only when both report
 * support; otherwise its pointer stays null. The caller's pointer is written last, once nothing
 * can fail any more.
 */
#include "policy/CpuPolicy.h"

#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINT32 kSmxCapabilityTrustedChipset = 1u << 0;

UINT32 CpuIdLeaf1Ecx() {
  UINT32 Ecx = 0;
  CpuId(1, nullptr, nullptr, &Ecx, nullptr);
  return Ecx;
}

}  // namespace

UINT32 QuerySmxCapabilities() {
  if ((CpuIdLeaf1Ecx() & kCpuIdEcxSmx) == 0) {
    return 0;
  }
  const UINTN SavedCr4 = ReadCr4();
  // GETSEC raises an invalid-opcode fault while CR4.SMXE is clear, so the bit is set just around
  // the query, and only after CPUID has reported the extensions.
  WriteCr4(SavedCr4 | kCr4Smxe);
  const UINT32 Capabilities = GetSecCapabilities(0);
  WriteCr4(SavedCr4);
  return Capabilities;
}

EFI_STATUS BuildCpuPolicy(void** Record) {
  CpuPolicy* Policy = static_cast<CpuPolicy*>(AllocateZeroPool(sizeof(CpuPolicy)));
  if (Policy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT32 Ecx = CpuIdLeaf1Ecx();
  const UINT32 Capabilities = QuerySmxCapabilities();

  TrustedExecutionRecord* Trusted = nullptr;
  if ((Ecx & kCpuIdEcxSmx) != 0 && (Capabilities & kSmxCapabilityTrustedChipset) != 0) {
    Trusted = static_cast<TrustedExecutionRecord*>(AllocateZeroPool(sizeof(TrustedExecutionRecord)));
    if (Trusted == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  Policy->Revision = kCpuPolicyRevision;
  Policy->TrustedExecutionConfig = Trusted;
  Policy->CpuSettings = kCpuSettings;
  Policy->CpuFlags = (Policy->CpuFlags & ~1u) | kCpuFlagsDefault;

  if (Trusted != nullptr) {
    ZeroMem(Trusted, sizeof(*Trusted));
    Trusted->Word0 = 0x00050000;
    Trusted->Word8 = 0x000E0000;
  }
  *Record = Policy;
  return EFI_SUCCESS;
}
