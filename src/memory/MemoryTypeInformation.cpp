/*
 * Chooses between the stored and the built-in reservation table, totals its pages into
 * PlatformMemoryBytes and hands the chosen table on as a HOB.
 */
#include "memory/MemoryTypeInformation.h"

#include "meminit/MemoryInitCallTable.h"
#include "platform/FirmwareServices.h"
#include "platform/Unaligned.h"

// Together these are 0x11C04 pages, which adds 0x11C04000 bytes, about 284 MiB, to the default
// size.
constexpr MemoryTypeEntry DefaultMemoryTypeInformation[kDefaultMemoryTypeEntries] = {
    {9, 0x80},    // ACPI reclaim
    {10, 0x200},  // ACPI NVS
    {0, 0x3A0},   // reserved
    {6, 0x2E4},   // runtime services data
    {5, 0x500},   // runtime services code
    {3, 0xF00},   // boot services code
    {4, 0xFF00},  // boot services data
    {15, 0},      // end of list
};

void PublishMemoryTypeInformation(UINT8* CallTableBlock, EFI_BOOT_MODE BootMode) {
  const bool Recovery = BootMode == BOOT_IN_RECOVERY_MODE;
  UINT8 Stored[kMemoryTypeInformationMaxSize];
  UINTN Size = sizeof Stored;
  const UINT8* Table = Stored;
  bool UseDefault = false;
  if (EFI_ERROR(GetVariable("MemoryTypeInformation", &MemoryTypeInformationGuid, nullptr, &Size, Stored)) ||
      Size > sizeof Stored) {
    UseDefault = true;
  } else {
    // One entry above the ceiling condemns the whole stored table.
    for (UINTN Entry = 0; Entry < Size / sizeof(MemoryTypeEntry); Entry++) {
      // Offset 4 is Pages. The ceiling also keeps the 32-bit product below from overflowing:
      // 0xFF00 x 4096 is 0xFF00000.
      if (ReadUnaligned32(Stored + Entry * sizeof(MemoryTypeEntry) + 4) > kMemoryTypeMaxPages) {
        UseDefault = true;
        break;
      }
    }
  }
  // Written before the recovery test so that a recovery boot still leaves a size behind, with no
  // reservations added and no HOB.
  WriteUnaligned64(CallTableBlock + kPlatformMemoryBytesOffset, kDefaultPlatformMemoryBytes);
  if (Recovery) {
    return;
  }
  if (UseDefault) {
    Table = reinterpret_cast<const UINT8*>(DefaultMemoryTypeInformation);
    Size = sizeof DefaultMemoryTypeInformation;
  }
  UINT64 Bytes = kDefaultPlatformMemoryBytes;
  for (UINTN Entry = 0; Entry < Size / sizeof(MemoryTypeEntry); Entry++) {
    Bytes += (UINT32)(ReadUnaligned32(Table + Entry * sizeof(MemoryTypeEntry) + 4) * 4096u);
  }
  WriteUnaligned64(CallTableBlock + kPlatformMemoryBytesOffset, Bytes);
  BuildGuidDataHob(&MemoryTypeInformationGuid, Table, Size);
}
