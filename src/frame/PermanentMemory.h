// The work once permanent memory exists: cache types for memory and flash
// through the cache PPI, the CPU HOB, and the fixed MMIO windows as HOBs.
#pragma once

#include "platform/PiPeiServices.h"

// The cache PPI of the processor module: memory-type ranges, applied in one update.
struct CachePpi;
typedef EFI_STATUS(EFIAPI* CACHE_PPI_SET_RANGE_TYPE)(CachePpi* This, EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                                     UINT32 MemoryType);
typedef EFI_STATUS(EFIAPI* CACHE_PPI_UPDATE)(CachePpi* This);
struct CachePpi {
  CACHE_PPI_SET_RANGE_TYPE SetRangeType;
  CACHE_PPI_UPDATE BeginUpdate;
  CACHE_PPI_UPDATE CommitUpdate;
};
static_assert(sizeof(CachePpi) == 12, "three members in slot order");

inline constexpr EFI_GUID CachePpiGuid = {
    0x09BE4BC2, 0x790E, 0x4DEA, {0x8B, 0xDC, 0x38, 0x05, 0x16, 0x98, 0x39, 0x44}};

// Processor memory types.
constexpr UINT32 kCacheUncacheable = 0;
constexpr UINT32 kCacheWriteProtected = 5;
constexpr UINT32 kCacheWriteBack = 6;

// Every fixed range lies below 4 GiB.
struct MmioRange {
  UINT32 Base;
  UINT32 Length;
};
constexpr UINTN kFixedMmioRangeCount = 7;
extern const MmioRange FixedMmioRanges[kFixedMmioRangeCount];
extern const MmioRange FlashWindow;

// Reserved memory counts towards the top of memory only with exactly these attributes.
constexpr UINT32 kReservedMemoryAttributes = 0x3C07;
constexpr UINT32 kReservedMemoryAttributesS3 = 0x3C03;
// From this top of low memory on, the 256 MiB rounding no longer fits 32
// bits; such a top is taken as the base of the PCI Express window, the
// highest that memory below 4 GiB can reach here (see SetupMemoryCaching).
constexpr UINT64 kLowTopRoundingLimit = 0xF0000000;
constexpr UINT64 kLowMemoryCeiling = 0xE0000000;

EFI_STATUS EFIAPI OnPermanentMemoryReady(PEI_SERVICES_PTR PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                         void* Ppi);
void SetupMemoryCaching();
