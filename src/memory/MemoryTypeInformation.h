// Memory type reservations for the later phases: the stored table when it
// is sound, else the built-in one; its pages also size PlatformMemoryBytes.
#pragma once

#include "platform/PiBase.h"

inline constexpr EFI_GUID MemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};

struct MemoryTypeEntry {
  UINT32 Type;
  UINT32 Pages;  // 4 KiB pages
};
static_assert(sizeof(MemoryTypeEntry) == 8, "8-byte entries");

constexpr UINT32 kMemoryTypeInformationMaxSize = 128;
constexpr UINT32 kMemoryTypeMaxPages = 0xFF00;
constexpr UINT32 kDefaultMemoryTypeEntries = 8;
extern const MemoryTypeEntry DefaultMemoryTypeInformation[kDefaultMemoryTypeEntries];

// Sets PlatformMemoryBytes in the call-table block and, unless the boot is
// a recovery boot, adds the reservations to it and publishes the table HOB.
void PublishMemoryTypeInformation(UINT8* CallTableBlock, EFI_BOOT_MODE BootMode);
