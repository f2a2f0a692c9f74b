/*
 * Wraps one PE32 image as a PEIM firmware file, or builds a volume holding two copies of it, each
 * relocated for the address where it will lie. Both entry points first parse the image and check
 * its section alignment. The volume path then works out both image offsets for a given size,
 * rebases a copy for each and has the volume built. Offsets must be settled before rebasing,
 * because relocated bytes fit one address only. The finished volume is parsed again, and the
 * offsets handed to the caller come from that reading.
 */
#include "image/PeimPackage.h"

#include "image/PeImage.h"
#include "image/Text.h"

namespace image {

namespace {

constexpr uint32_t kMinimumVolumeSize = 0x10000;
constexpr uint32_t kMaximumVolumeSize = 0x1000000;
constexpr uint32_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);

// Nothing needs to run before the module: its dependency is TRUE.
std::vector<SectionSpec> PeimSections(std::vector<uint8_t> pe, uint32_t section_alignment) {
  return {PeiDepexSection(), Pe32Section(std::move(pe), section_alignment)};
}

// Where the image starts in the file data (the same for every copy).
uint32_t ImageOffsetInData(const std::vector<uint8_t>& pe, uint32_t section_alignment) {
  // Encodes the sections and parses them back, so the size of the headers ahead of the image need
  // not be known here.
  const std::vector<uint8_t> data = EncodeSections(PeimSections(pe, section_alignment));
  std::vector<ParsedSection> sections;
  ParseSections(data, 0, static_cast<uint32_t>(data.size()), sections);
  for (const auto& s : sections) {
    if (s.type == EFI_SECTION_PE32) return s.body_offset;
  }
  return 0;
}

// The largest declared alignment that data at `offset` meets, no larger than
// the image needs.
uint32_t DeclaredAlignment(uint32_t offset, uint32_t section_alignment) {
  const uint32_t ceiling = SupportedFileAlignment(section_alignment);
  uint32_t best = 1;
  // A candidate counts only if SupportedFileAlignment returns it unchanged and it divides the
  // offset. The test for zero ends the loop when the shift runs out of 32 bits.
  for (uint32_t a = 1; a != 0 && a <= ceiling; a <<= 1) {
    if (SupportedFileAlignment(a) == a && offset % a == 0) best = a;
  }
  return best;
}

std::optional<PackedVolume> TryPack(const std::vector<uint8_t>& pe, const PeImage& parsed,
                                    const PackOptions& options, uint32_t size, std::string* error) {
  // An early refusal that leaves headers out of account; the overlap check and BuildVolume still
  // follow. A 0x9000-byte image needs 0x12000, so 0x10000 fails here and 0x20000 goes on.
  if (uint64_t(size) < 2 * uint64_t(pe.size())) {
    Fail(error, "a volume of " + Hex(size) + " bytes cannot hold two copies of the " + std::to_string(pe.size()) +
                    "-byte image");
    return std::nullopt;
  }
  // Kept in 64 bits because base + size may be exactly 0x100000000. A size of 0x10000 with no base
  // given yields 0xFFFF0000.
  const uint64_t base = options.volume_base ? *options.volume_base : 0x100000000ull - size;
  if (base + size > 0x100000000ull) {
    Fail(error, "a volume of " + Hex(size) + " bytes at " + Hex(base) + " runs past 4 GiB");
    return std::nullopt;
  }
  const uint32_t alignment = parsed.section_alignment;
  const uint32_t in_data = ImageOffsetInData(pe, alignment);
  VolumeSpec volume;
  volume.size = size;
  volume.block_size = options.block_size;
  volume.name = options.volume_name;
  // The attribute field holds an exponent: 16 there means 1 << 16, or 0x10000.
  if (base % (uint64_t{1} << ((volume.attributes & EFI_FVB2_ALIGNMENT) >> 16)) != 0) {
    Fail(error, "volume base " + Hex(base) + " is not 64 KiB aligned");
    return std::nullopt;
  }

  // The first image offset that leaves either no gap or room for a pad file
  // after the volume's own headers.
  const uint32_t first = FirstFileOffset(volume);
  // It is the image, not the file, that gets aligned, so the headers in front of it are added
  // before rounding up.
  uint64_t first_image = (first + kFileHeaderSize + in_data + alignment - 1) / alignment * alignment;
  for (;;) {
    // Rounding up keeps this from going below zero. Were first 0x48, the file header 0x18, in_data
    // 0xC and the alignment 0x20, the image would start at 0x80 with a gap of 0x14, too small for
    // a pad file's header; the next try, 0xA0, leaves 0x34.
    const uint64_t gap = first_image - in_data - kFileHeaderSize - first;
    if (gap == 0 || gap >= kFileHeaderSize) break;
    first_image += alignment;
  }
  uint64_t offsets[2] = {first_image, first_image + size / 2};
  for (int i = 0; i < 2; ++i) {
    if (!options.addresses[i]) continue;
    const uint64_t address = *options.addresses[i];
    if (address < base || address >= base + size) {
      Fail(error, "address " + Hex(address) + " of copy " + std::to_string(i + 1) + " lies outside the volume at " +
                      Hex(base) + ".." + Hex(base + size - 1));
      return std::nullopt;
    }
    if (address % alignment != 0) {
      Fail(error, "address " + Hex(address) + " of copy " + std::to_string(i + 1) +
                      " is not a multiple of the image's section alignment " + Hex(alignment));
      return std::nullopt;
    }
    offsets[i] = address - base;
  }
  // Files are handed over in address order, while names and results keep their option index. If
  // the second copy has the lower address, low is 1 and it goes first.
  const int low = offsets[0] <= offsets[1] ? 0 : 1;
  if (offsets[low] + pe.size() > offsets[1 - low]) {
    Fail(error, "the copies at " + Hex(base + offsets[0]) + " and " + Hex(base + offsets[1]) + " overlap");
    return std::nullopt;
  }

  PackedVolume packed;
  packed.base = static_cast<uint32_t>(base);
  std::vector<FileSpec> files;
  for (int i : {low, 1 - low}) {
    // Rebase patches in place, so each round starts again from the untouched image.
    std::vector<uint8_t> copy = pe;
    const uint32_t address = static_cast<uint32_t>(base + offsets[i]);
    std::string why;
    if (!Rebase(copy, address, &why)) {
      Fail(error, "rebasing to " + Hex(address) + ": " + why);
      return std::nullopt;
    }
    FileSpec file;
    file.name = options.names[i];
    file.type = EFI_FV_FILETYPE_PEIM;
    file.sections = PeimSections(std::move(copy), alignment);
    file.fixed = true;  // rebased: it runs only where it lies
    // This is where the first section starts, in_data bytes before the image, so it may meet a
    // smaller alignment than the image does.
    file.data_offset = static_cast<uint32_t>(offsets[i] - in_data);
    file.data_alignment = DeclaredAlignment(*file.data_offset, alignment);
    files.push_back(std::move(file));
    packed.copies[i].name = options.names[i];
    packed.copies[i].image_address = address;
    packed.copies[i].entry_address = address + parsed.entry_rva;
  }
  std::string why;
  auto bytes = BuildVolume(volume, files, &why);
  if (!bytes) {
    Fail(error, why);
    return std::nullopt;
  }
  packed.bytes = std::move(*bytes);

  // Read the result back: this is where the copies really lie.
  const auto volume_read = ParseVolume(packed.bytes, &why);
  if (!volume_read || !volume_read->problems.empty()) {
    Fail(error, "the packed volume does not read back: " + (volume_read ? volume_read->problems.front() : why));
    return std::nullopt;
  }
  // Copies are found by file name, which is why PackPeimVolume refuses two equal names.
  for (PackedCopy& copy : packed.copies) {
    for (const ParsedFile& f : volume_read->files) {
      if (!SameGuid(f.name, copy.name)) continue;
      copy.file_offset = f.offset;
      copy.file_size = f.size;
      for (const ParsedSection& s : f.sections) {
        if (s.type != EFI_SECTION_PE32) continue;
        copy.image_offset = s.body_offset;
        copy.image_size = s.body_size;
      }
    }
    // A size of zero means no PE32 section was found under this name. A differing address would
    // mean the relocations were applied for another place.
    if (copy.image_size == 0 || packed.base + copy.image_offset != copy.image_address) {
      Fail(error, "copy at " + Hex(copy.image_address) + " did not land where it was rebased to");
      return std::nullopt;
    }
  }
  return packed;
}

std::optional<PeImage> ParseForPacking(const std::vector<uint8_t>& pe, std::string* error) {
  std::string why;
  auto parsed = ParsePe(pe, &why);
  if (!parsed) {
    Fail(error, why);
    return std::nullopt;
  }
  // Zero fails the first test, which TryPack relies on when it divides by the alignment. The
  // second accepts powers of two: 0x20 & 0x1F is 0, but 0x30 & 0x2F is 0x20.
  if (parsed->section_alignment < 4 || (parsed->section_alignment & (parsed->section_alignment - 1)) != 0 ||
      SupportedFileAlignment(parsed->section_alignment) == 0) {
    Fail(error, "unusable section alignment " + Hex(parsed->section_alignment));
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

std::optional<std::vector<uint8_t>> BuildPeimFile(const std::vector<uint8_t>& pe, const EFI_GUID& name,
                                                  std::string* error) {
  const auto parsed = ParseForPacking(pe, error);
  if (!parsed) return std::nullopt;
  FileSpec file;
  file.name = name;
  file.type = EFI_FV_FILETYPE_PEIM;
  file.sections = PeimSections(pe, parsed->section_alignment);
  // The file's final place is not known here, so the alignment comes from the image alone and not
  // from an offset.
  file.data_alignment = SupportedFileAlignment(parsed->section_alignment);
  return BuildFile(file, true, error);
}

std::optional<PackedVolume> PackPeimVolume(const std::vector<uint8_t>& pe, const PackOptions& options,
                                           std::string* error) {
  const auto parsed = ParseForPacking(pe, error);
  if (!parsed) return std::nullopt;
  if (SameGuid(options.names[0], options.names[1])) {
    Fail(error, "the two copies need different file names");
    return std::nullopt;
  }
  if (options.volume_size != 0) return TryPack(pe, *parsed, options, options.volume_size, error);
  // Any failure, not just lack of room, moves on to the next size, up to 16 MiB. Judge by the
  // returned value: error may hold the reason from a smaller size, and when all fail it holds the
  // largest one's.
  for (uint32_t size = kMinimumVolumeSize; size <= kMaximumVolumeSize; size <<= 1) {
    auto packed = TryPack(pe, *parsed, options, size, error);
    if (packed) return packed;
  }
  return std::nullopt;
}

}  // namespace image
