// The module as flash carries it: a PEIM firmware file (dependency TRUE, the
// PE32 image) and a firmware volume holding two such files, each image
// rebased to the address where it executes in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/FirmwareVolume.h"

namespace image {

// {D49FD675-7FC4-45F4-BE28-DFBBF48678FC} and {BE1453E4-AAB1-42E4-A83E-3A730F0F0747}
constexpr EFI_GUID kDefaultCopyNames[2] = {
    {0xD49FD675, 0x7FC4, 0x45F4, {0xBE, 0x28, 0xDF, 0xBB, 0xF4, 0x86, 0x78, 0xFC}},
    {0xBE1453E4, 0xAAB1, 0x42E4, {0xA8, 0x3E, 0x3A, 0x73, 0x0F, 0x0F, 0x07, 0x47}}};
// {36876BC7-E489-4C1A-B4A7-098E1A91C8F8}
constexpr EFI_GUID kDefaultVolumeName = {0x36876BC7, 0xE489, 0x4C1A, {0xB4, 0xA7, 0x09, 0x8E, 0x1A, 0x91, 0xC8, 0xF8}};

// Where the board's flash executes the two copies in place: the first where
// a firmware file puts it, 32-byte aligned within a page; the second on a
// page boundary.
constexpr uint32_t kFlashCopyAddresses[2] = {0xFFE10060, 0xFFF40000};

struct PackOptions {
  EFI_GUID names[2] = {kDefaultCopyNames[0], kDefaultCopyNames[1]};
  EFI_GUID volume_name = kDefaultVolumeName;
  // 0: the smallest power of two of at least 64 KiB whose halves each hold a copy.
  uint32_t volume_size = 0;
  uint32_t block_size = 0x1000;
  // Unset: the volume ends at 4 GiB, where the boot flash is mapped.
  std::optional<uint32_t> volume_base;
  // Where each copy's image starts. Unset: the first place in the volume for
  // the first copy, the same place in the second half for the second.
  std::optional<uint32_t> addresses[2];
};

struct PackedCopy {
  EFI_GUID name{};
  uint32_t file_offset = 0;   // of the FFS header, in the volume
  uint32_t file_size = 0;
  uint32_t image_offset = 0;  // of the PE32 section body, in the volume
  uint32_t image_size = 0;
  uint32_t image_address = 0;  // the image base it was rebased to
  uint32_t entry_address = 0;
};

struct PackedVolume {
  std::vector<uint8_t> bytes;
  uint32_t base = 0;  // the address the volume is mapped at
  PackedCopy copies[2];
};

// The PEIM file alone, its image left at the base it was linked for.
std::optional<std::vector<uint8_t>> BuildPeimFile(const std::vector<uint8_t>& pe, const EFI_GUID& name,
                                                  std::string* error = nullptr);

std::optional<PackedVolume> PackPeimVolume(const std::vector<uint8_t>& pe, const PackOptions& options,
                                           std::string* error = nullptr);

}  // namespace image
