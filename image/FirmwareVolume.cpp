/*
 * Builds firmware volumes from specifications and reads them back from bytes. On the way out,
 * sections are encoded into a file's data, files get headers and checksums, and the volume builder
 * places them, fills gaps with pad files and writes the volume header last, once size and file
 * system are known. On the way in, the volume reader walks the files and hands their data to the
 * recursive section reader. Both directions share the size thresholds, alignment tables and
 * checksum helpers, so a change to one side's layout must be matched in the other.
 */
#include "image/FirmwareVolume.h"

#include "image/Text.h"

#include <cstring>

namespace image {

namespace {

constexpr uint32_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr uint32_t kLargeFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
constexpr uint32_t kVolumeHeaderSize = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
// Bounds the recursion of ParseSections, since nested GUID-defined sections in the input could
// otherwise exhaust the stack. A call at depth 9 fails.
constexpr uint32_t kMaxSectionDepth = 8;

// Divides instead of masking, so the alignment need not be a power of two (a block size may not
// be), but it must not be 0. Example: 116 to 8 gives (123 / 8) * 8 = 120.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint32_t Get24(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }
// Bits above the 24th are dropped, so callers must first establish that the size fits.
void Put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

// Copies the object's bytes as they lie in memory, so T must be a packed, trivially copyable
// header, and its integers take the host's byte order.
template <typename T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), raw, raw + sizeof(T));
}

// Compares by subtraction after checking `at`, because `at + sizeof(T)` could wrap for a huge
// offset. The copy allows unaligned positions; on failure `value` is left as it was.
template <typename T>
bool Read(const std::vector<uint8_t>& bytes, uint64_t at, T& value) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return true;
}

