/*
 * Builds the block through which the memory-training code reaches platform services and the
 * default board memory data. BuildMemoryInitCallTable first allocates the data buffers and stores
 * their addresses, then fills the service slots and two scalar defaults, and last copies the
 * default tables into the buffers. Allocation comes first so that a failure returns before a
 * service slot is written. ApplyBoardMemorySelections later follows the same buffer pointers to
 * lay a board's own tables over these defaults, so it has to run after this.
 */
#include "meminit/MemoryInitCallTable.h"

#include "meminit/MemInitServices.h"
#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/Unaligned.h"

// The header's extern declarations give these tables external linkage; a constexpr object without
// one would be local to its file, and BoardMemoryTables.cpp could not name it as table A.
constexpr UINT8 DqByteMapA[kDqByteMapSize] = {
    0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,  // channel 0
    0x33, 0xCC, 0x00, 0xCC, 0x33, 0xCC, 0x33, 0x00, 0xFF, 0x00, 0xFF, 0x00,  // channel 1
};
// Eight entries per half, and each half holds 0 to 7 once, so an edit has to swap values rather
// than repeat one.
constexpr UINT8 DqsMapA[kDqsMapSize] = {0, 1, 3, 2, 4, 5, 6, 7, 1, 0, 4, 5, 2, 3, 6, 7};
constexpr UINT16 RcompResistorsA[3] = {200, 81, 162};
constexpr UINT16 RcompTargetsA[5] = {100, 40, 40, 23, 40};

constexpr UINT8 BuiltInSpdImage[kBuiltInSpdImageSize] = {
    0x91, 0x20, 0xF1, 0x03, 0x04, 0x11, 0x05, 0x0B, 0x03, 0x11, 0x01, 0x08, 0x0A, 0x00, 0x50, 0x01,
    0x78, 0x78, 0x90, 0x50, 0x90, 0x11, 0x50, 0xE0, 0x10, 0x04, 0x3C, 0x3C, 0x01, 0x90, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00,
};

namespace {

// The slots in the order the training code indexes them. Each service has
// its own C++ type; the table only carries addresses.
typedef void (*AnyService)();
// Position is the contract: slot n lands at offset 8 + 4 * n, so ReadSpd, slot 30, is found at
// offset 128. Inserting or reordering an entry shifts what the training code calls. The
// reinterpret_casts are not allowed in a constant expression, which is why the array is const and
// not constexpr.
const AnyService kServices[kMemInitServiceCount] = {
    reinterpret_cast<AnyService>(&meminit::IoRead8),          reinterpret_cast<AnyService>(&meminit::IoRead16),
    reinterpret_cast<AnyService>(&meminit::IoRead32),         reinterpret_cast<AnyService>(&meminit::IoWrite8),
    reinterpret_cast<AnyService>(&meminit::IoWrite16),        reinterpret_cast<AnyService>(&meminit::IoWrite32),
    reinterpret_cast<AnyService>(&meminit::MmioRead8),        reinterpret_cast<AnyService>(&meminit::MmioRead16),
    reinterpret_cast<AnyService>(&meminit::MmioRead32),       reinterpret_cast<AnyService>(&meminit::MmioRead64),
    reinterpret_cast<AnyService>(&meminit::MmioWrite8),       reinterpret_cast<AnyService>(&meminit::MmioWrite16),
    reinterpret_cast<AnyService>(&meminit::MmioWrite32),      reinterpret_cast<AnyService>(&meminit::MmioWrite64),
    reinterpret_cast<AnyService>(&meminit::SmbusReadByte),    reinterpret_cast<AnyService>(&meminit::SmbusReadWord),
    reinterpret_cast<AnyService>(&meminit::SmbusWriteByte),   reinterpret_cast<AnyService>(&meminit::SmbusWriteWord),
    reinterpret_cast<AnyService>(&meminit::PciCf8Address),    reinterpret_cast<AnyService>(&meminit::PciExpressOffset),
    reinterpret_cast<AnyService>(&meminit::ReadRtcTime),      reinterpret_cast<AnyService>(&meminit::ReadCpuTimeMs),
    reinterpret_cast<AnyService>(&meminit::CopyBytes),        reinterpret_cast<AnyService>(&meminit::FillBytes),
    reinterpret_cast<AnyService>(&meminit::FillWords16),      reinterpret_cast<AnyService>(&meminit::FillWords32),
    reinterpret_cast<AnyService>(&meminit::ShiftLeft64),      reinterpret_cast<AnyService>(&meminit::ShiftRight64),
    reinterpret_cast<AnyService>(&meminit::Multiply64By32),   reinterpret_cast<AnyService>(&meminit::Divide64By64),
    reinterpret_cast<AnyService>(&meminit::ReadSpd),          reinterpret_cast<AnyService>(&meminit::GetRandom32),
    reinterpret_cast<AnyService>(&meminit::CpuMailboxRead),   reinterpret_cast<AnyService>(&meminit::CpuMailboxWrite),
    reinterpret_cast<AnyService>(&meminit::PassValueHook),    reinterpret_cast<AnyService>(&meminit::PassRequestHook),
    reinterpret_cast<AnyService>(&meminit::TrainingEventHook), reinterpret_cast<AnyService>(&meminit::ReportCheckpoint),
    reinterpret_cast<AnyService>(&meminit::DebugMessage),     reinterpret_cast<AnyService>(&meminit::CmosRead),
    reinterpret_cast<AnyService>(&meminit::ReadMsr64),        reinterpret_cast<AnyService>(&meminit::WriteMsr64),
    reinterpret_cast<AnyService>(&meminit::IoDelay),          reinterpret_cast<AnyService>(&meminit::SetPmcConfigBit26),
};

// Parallel to kBufferFields: index 0 is SPD, 1 DQ, 2 DQS and 3 Rcomp. The copies at the end of
// BuildMemoryInitCallTable use the same indexes, so both arrays and those copies change together.
constexpr UINT16 kBufferSizes[] = {kSpdImageBufferSize, kDqByteMapSize, kDqsMapSize, kRcompValuesSize};
constexpr UINT8 kBufferFields[] = {kSpdImageBufferOffset, kDqByteMapOffset, kDqsMapOffset, kRcompValuesOffset};

}  // namespace

