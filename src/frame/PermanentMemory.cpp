#include "frame/PermanentMemory.h"

#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINT64 kOneMiB = 0x100000;
constexpr UINT64 kFourGiB = 0x100000000ull;
constexpr UINT32 kTopGranule = 0x0FFFFFFF;  // the top is rounded up to 256 MiB

constexpr UINT32 kExtendedLeafRange = 0x80000000;
constexpr UINT32 kAddressSizeLeaf = 0x80000008;
constexpr UINT8 kDefaultAddressWidth = 36;
constexpr UINT8 kIoSpaceWidth = 16;

UINT8 PhysicalAddressWidth() {
  UINT32 MaxLeaf = 0;
  CpuId(kExtendedLeafRange, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf < kAddressSizeLeaf) {
    return kDefaultAddressWidth;
  }
  UINT32 Sizes = 0;
  CpuId(kAddressSizeLeaf, &Sizes, nullptr, nullptr, nullptr);
  return (UINT8)Sizes;
}

bool Qualifies(const EFI_HOB_RESOURCE_DESCRIPTOR* Resource, UINT32 ReservedAttributes) {
  return Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY ||
         (Resource->ResourceType == EFI_RESOURCE_MEMORY_RESERVED &&
          Resource->ResourceAttribute == ReservedAttributes);
}

}  // namespace

constexpr MmioRange FixedMmioRanges[kFixedMmioRangeCount] = {
    {0xE0000000, 0x10000000},  // PCI Express configuration window
    {0xFEC00000, 0x1000},      // I/O APIC
    {0xFEE00000, 0x1000},      // local APIC
    {0xFED10000, 0x8000},      // memory-controller registers
    {0xFED18000, 0x1000},      // DMI registers
    {0xFED19000, 0x1000},      // egress-port registers
    {0xFED84000, 0x1000},      // system-agent window
};
constexpr MmioRange FlashWindow = {0xFF700000, 0x900000};

void SetupMemoryCaching() {
  const bool S3Resume = GetBootMode() == BOOT_ON_S3_RESUME;
  const UINT32 ReservedAttributes = S3Resume ? kReservedMemoryAttributesS3 : kReservedMemoryAttributes;

  UINT64 LowTop = kOneMiB;
  UINT64 HighTotal = 0;
  const EFI_HOB_GENERIC_HEADER* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(GetHobList());
  // A zero length would never advance: treat it as the end of a damaged list.
  while (Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength != 0) {
    if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      const EFI_HOB_RESOURCE_DESCRIPTOR* Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
      if (Qualifies(Resource, ReservedAttributes) && Resource->PhysicalStart >= kOneMiB) {
        if (Resource->PhysicalStart < kFourGiB) {
          LowTop += Resource->ResourceLength;
        } else {
          HighTotal += Resource->ResourceLength;
        }
      }
    }
    Hob = HobNext(Hob);
  }
  if (S3Resume) {
    LowTop -= HighTotal;
  }
  // Such a top is no real memory layout: the rounding would wrap 32 bits and
  // the ranges would cover the MMIO windows. Memory is then made write-back
  // up to the PCI Express window and nothing at or above it is touched (a
  // HighTotal that exceeds LowTop on S3 resume wraps into this case too).
  if (LowTop >= kLowTopRoundingLimit) {
    LowTop = kLowMemoryCeiling;
  }

  void* Ppi = nullptr;
  if (EFI_ERROR(LocatePpi(&CachePpiGuid, &Ppi)) || Ppi == nullptr) {
    return;
  }
  CachePpi* Cache = static_cast<CachePpi*>(Ppi);
  Cache->BeginUpdate(Cache);
  Cache->SetRangeType(Cache, FlashWindow.Base, FlashWindow.Length, kCacheWriteProtected);
  const UINT32 Top = ((UINT32)LowTop + kTopGranule) & ~kTopGranule;
  Cache->SetRangeType(Cache, 0, Top, kCacheWriteBack);
  Cache->SetRangeType(Cache, LowTop, Top - LowTop, kCacheUncacheable);
  Cache->CommitUpdate(Cache);
}

EFI_STATUS EFIAPI OnPermanentMemoryReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                         void* Ppi) {
  (void)PeiServices;
  (void)NotifyDescriptor;
  (void)Ppi;

  const EFI_BOOT_MODE Mode = GetBootMode();
  SetupMemoryCaching();
  BuildCpuHob(PhysicalAddressWidth(), kIoSpaceWidth);
  if (Mode == BOOT_ON_S3_RESUME) {
    return EFI_SUCCESS;
  }
  for (const MmioRange& Range : FixedMmioRanges) {
    BuildResourceDescriptorHob(Range.Base, Range.Length);
    BuildMemoryAllocationHob(Range.Base, Range.Length);
  }
  BuildResourceDescriptorHob(FlashWindow.Base, FlashWindow.Length);
  BuildMemoryAllocationHob(FlashWindow.Base, FlashWindow.Length);
  return EFI_SUCCESS;
}