// A 24-bit size of 0xFFFFFF is the mark for an extended header, so a section of exactly that size
// must use one too. A body of 0xFFFFFA bytes gives 0xFFFFFE and the short header; one byte more
// gives the 8-byte header and an extended size of 0x1000003.
std::vector<uint8_t> EncodeSection(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  const uint64_t small = sizeof(EFI_COMMON_SECTION_HEADER) + body.size();
  if (small < 0xFFFFFF) {
    EFI_COMMON_SECTION_HEADER header{};
    Put24(header.Size, static_cast<uint32_t>(small));
    header.Type = type;
    Append(out, header);
  } else {
    EFI_COMMON_SECTION_HEADER2 header{};
    Put24(header.Size, 0xFFFFFF);
    header.Type = type;
    header.ExtendedSize = static_cast<uint32_t>(sizeof header + body.size());
    Append(out, header);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Attribute bits for a supported alignment; false when it is not one.
bool AlignmentAttributes(uint32_t alignment, uint8_t& attributes) {
  // The index goes into bits 3 to 5 of the attributes. 4096 is entry 5, giving 0x28; 0x40000 is
  // 0x20000 << 1, giving 0x08 plus the second alignment bit. Powers of two missing from the list,
  // such as 8 or 64, are refused.
  static constexpr uint32_t kLow[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  for (uint8_t i = 0; i < 8; ++i) {
    if (alignment == kLow[i]) {
      attributes = static_cast<uint8_t>(i << 3);
      return true;
    }
    if (alignment == (0x20000u << i)) {
      attributes = static_cast<uint8_t>((i << 3) | FFS_ATTRIB_DATA_ALIGNMENT_2);
      return true;
    }
  }
  return false;
}

// The inverse of AlignmentAttributes, so the two tables must stay equal. A 3-bit index has an
// entry in either range, so decoding cannot fail.
uint32_t AlignmentFromAttributes(uint8_t attributes) {
  static constexpr uint32_t kLow[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  const uint8_t index = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  return (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? 0x20000u << index : kLow[index];
}

// `size` counts the header and must be at least kFileHeaderSize, or the subtraction wraps to a
// huge length. It must also stay below kLargeFileThreshold, where BuildFile would switch to the
// longer header and the result would exceed `size`.
std::vector<uint8_t> PadFile(uint32_t size, bool erase_polarity) {
  FileSpec pad;
  std::memset(&pad.name, 0xFF, sizeof pad.name);
  pad.type = EFI_FV_FILETYPE_FFS_PAD;
  pad.data_checksum = false;
  pad.data = std::vector<uint8_t>(size - kFileHeaderSize, erase_polarity ? 0xFF : 0x00);
  return *BuildFile(pad, erase_polarity);
}

// The file types whose data is a series of sections.
bool HasSections(uint8_t type) {
  return type != EFI_FV_FILETYPE_RAW && type != EFI_FV_FILETYPE_FFS_PAD && type != EFI_FV_FILETYPE_ALL;
}

// Reads one file header at `at`; the file must end by `end`.
bool ParseFileAt(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t end, bool erase_polarity,
                 ParsedFile& file, std::string* error) {
  EFI_FFS_FILE_HEADER header;
  // False is returned only when the file's extent cannot be established. Wrong checksums,
  // alignment or sections are recorded in `file`, so the caller can report them and still step to
  // the next file.
  if (at > end || end - at < kFileHeaderSize || !Read(bytes, at, header)) return Fail(error, "truncated file header");
  file.offset = at;
  file.name = header.Name;
  file.type = header.Type;
  file.attributes = header.Attributes;
  // With erase polarity 1 the state bits are stored inverted: a stored 0xF8 is reported as 0x07.
  file.state = erase_polarity ? static_cast<uint8_t>(~header.State) : header.State;
  file.large = (header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  file.header_size = file.large ? kLargeFileHeaderSize : kFileHeaderSize;
  file.header_checksum = header.IntegrityCheckHeader;
  file.data_checksum = header.IntegrityCheckFile;
  uint64_t size = Ffs24BitSize(header.Size);
  if (file.large) {
    EFI_FFS_FILE_HEADER2 large;
    if (end - at < kLargeFileHeaderSize || !Read(bytes, at, large)) return Fail(error, "truncated large-file header");
    size = large.ExtendedSize;
  }
  // A size below the header would make the data length wrap and could keep ParseVolume from
  // advancing.
  if (size < file.header_size) return Fail(error, "file size " + Hex(size) + " smaller than its header");
  // Compared while still 64 bits wide, so an extended size above 4 GB is refused instead of being
  // cut down to a plausible one.
  if (size > end - at) return Fail(error, "file size " + Hex(size) + " runs past the end");
  file.size = static_cast<uint32_t>(size);
  file.data_offset = at + file.header_size;

  // The header checksum is taken with State and the data checksum as zero, so both are cleared in
  // a copy. The stored header checksum stays in, which makes a correct header sum to 0.
  std::vector<uint8_t> copy(bytes.begin() + at, bytes.begin() + at + file.header_size);
  copy[offsetof(EFI_FFS_FILE_HEADER, State)] = 0;
  copy[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckFile)] = 0;
  file.header_checksum_ok = Checksum8(copy.data(), copy.size()) == 0;
  const uint8_t* data = bytes.data() + file.data_offset;
  const size_t data_size = file.size - file.header_size;
  // Without the checksum attribute the field must hold the fixed value. With it, the stored byte
  // must equal the one that brings the data's sum to zero.
  file.data_checksum_ok = (header.Attributes & FFS_ATTRIB_CHECKSUM) != 0
                              ? static_cast<uint8_t>(Checksum8(data, data_size) - header.IntegrityCheckFile) == 0
                              : header.IntegrityCheckFile == FFS_FIXED_CHECKSUM;
  file.data_alignment = AlignmentFromAttributes(header.Attributes);
  // Measured from the start of `bytes`, so it means something only when that is the start of a
  // volume; ParseFile overrides it.
  file.alignment_ok = file.data_offset % file.data_alignment == 0;
  file.sections.clear();
  file.sections_ok = !HasSections(file.type) ||
                     ParseSections(bytes, file.data_offset, file.offset + file.size, file.sections);
  return true;
}

// Does no bounds check: `end` must not exceed the size of `bytes`. An empty range counts as
// matching.
bool AllBytes(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end, uint8_t value) {
  for (uint64_t i = begin; i < end; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

}  // namespace

// Returns the byte that brings the sum to zero: for 0x10 and 0x20 the sum is 0x30 and the result
// 0xD0. Over bytes that already include their checksum the result is 0, so the same function
// serves to write and to verify.
uint8_t Checksum8(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(0x100 - sum);
}

// The same rule over little-endian 16-bit words. An odd last byte is left out, which is why
// ParseVolume refuses an odd header length before calling this.
uint16_t Checksum16(const uint8_t* bytes, size_t count) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < count; i += 2) sum = static_cast<uint16_t>(sum + (bytes[i] | (bytes[i + 1] << 8)));
  return static_cast<uint16_t>(0x10000 - sum);
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

SectionSpec RawSection(std::vector<uint8_t> body) { return {EFI_SECTION_RAW, std::move(body), 4}; }

// The alignment applies to the image itself, not to its section header; EncodeSections inserts a
// raw section in front when needed.
SectionSpec Pe32Section(std::vector<uint8_t> image, uint32_t image_alignment) {
  return {EFI_SECTION_PE32, std::move(image), image_alignment};
}

// An empty expression is replaced by TRUE, END, a dependency that is always met.
SectionSpec PeiDepexSection(std::vector<uint8_t> expression) {
  if (expression.empty()) expression = {EFI_DEP_TRUE, EFI_DEP_END};
  return {EFI_SECTION_PEI_DEPEX, std::move(expression), 4};
}

// Each char becomes one 16-bit little-endian character, which suits ASCII names, and a 16-bit zero
// ends the string: "ab" gives 61 00 62 00 00 00.
SectionSpec UserInterfaceSection(const std::string& name) {
  std::vector<uint8_t> body;
  for (char c : name) {
    body.push_back(static_cast<uint8_t>(c));
    body.push_back(0);
  }
  body.push_back(0);
  body.push_back(0);
  return {EFI_SECTION_USER_INTERFACE, std::move(body), 4};
}

SectionSpec FreeformSubtypeSection(const EFI_GUID& subtype, const std::vector<uint8_t>& body) {
  SectionSpec section{EFI_SECTION_FREEFORM_SUBTYPE_GUID, {}, 4};
  Append(section.body, subtype);
  section.body.insert(section.body.end(), body.begin(), body.end());
  return section;
}

SectionSpec GuidDefinedSection(const EFI_GUID& definition, uint16_t attributes,
                               const std::vector<SectionSpec>& children) {
  const std::vector<uint8_t> wrapped = EncodeSections(children);
  // DataOffset counts from the section header, which EncodeSection adds only later, so its choice
  // of header is predicted here with the same threshold. The offset is 4 + 20 = 24 with the short
  // header and 28 with the extended one.
  const bool large = sizeof(EFI_COMMON_SECTION_HEADER) + sizeof(EFI_GUID_DEFINED_SECTION_FIELDS) + wrapped.size() >=
                     0xFFFFFF;
  EFI_GUID_DEFINED_SECTION_FIELDS fields{};
  fields.SectionDefinitionGuid = definition;
  fields.DataOffset = static_cast<uint16_t>(
      (large ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER)) + sizeof fields);
  fields.Attributes = attributes;
  SectionSpec section{EFI_SECTION_GUID_DEFINED, {}, 4};
  Append(section.body, fields);
  section.body.insert(section.body.end(), wrapped.begin(), wrapped.end());
  return section;
}

std::vector<uint8_t> EncodeSections(const std::vector<SectionSpec>& sections) {
  std::vector<uint8_t> out;
  for (const SectionSpec& section : sections) {
    // Sections start at multiples of 4 from the start of the stream. Padding goes before a
    // section, so none follows the last one.
    out.resize(AlignUp(out.size(), 4), 0);
    const uint32_t header = sizeof(EFI_COMMON_SECTION_HEADER) + section.body.size() < 0xFFFFFF
                                ? sizeof(EFI_COMMON_SECTION_HEADER)
                                : sizeof(EFI_COMMON_SECTION_HEADER2);
    const uint32_t alignment = section.body_alignment;
    if (alignment > 4) {
      // Places the body, not the header, on the boundary. With 24 bytes written, a 4-byte header
      // and alignment 32, the pad is 32 - 28 = 4, a bare raw section, and the body lands at 32.
      // The alignment must be a multiple of 4. It counts from the start of the stream, so the
      // file's data needs at least the same alignment for it to hold in the volume.
      uint32_t pad = (alignment - (out.size() + header) % alignment) % alignment;
      // Both are multiples of 4, so a non-zero pad is at least a bare header.
      if (pad != 0) {
        const std::vector<uint8_t> raw = EncodeSection(EFI_SECTION_RAW, std::vector<uint8_t>(pad - 4, 0));
        out.insert(out.end(), raw.begin(), raw.end());
      }
    }
    const std::vector<uint8_t> encoded = EncodeSection(section.type, section.body);
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  return out;
}

// Returns the smallest encodable alignment that is at least `minimum`: 5 gives 16, 64 gives 128
// and 0 gives 1. Above 0x1000000 there is none and the result is 0.
uint32_t SupportedFileAlignment(uint32_t minimum) {
  for (uint32_t candidate = 1; candidate != 0 && candidate <= 0x1000000; candidate <<= 1) {
    uint8_t unused;
    if (candidate >= minimum && AlignmentAttributes(candidate, unused)) return candidate;
  }
  return 0;
}

// Explicit data wins over the sections, even when it is empty.
std::vector<uint8_t> FileData(const FileSpec& file) { return file.data ? *file.data : EncodeSections(file.sections); }

// Fails only on an alignment the attributes cannot express. The alignment is merely recorded here;
// BuildVolume does the placing.
std::optional<std::vector<uint8_t>> BuildFile(const FileSpec& file, bool erase_polarity, std::string* error) {
  uint8_t attributes = 0;
  if (!AlignmentAttributes(file.data_alignment, attributes)) {
    Fail(error, "unsupported file data alignment " + Hex(file.data_alignment));
    return std::nullopt;
  }
  const std::vector<uint8_t> data = FileData(file);
  const bool large = kFileHeaderSize + data.size() >= kLargeFileThreshold;
  const uint32_t header_size = large ? kLargeFileHeaderSize : kFileHeaderSize;
  if (large) attributes |= FFS_ATTRIB_LARGE_FILE;
  if (file.data_checksum) attributes |= FFS_ATTRIB_CHECKSUM;
  if (file.fixed) attributes |= FFS_ATTRIB_FIXED;

  // The larger header serves both forms, because its leading part has the layout of the small one;
  // `header_size` decides how much is summed and written.
  EFI_FFS_FILE_HEADER2 header{};
  header.Name = file.name;
  header.Type = file.type;
  header.Attributes = attributes;
  // A large file leaves the 24-bit size at zero; readers go by the large-file attribute and take
  // the extended size.
  if (large) {
    header.ExtendedSize = header_size + data.size();
  } else {
    Put24(header.Size, static_cast<uint32_t>(header_size + data.size()));
  }
  // The header checksum counts State and the data checksum as zero.
  header.IntegrityCheckHeader = Checksum8(reinterpret_cast<const uint8_t*>(&header), header_size);
  // This field and State are filled in only after the header checksum is taken. Set earlier, they
  // would enter the sum and ParseFileAt would find the header checksum wrong.
  header.IntegrityCheckFile = file.data_checksum ? Checksum8(data.data(), data.size()) : FFS_FIXED_CHECKSUM;
  header.State = erase_polarity ? static_cast<uint8_t>(~file.state) : file.state;

  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(&header),
                           reinterpret_cast<const uint8_t*>(&header) + header_size);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Without a name the files start right after the header and two block map entries, 56 + 16 = 72.
// With one, a pad file header and the extended header come first: 72 + 24 + 20 = 116, rounded up
// to 120.
uint32_t FirstFileOffset(const VolumeSpec& volume) {
  const uint32_t header = kVolumeHeaderSize + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  if (!volume.name) return header;
  return static_cast<uint32_t>(AlignUp(header + kFileHeaderSize + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), 8));
}

std::optional<std::vector<uint8_t>> BuildVolume(const VolumeSpec& volume, const std::vector<FileSpec>& files,
                                                std::string* error) {
  const bool polarity = (volume.attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const uint8_t erased = polarity ? 0xFF : 0x00;
  // The attribute field holds the power of two: 12 stands for 4096.
  const uint64_t volume_alignment = uint64_t{1} << ((volume.attributes & EFI_FVB2_ALIGNMENT) >> 16);
  // A volume size of 0 passes this test and means that the volume is sized to fit its files.
  if (volume.block_size == 0 || volume.size % volume.block_size != 0) {
    Fail(error, "volume size " + Hex(volume.size) + " is not a multiple of the block size " + Hex(volume.block_size));
    return std::nullopt;
  }
  const uint32_t header_length = kVolumeHeaderSize + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  // Only reserves room for the header, which is written at the end.
  std::vector<uint8_t> out(header_length, 0);
  bool any_large = false;

  if (volume.name) {
    // The extended header rides in a pad file, so walkers that start at the
    // end of the block map and walkers that start after the extended header
    // find the same first file.
    std::vector<uint8_t> pad = PadFile(FirstFileOffset(volume) - header_length, polarity);
    EFI_FIRMWARE_VOLUME_EXT_HEADER ext{*volume.name, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
    std::memcpy(pad.data() + kFileHeaderSize, &ext, sizeof ext);
    // The pad file's data checksum is the fixed value, so its header stays valid.
    out.insert(out.end(), pad.begin(), pad.end());
  }

  for (size_t index = 0; index < files.size(); ++index) {
    const FileSpec& spec = files[index];
    const std::string which = "file " + std::to_string(index);
    std::optional<std::vector<uint8_t>> file = BuildFile(spec, polarity, error);
    if (!file) return std::nullopt;
    const bool large = (file->at(offsetof(EFI_FFS_FILE_HEADER, Attributes)) & FFS_ATTRIB_LARGE_FILE) != 0;
    any_large = any_large || large;
    const uint64_t header_size = large ? kLargeFileHeaderSize : kFileHeaderSize;
    // Offsets inside the volume are aligned in memory only as far as the volume's own base is, so
    // a file cannot ask for more.
    if (spec.data_alignment > volume_alignment) {
      Fail(error, which + ": data alignment " + Hex(spec.data_alignment) + " exceeds the volume's " +
                      Hex(volume_alignment));
      return std::nullopt;
    }
    const uint64_t position = AlignUp(out.size(), 8);
    uint64_t at = 0;  // where the header goes
    if (spec.data_offset) {
      // This may wrap when the offset is smaller than the header; the first test below catches
      // that before `at` is used.
      at = *spec.data_offset - header_size;
      if (*spec.data_offset < header_size || at % 8 != 0 || *spec.data_offset % spec.data_alignment != 0) {
        Fail(error, which + ": data offset " + Hex(*spec.data_offset) + " breaks the file or data alignment");
        return std::nullopt;
      }
      // A gap must be empty or hold at least a pad file's header, so one of 16 bytes is refused.
      if (at < position || (at != position && at - position < kFileHeaderSize)) {
        Fail(error, which + ": data offset " + Hex(*spec.data_offset) + " leaves no room after " + Hex(position));
        return std::nullopt;
      }
    } else {
      // Moves the file on until the gap fits a pad file, in steps that keep both the header's
      // 8-byte and the data's own alignment. With position 80, a 24-byte header and alignment 16,
      // data at 112 puts the header at 88, a gap of 8; one step gives 104, and a bare pad header
      // fills the 24 bytes.
      const uint64_t step = spec.data_alignment < 8 ? 8 : spec.data_alignment;
      at = AlignUp(position + header_size, spec.data_alignment) - header_size;
      while (at != position && at - position < kFileHeaderSize) at += step;
    }
    out.resize(position, erased);
    if (at != position) {
      // A pad of this size would need the large-file header, which PadFile does not allow for.
      if (at - position >= kLargeFileThreshold) {
        Fail(error, which + ": gap of " + Hex(at - position) + " bytes before it is too large for a pad file");
        return std::nullopt;
      }
      const std::vector<uint8_t> pad = PadFile(static_cast<uint32_t>(at - position), polarity);
      out.insert(out.end(), pad.begin(), pad.end());
    }
    out.insert(out.end(), file->begin(), file->end());
  }

  uint64_t size = volume.size;
  // With blocks of 0x1000, content of 0x2345 bytes gives a volume of 0x3000.
  if (size == 0) size = AlignUp(out.size(), volume.block_size);
  if (out.size() > size || size > 0xFFFFFFFFull) {
    Fail(error, "the files need " + Hex(out.size()) + " bytes; the volume holds " + Hex(size));
    return std::nullopt;
  }
  out.resize(size, erased);

  EFI_FIRMWARE_VOLUME_HEADER header{};
  // One large file is enough to require file system 3, since ParseVolume reports large files in a
  // volume of system 2. An explicit choice by the caller is kept as it is.
  header.FileSystemGuid = volume.file_system ? *volume.file_system
                                             : (any_large ? EFI_FIRMWARE_FILE_SYSTEM3_GUID : EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  header.FvLength = size;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = volume.attributes;
  header.HeaderLength = static_cast<uint16_t>(header_length);
  header.ExtHeaderOffset = volume.name ? static_cast<uint16_t>(header_length + kFileHeaderSize) : 0;
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<uint32_t>(size / volume.block_size), volume.block_size};
  // The structure includes just the first block map entry; the terminating one lies right behind
  // it.
  std::memcpy(out.data(), &header, sizeof header);
  std::memset(out.data() + sizeof header, 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));  // terminating entry
  // The checksum field is still zero here, so the result brings the whole header, block map
  // included, to a sum of zero.
  const uint16_t checksum = Checksum16(out.data(), header_length);
  std::memcpy(out.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), &checksum, sizeof checksum);
  return out;
}

bool ParseSections(const std::vector<uint8_t>& bytes, uint32_t begin, uint32_t end, std::vector<ParsedSection>& out,
                   unsigned depth) {
  // On failure `out` keeps the sections read before the fault, so callers must go by the return
  // value.
  if (end > bytes.size() || begin > end || depth > kMaxSectionDepth) return false;
  uint64_t at = begin;
  for (;;) {
    // Alignment counts from `begin`, as EncodeSections lays it out, not from the start of the
    // buffer: with `begin` at 24 and a 5-byte section, the next starts at 32. If rounding reaches
    // `end`, the sections tile the range.
    at = begin + AlignUp(at - begin, 4);
    if (at >= end) return true;
    EFI_COMMON_SECTION_HEADER common;
    if (end - at < sizeof common || !Read(bytes, at, common)) return false;
    ParsedSection section;
    section.offset = static_cast<uint32_t>(at);
    section.type = common.Type;
    uint64_t size = Get24(common.Size);
    section.header_size = sizeof common;
    if (size == 0xFFFFFF) {
      EFI_COMMON_SECTION_HEADER2 large;
      if (end - at < sizeof large || !Read(bytes, at, large)) return false;
      size = large.ExtendedSize;
      section.header_size = sizeof large;
    }
    // The lower bound makes the loop advance; the upper one keeps the section within its parent
    // and not merely within the buffer.
    if (size < section.header_size || size > end - at) return false;
    section.size = static_cast<uint32_t>(size);
    section.body_offset = section.offset + section.header_size;
    if (section.type == EFI_SECTION_GUID_DEFINED) {
      EFI_GUID_DEFINED_SECTION_FIELDS fields;
      if (size < section.header_size + sizeof fields || !Read(bytes, section.body_offset, fields)) return false;
      // The data may start later than the fixed fields, but neither inside them nor past the
      // section's end.
      if (fields.DataOffset < section.header_size + sizeof fields || fields.DataOffset > size) return false;
      section.guid = fields.SectionDefinitionGuid;
      section.guid_attributes = fields.Attributes;
      section.body_offset = section.offset + fields.DataOffset;
      // When processing is required, the content may be compressed or otherwise encoded, so it is
      // not read as sections and `children` stays empty.
      if ((fields.Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) == 0 &&
          !ParseSections(bytes, section.body_offset, section.offset + section.size, section.children, depth + 1)) {
        return false;
      }
    } else if (section.type == EFI_SECTION_FREEFORM_SUBTYPE_GUID) {
      EFI_GUID subtype;
      if (size < section.header_size + sizeof subtype || !Read(bytes, section.body_offset, subtype)) return false;
      section.guid = subtype;
      section.body_offset += sizeof subtype;
    }
    // Computed last, because both branches above may have moved the body past their extra fields.
    section.body_size = section.offset + section.size - section.body_offset;
    out.push_back(std::move(section));
    at += size;
  }
}

std::optional<ParsedFile> ParseFile(const std::vector<uint8_t>& bytes, bool erase_polarity, std::string* error) {
  ParsedFile file;
  if (bytes.size() > 0xFFFFFFFFull) {
    Fail(error, "file too large");
    return std::nullopt;
  }
  // The file starts at offset 0 and may be shorter than `bytes`; what follows it is ignored.
  if (!ParseFileAt(bytes, 0, static_cast<uint32_t>(bytes.size()), erase_polarity, file, error)) return std::nullopt;
  file.alignment_ok = true;  // alignment is relative to a volume: nothing to judge here
  return file;
}

std::optional<ParsedVolume> ParseVolume(const std::vector<uint8_t>& bytes, std::string* error) {
  EFI_FIRMWARE_VOLUME_HEADER header;
  // Only a short input or a missing signature yields no volume. Later faults go into `problems`,
  // so a caller must look there even when it gets a result.
  if (!Read(bytes, 0, header) || header.Signature != EFI_FVH_SIGNATURE) {
    Fail(error, "not a firmware volume");
    return std::nullopt;
  }
  ParsedVolume volume;
  auto problem = [&volume](const std::string& text) { volume.problems.push_back(text); };
  volume.file_system = header.FileSystemGuid;
  volume.length = header.FvLength;
  volume.attributes = header.Attributes;
  volume.header_length = header.HeaderLength;
  volume.ext_header_offset = header.ExtHeaderOffset;
  volume.revision = header.Revision;
  volume.checksum = header.Checksum;
  volume.erase_polarity = (header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const uint8_t erased = volume.erase_polarity ? 0xFF : 0x00;

  uint64_t end = header.FvLength;
  if (end > bytes.size()) {
    problem("volume length " + Hex(end) + " exceeds the " + Hex(bytes.size()) + " bytes given");
    // Clamped to the bytes present, so the walk below stays inside the buffer even if the header
    // claims more.
    end = bytes.size();
  }
  // Without a usable header length neither the checksum range nor the first file can be found, so
  // reading stops with what is known.
  if (header.HeaderLength < sizeof header || header.HeaderLength % 2 != 0 || header.HeaderLength > end) {
    problem("bad header length " + Hex(header.HeaderLength));
    return volume;
  }
  volume.header_checksum_ok = Checksum16(bytes.data(), header.HeaderLength) == 0;
  if (!volume.header_checksum_ok) problem("volume header checksum wrong");
  if (header.Revision != EFI_FVH_REVISION) problem("volume revision " + std::to_string(header.Revision));
  if (!SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM2_GUID) &&
      !SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM3_GUID)) {
    problem("unknown file system");
    return volume;
  }
  const bool large_files_allowed = SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM3_GUID);

  uint64_t mapped = 0;
  bool terminated = false;
  for (uint32_t at = kVolumeHeaderSize; at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= header.HeaderLength; at += 8) {
    EFI_FV_BLOCK_MAP_ENTRY entry;
    // Cannot fail: the header length was checked against `end`, which is at most the number of
    // bytes given.
    Read(bytes, at, entry);
    if (entry.NumBlocks == 0 && entry.Length == 0) {
      terminated = true;
      break;
    }
    volume.block_map.push_back(entry);
    mapped += uint64_t{entry.NumBlocks} * entry.Length;
  }
  if (!terminated) problem("block map not terminated");
  if (mapped != header.FvLength) problem("block map covers " + Hex(mapped) + " bytes, not the volume length");

  // Files normally follow the header. BuildVolume puts its extended header at 96, a full file
  // header past 72, so the walk still starts at the pad file around it. A smaller distance leaves
  // no room for a file header, and the walk then starts behind the extended header.
  uint64_t at = header.HeaderLength;
  if (header.ExtHeaderOffset != 0) {
    EFI_FIRMWARE_VOLUME_EXT_HEADER ext;
    if (header.ExtHeaderOffset < header.HeaderLength || !Read(bytes, header.ExtHeaderOffset, ext) ||
        ext.ExtHeaderSize < sizeof ext || header.ExtHeaderOffset + uint64_t{ext.ExtHeaderSize} > end) {
      problem("bad extended header at " + Hex(header.ExtHeaderOffset));
    } else {
      volume.name = ext.FvName;
      volume.ext_header_size = ext.ExtHeaderSize;
      // A bare extended header takes the place of the first file.
      if (header.ExtHeaderOffset < at + kFileHeaderSize) at = header.ExtHeaderOffset + ext.ExtHeaderSize;
    }
  }

  for (;;) {
    at = AlignUp(at, 8);
    if (at + kFileHeaderSize > end) {
      // Rounding may have carried `at` beyond the end, so the smaller of the two is used and the
      // range checked is never reversed.
      volume.free_offset = static_cast<uint32_t>(end < at ? end : at);
      volume.free_space_erased = AllBytes(bytes, volume.free_offset, end, erased);
      break;
    }
    // A file header's worth of erased bytes marks the end of the files; everything after it should
    // be erased too.
    if (AllBytes(bytes, at, at + kFileHeaderSize, erased)) {
      volume.free_offset = static_cast<uint32_t>(at);
      volume.free_space_erased = AllBytes(bytes, at, end, erased);
      if (!volume.free_space_erased) problem("data in the free space after " + Hex(at));
      break;
    }
    ParsedFile file;
    std::string why;
    // The position of the next file depends on this one's size, so an unreadable header ends the
    // walk. The problems listed below do not.
    if (!ParseFileAt(bytes, static_cast<uint32_t>(at), static_cast<uint32_t>(end), volume.erase_polarity, file,
                     &why)) {
      problem("file at " + Hex(at) + ": " + why);
      volume.free_offset = static_cast<uint32_t>(at);
      break;
    }
    const std::string where = "file at " + Hex(at);
    if (!file.header_checksum_ok) problem(where + ": header checksum wrong");
    if (!file.data_checksum_ok) problem(where + ": data checksum wrong");
    if (!file.alignment_ok) problem(where + ": data not aligned to " + Hex(file.data_alignment));
    if (!file.sections_ok) problem(where + ": sections do not tile the file");
    if (file.large && !large_files_allowed) problem(where + ": large file in a volume that does not allow them");
    // At least a header's length is added, so the loop ends. This precedes the push, which moves
    // `file` away.
    at += file.size;
    volume.files.push_back(std::move(file));
  }
  return volume;
}

}  // namespace image