EFI_STATUS BuildMemoryInitCallTable(void* Block) {
  UINT8* Bytes = static_cast<UINT8*>(Block);
  UINT8* Buffers[4];
  for (UINT32 Index = 0; Index < 4; Index++) {
    // Zero-filled memory matters for the SPD buffer, where the copies below cover just 256 of its
    // 2048 bytes.
    Buffers[Index] = static_cast<UINT8*>(AllocateZeroPool(kBufferSizes[Index]));
    if (Buffers[Index] == nullptr) {
      // Pointers stored by earlier rounds stay in the block, and the fields of later buffers keep
      // what they held.
      return EFI_OUT_OF_RESOURCES;
    }
    // The fields are 32 bits wide, so a buffer has to lie below 4 GiB for its address to survive
    // the cast. The same holds for the service addresses.
    WriteUnaligned32(Bytes + kBufferFields[Index], (UINT32)(UINTN)Buffers[Index]);
  }

  for (UINT32 Slot = 0; Slot < kMemInitServiceCount; Slot++) {
    WriteUnaligned32(Bytes + kMemInitServiceSlotsOffset + 4u * Slot, (UINT32)(UINTN)kServices[Slot]);
  }
  WriteUnaligned64(Bytes + kPlatformMemoryBytesOffset, kDefaultPlatformMemoryBytes);
  WriteUnaligned8(Bytes + kMemInitSettingOffset, kMemInitSettingValue);

  UINT8* Spd = Buffers[0];
  UINT8* Rcomp = Buffers[3];
  CopyMem(Rcomp, RcompResistorsA, kRcompResistorsSize);
  // Resistors take bytes 0 to 5 and targets bytes 6 to 15, which fills the 16-byte buffer exactly.
  // ApplyBoardMemorySelections relies on this split to replace either part alone.
  CopyMem(Rcomp + kRcompResistorsSize, RcompTargetsA, kRcompTargetsSize);
  CopyMem(Spd, BuiltInSpdImage, kBuiltInSpdImageSize);
  // The same image appears twice, at bytes 0 to 127 and 1024 to 1151.
  CopyMem(Spd + kSpdImageCopyOffset, BuiltInSpdImage, kBuiltInSpdImageSize);
  CopyMem(Buffers[1], DqByteMapA, kDqByteMapSize);
  CopyMem(Buffers[2], DqsMapA, kDqsMapSize);
  return EFI_SUCCESS;
}
