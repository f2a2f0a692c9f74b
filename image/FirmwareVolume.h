// Writer and reader of firmware volumes, firmware (FFS) files and their
// sections. The writer produces what flash holds: checksummed headers, state
// bits stored for the volume's erase polarity, aligned files with pad files
// between them, and erased free space. The reader checks every header and
// checksum and never reads outside the bytes it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PiFirmwareVolume.h"

namespace image {

// A file's state as a PI walker sees it (positive logic); the writer stores
// it complemented when the erase polarity is 1.
constexpr uint8_t kFileStateValid = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// Readable, memory-mapped, lockable flash that erases to 0xFF, 64 KiB aligned.
constexpr uint32_t kDefaultVolumeAttributes =
    EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_DISABLED_CAP |
    EFI_FVB2_WRITE_ENABLED_CAP | EFI_FVB2_WRITE_STATUS | EFI_FVB2_LOCK_CAP | EFI_FVB2_LOCK_STATUS |
    EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY | EFI_FVB2_READ_LOCK_CAP |
    EFI_FVB2_READ_LOCK_STATUS | EFI_FVB2_WRITE_LOCK_CAP | EFI_FVB2_WRITE_LOCK_STATUS | (16u << 16);

// Files of this size or more need the large-file header.
constexpr uint64_t kLargeFileThreshold = 0x1000000;

// ---------------------------------------------------------------- writing

// One section to write: its type, the bytes after its header, and the
// alignment its body needs relative to the start of the file data (a power of
// two; 4 or less needs nothing beyond the usual 4-byte section alignment).
struct SectionSpec {
  uint8_t type = EFI_SECTION_RAW;
  std::vector<uint8_t> body;
  uint32_t body_alignment = 4;
};

SectionSpec RawSection(std::vector<uint8_t> body);
SectionSpec Pe32Section(std::vector<uint8_t> image, uint32_t image_alignment);
// A PEI dependency expression; {EFI_DEP_TRUE, EFI_DEP_END} when empty.
SectionSpec PeiDepexSection(std::vector<uint8_t> expression = {});
SectionSpec UserInterfaceSection(const std::string& name);
SectionSpec FreeformSubtypeSection(const EFI_GUID& subtype, const std::vector<uint8_t>& body);
// Wraps sections; without EFI_GUIDED_SECTION_PROCESSING_REQUIRED a reader
// may use them as they are.
SectionSpec GuidDefinedSection(const EFI_GUID& definition, uint16_t attributes,
                               const std::vector<SectionSpec>& children);

// Encodes sections one after another, each 4-byte aligned, inserting an
// empty-bodied raw section where a body needs more alignment. Sizes of 16 MiB
// or more take the extended section header.
std::vector<uint8_t> EncodeSections(const std::vector<SectionSpec>& sections);

// The supported file-data alignments: 1, 16, 128, 512, 1K, 4K, 32K, 64K and
// 128K .. 16M. Returns the smallest one >= minimum, or 0 when there is none.
uint32_t SupportedFileAlignment(uint32_t minimum);

struct FileSpec {
  EFI_GUID name{};
  uint8_t type = EFI_FV_FILETYPE_FREEFORM;
  std::vector<SectionSpec> sections;  // encoded into the data ...
  std::optional<std::vector<uint8_t>> data;  // ... unless the data is given as is
  uint32_t data_alignment = 1;  // a supported alignment, relative to the volume start
  bool data_checksum = true;    // FFS_ATTRIB_CHECKSUM; otherwise the fixed 0xAA
  bool fixed = false;           // FFS_ATTRIB_FIXED: must not move
  uint8_t state = kFileStateValid;
  // Where the file data must start in the volume; the writer puts pad files
  // before it. Unset: the next place the alignment allows.
  std::optional<uint32_t> data_offset;
};

// The data bytes of a file as the writer will store them.
std::vector<uint8_t> FileData(const FileSpec& file);
// A whole file (header + data) for a volume of the given erase polarity.
std::optional<std::vector<uint8_t>> BuildFile(const FileSpec& file, bool erase_polarity = true,
                                              std::string* error = nullptr);

struct VolumeSpec {
  uint32_t size = 0;  // a multiple of block_size; 0: the smallest that holds the files
  uint32_t block_size = 0x1000;
  uint32_t attributes = kDefaultVolumeAttributes;
  std::optional<EFI_GUID> name;  // written as the extended header's FvName
  // Unset: FFS2, or FFS3 when a file needs the large-file header.
  std::optional<EFI_GUID> file_system;
};

// Where the first file goes: after the block map, or after the pad file that
// carries the extended header when the volume has a name.
uint32_t FirstFileOffset(const VolumeSpec& volume);

std::optional<std::vector<uint8_t>> BuildVolume(const VolumeSpec& volume, const std::vector<FileSpec>& files,
                                                std::string* error = nullptr);

// ---------------------------------------------------------------- reading

struct ParsedSection {
  uint32_t offset = 0;  // from the start of the buffer that was parsed
  uint32_t size = 0;    // header included
  uint32_t header_size = 0;
  uint8_t type = 0;
  uint32_t body_offset = 0;  // for GUID-defined sections: the offset of the wrapped data
  uint32_t body_size = 0;
  std::optional<EFI_GUID> guid;  // GUID-defined definition or freeform subtype
  uint16_t guid_attributes = 0;
  std::vector<ParsedSection> children;  // GUID-defined without processing required
};

struct ParsedFile {
  uint32_t offset = 0;  // of the header, from the start of the volume
  EFI_GUID name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state = 0;  // positive logic, whatever the erase polarity
  uint32_t size = 0;  // header included
  uint32_t header_size = 0;
  uint32_t data_offset = 0;
  uint32_t data_alignment = 1;
  uint8_t header_checksum = 0;  // as stored
  uint8_t data_checksum = 0;
  bool large = false;
  bool header_checksum_ok = false;
  bool data_checksum_ok = false;
  bool alignment_ok = false;  // in a volume; a lone file cannot be misaligned
  bool sections_ok = false;  // sections tile the data exactly (pad files: unchecked)
  std::vector<ParsedSection> sections;
};

struct ParsedVolume {
  EFI_GUID file_system{};
  uint64_t length = 0;
  uint32_t attributes = 0;
  uint16_t header_length = 0;
  uint16_t ext_header_offset = 0;
  uint8_t revision = 0;
  uint16_t checksum = 0;  // as stored
  bool header_checksum_ok = false;
  bool erase_polarity = true;
  std::vector<EFI_FV_BLOCK_MAP_ENTRY> block_map;
  std::optional<EFI_GUID> name;  // from the extended header
  uint32_t ext_header_size = 0;
  std::vector<ParsedFile> files;  // pad files included
  uint32_t free_offset = 0;       // where erased space starts
  bool free_space_erased = false;
  std::vector<std::string> problems;  // empty for a sound volume
};

std::optional<ParsedVolume> ParseVolume(const std::vector<uint8_t>& bytes, std::string* error = nullptr);
// A lone file (as written by BuildFile), offsets relative to its start.
std::optional<ParsedFile> ParseFile(const std::vector<uint8_t>& bytes, bool erase_polarity = true,
                                    std::string* error = nullptr);
// Sections in bytes[begin, end); false when they do not tile it.
bool ParseSections(const std::vector<uint8_t>& bytes, uint32_t begin, uint32_t end,
                   std::vector<ParsedSection>& out, unsigned depth = 0);

// Checksums as the headers need them: the value that makes the sum zero.
uint8_t Checksum8(const uint8_t* bytes, size_t count);
uint16_t Checksum16(const uint8_t* bytes, size_t count);  // count even

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

}  // namespace image
