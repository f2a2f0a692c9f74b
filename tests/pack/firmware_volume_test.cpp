// Firmware volumes, files and sections as the writer lays them out and the
// reader judges them, checked against the byte layout flash readers expect.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "platform/FirmwareServices.h"
#include "support/Fixture.h"
#include "image/FirmwareVolume.h"

namespace {

using image::BuildVolume;
using image::FileSpec;
using image::ParseVolume;
using image::VolumeSpec;

constexpr EFI_GUID kFileA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kFileB = {0xB0B0B0B0, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};
constexpr EFI_GUID kFileC = {0xC0C0C0C0, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};
constexpr EFI_GUID kVolumeName = {0x5A5A5A5A, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// Fields are stored low byte first. The top byte is widened before the shift because a promoted
// int shifted by 24 reaches the sign bit from 0x80 up. Bounds are not checked: four bytes must
// exist from the offset on.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint32_t Le24(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16); }
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint64_t Le64(const std::vector<uint8_t>& b, size_t at) { return Le32(b, at) | (uint64_t(Le32(b, at + 4)) << 32); }

// Copies the GUID as it lies in memory, which is the stored form on a little-endian host: kFileA
// starts 11 11 11 11 22 22 33 33 44.
std::vector<uint8_t> GuidBytes(const EFI_GUID& g) {
  const auto* p = reinterpret_cast<const uint8_t*>(&g);
  return std::vector<uint8_t>(p, p + 16);
}

// Keeps the low eight bits of the sum from begin up to, but not including, end. A range that holds
// its own correct checksum byte gives 0.
uint8_t Sum8(const std::vector<uint8_t>& b, size_t begin, size_t end) {
  return static_cast<uint8_t>(std::accumulate(b.begin() + begin, b.begin() + end, 0u));
}

// Byte i is seed + 7 * i modulo 256: Pattern(3, 200) is 200, 207, 214. Neighbouring bytes differ,
// so data shifted by a byte no longer compares equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

FileSpec Freeform(const EFI_GUID& name, std::vector<image::SectionSpec> sections) {
  FileSpec f;
  f.name = name;
  f.type = EFI_FV_FILETYPE_FREEFORM;
  f.sections = std::move(sections);
  return f;
}

// EXPECT is used because ASSERT needs a function returning void. A failed build gives an empty
// vector, which ParseVolume refuses.
std::vector<uint8_t> Build(const VolumeSpec& volume, const std::vector<FileSpec>& files) {
  std::string error;
  auto bytes = BuildVolume(volume, files, &error);
  EXPECT_TRUE(bytes) << error;
  return bytes ? *bytes : std::vector<uint8_t>{};
}

std::string Problems(const image::ParsedVolume& v) {
  std::string all;
  for (const auto& p : v.problems) all += p + "; ";
  return all;
}

TEST(FirmwareVolumeWriter, VolumeHeaderBlockMapAndExtendedHeaderSitWhereReadersLook) {
  VolumeSpec spec;
  spec.size = 0x10000;
  spec.name = kVolumeName;
  const auto fv = Build(spec, {Freeform(kFileA, {image::RawSection(Pattern(40, 1))})});
  ASSERT_EQ(fv.size(), 0x10000u);

  EXPECT_EQ(std::vector<uint8_t>(fv.begin(), fv.begin() + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(std::vector<uint8_t>(fv.begin() + 16, fv.begin() + 32), GuidBytes(EFI_FIRMWARE_FILE_SYSTEM2_GUID));
  EXPECT_EQ(Le64(fv, 32), 0x10000u);
  EXPECT_EQ(std::string(fv.begin() + 40, fv.begin() + 44), "_FVH");
  EXPECT_EQ(Le32(fv, 44), image::kDefaultVolumeAttributes);
  EXPECT_EQ(Le16(fv, 48), 72u) << "56-byte header, one block-map entry and the terminating one";
  // The 36 words include the checksum at offset 50, chosen so that the total wraps to 0 modulo
  // 65536.
  uint16_t sum = 0;
  for (size_t i = 0; i < 72; i += 2) sum = static_cast<uint16_t>(sum + Le16(fv, i));
  EXPECT_EQ(sum, 0u) << "header words sum to zero";
  EXPECT_EQ(fv[54], 0u);
  EXPECT_EQ(fv[55], 2u) << "revision";
  EXPECT_EQ(Le32(fv, 56), 16u) << "blocks";
  EXPECT_EQ(Le32(fv, 60), 0x1000u) << "block length";
  EXPECT_EQ(Le64(fv, 64), 0u) << "block-map terminator";

  // The extended header lies in the data of a pad file at the end of the block map.
  const uint16_t ext = Le16(fv, 52);
  // The offset counts from the start of the volume: the pad file's 24-byte header starts at 72, so
  // its data, and with it the extended header, starts at 96.
  EXPECT_EQ(ext, 72u + 24u);
  EXPECT_EQ(fv[72 + 18], EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(std::vector<uint8_t>(fv.begin() + ext, fv.begin() + ext + 16), GuidBytes(kVolumeName));
  EXPECT_EQ(Le32(fv, ext + 16), 20u);

  // The file follows, 8-byte aligned, then erased space to the end.
  const size_t file = (ext + 20 + 7) / 8 * 8;
  EXPECT_EQ(std::vector<uint8_t>(fv.begin() + file, fv.begin() + file + 16), GuidBytes(kFileA));
  // The extended header ends at 116, so the file starts at 120. Its size includes the header, 24 +
  // 4 + 40 = 68, which puts the end at 188 and the first byte checked as erased at 192.
  const size_t end = file + Le24(fv, file + 20);
  for (size_t i = (end + 7) / 8 * 8; i < fv.size(); ++i) ASSERT_EQ(fv[i], 0xFF) << i;

  const auto parsed = ParseVolume(fv);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->problems.empty()) << Problems(*parsed);
  ASSERT_TRUE(parsed->name);
  EXPECT_TRUE(image::SameGuid(*parsed->name, kVolumeName));
  // The pad file around the extended header counts as a file, so the freeform file has index 1.
  // Tests that leave the volume unnamed find their first file at index 0.
  ASSERT_EQ(parsed->files.size(), 2u);
  EXPECT_EQ(parsed->files[0].type, EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(parsed->files[1].offset, file);
  EXPECT_TRUE(parsed->free_space_erased);
}

struct FileCase {
  const char* name;
  bool erase_polarity;
  bool data_checksum;
  bool fixed;
};

class FileHeaderTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileHeaderTest, HeaderFieldsChecksumsAndStateBits) {
  const FileCase& c = GetParam();
  VolumeSpec spec;
  spec.attributes = c.erase_polarity ? image::kDefaultVolumeAttributes
                                     : image::kDefaultVolumeAttributes & ~EFI_FVB2_ERASE_POLARITY;
  FileSpec f = Freeform(kFileB, {image::RawSection(Pattern(37, 9)), image::RawSection(Pattern(3, 200))});
  f.data_checksum = c.data_checksum;
  f.fixed = c.fixed;
  const auto fv = Build(spec, {f});
  const size_t at = 72;  // no extended header: the first file follows the block map
  const uint8_t erased = c.erase_polarity ? 0xFF : 0x00;

  EXPECT_EQ(std::vector<uint8_t>(fv.begin() + at, fv.begin() + at + 16), GuidBytes(kFileB));
  EXPECT_EQ(fv[at + 18], EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ(fv[at + 19], (c.data_checksum ? 0x40 : 0) | (c.fixed ? 0x04 : 0));
  // Sections: 41 bytes, pad to 44, then 7 bytes; the file ends with the last section.
  const uint32_t size = Le24(fv, at + 20);
  EXPECT_EQ(size, 24u + 44u + 7u);
  // The three lowest state bits are set on a finished file. With polarity 1 a set bit is stored as
  // 0, so 0x07 becomes its complement 0xF8.
  EXPECT_EQ(fv[at + 23], c.erase_polarity ? 0xF8 : 0x07) << "construction, header valid, data valid";

  // The header checksum at 16 does not cover the file checksum at 17 or the state at 23, so both
  // are cleared first, in a copy that leaves fv as it was.
  std::vector<uint8_t> header(fv.begin() + at, fv.begin() + at + 24);
  header[17] = 0;
  header[23] = 0;
  EXPECT_EQ(Sum8(header, 0, 24), 0u) << "header sums to zero without state and file checksum";
  // Byte 17 balances the data behind the header when the attribute is set; otherwise it holds the
  // constant 0xAA and says nothing about the data.
  if (c.data_checksum) {
    EXPECT_EQ(static_cast<uint8_t>(Sum8(fv, at + 24, at + size) + fv[at + 17]), 0u);
  } else {
    EXPECT_EQ(fv[at + 17], 0xAA);
  }
  // Section headers: 24-bit size including the header, then the type.
  EXPECT_EQ(Le24(fv, at + 24), 41u);
  EXPECT_EQ(fv[at + 27], EFI_SECTION_RAW);
  EXPECT_EQ(Le24(fv, at + 24 + 44), 7u);
  for (size_t i = (at + size + 7) / 8 * 8; i < fv.size(); ++i) ASSERT_EQ(fv[i], erased) << i;

  const auto parsed = ParseVolume(fv);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->problems.empty()) << Problems(*parsed);
  ASSERT_EQ(parsed->files.size(), 1u);
  const auto& file = parsed->files[0];
  // The reader undoes the polarity: the same value is expected whether the byte was stored as 0xF8
  // or as 0x07.
  EXPECT_EQ(file.state, image::kFileStateValid);
  EXPECT_TRUE(file.header_checksum_ok && file.data_checksum_ok && file.sections_ok);
  ASSERT_EQ(file.sections.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(fv.begin() + file.sections[1].body_offset,
                                 fv.begin() + file.sections[1].body_offset + file.sections[1].body_size),
            Pattern(3, 200));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileHeaderTest,
    ::testing::Values(FileCase{"Polarity1Checksummed", true, true, false},
                      FileCase{"Polarity0Checksummed", false, true, false},
                      FileCase{"Polarity1FixedChecksum", true, false, false},
                      FileCase{"Polarity0FixedFile", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct AlignmentCase {
  uint32_t alignment;
  uint8_t attribute_bits;  // data alignment field and its extension bit
};

class FileAlignmentTest : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(FileAlignmentTest, DataLandsOnItsBoundaryAfterAPadFile) {
  const AlignmentCase& c = GetParam();
  VolumeSpec spec;
  // The exponent of the volume alignment starts at bit 16; the old one is cleared first because OR
  // would mix the two. 1 MiB is above the largest file alignment tested, 256 KiB, and a file
  // aligned beyond its volume would be refused.
  spec.attributes = (image::kDefaultVolumeAttributes & ~EFI_FVB2_ALIGNMENT) | (20u << 16);  // 1 MiB
  spec.name = kVolumeName;
  FileSpec aligned = Freeform(kFileC, {image::RawSection(Pattern(10, 3))});
  aligned.data_alignment = c.alignment;
  const auto fv = Build(spec, {Freeform(kFileA, {image::RawSection(Pattern(13, 1))}), aligned});

  const auto parsed = ParseVolume(fv);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->problems.empty()) << Problems(*parsed);
  const image::ParsedFile* found = nullptr;
  for (const auto& f : parsed->files) {
    EXPECT_EQ(f.offset % 8, 0u);
    if (image::SameGuid(f.name, kFileC)) found = &f;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((found->offset + 24) % c.alignment, 0u);
  EXPECT_EQ(fv[found->offset + 19] & 0x3A, c.attribute_bits);

  // Whatever lies between the first file and this one is one pad file of erased data.
  const auto& first = parsed->files[1];
  // The volume is named, so files[0] is its pad file and first lies at 120. It ends at 120 + 24 +
  // 4 + 13 = 161, and the next header may go at 168 with its data at 192. That suits alignments 1
  // and 16; for 128 the data moves to 256 or beyond, behind a pad file.
  const size_t gap_at = (first.offset + first.size + 7) / 8 * 8;
  if (gap_at != found->offset) {
    ASSERT_EQ(fv[gap_at + 18], EFI_FV_FILETYPE_FFS_PAD);
    const uint32_t pad_size = Le24(fv, gap_at + 20);
    EXPECT_EQ(gap_at + pad_size, found->offset);
    for (size_t i = gap_at + 24; i < gap_at + pad_size; ++i) ASSERT_EQ(fv[i], 0xFF) << i;
  }
}

// The code in 0x38 starts again at 0 when the extension bit 0x02 is set: 64 KiB is code 7, 128 KiB
// is 0x02 alone, and 256 KiB is 0x08 | 0x02 = 0x0A.
INSTANTIATE_TEST_SUITE_P(Alignments, FileAlignmentTest,
                         ::testing::Values(AlignmentCase{1, 0x00}, AlignmentCase{16, 0x08}, AlignmentCase{128, 0x10},
                                           AlignmentCase{512, 0x18}, AlignmentCase{1024, 0x20},
                                           AlignmentCase{4096, 0x28}, AlignmentCase{32768, 0x30},
                                           AlignmentCase{65536, 0x38}, AlignmentCase{0x20000, 0x02},
                                           AlignmentCase{0x40000, 0x0A}),
                         [](const auto& info) { return "Align" + std::to_string(info.param.alignment); });

// SupportedFileAlignment rounds up to the next alignment that has a code and returns 0 above 16
// MiB. BuildFile does not round: it refuses 32, so callers have to round first.
TEST(FirmwareVolumeWriter, OnlyTheDefinedAlignmentsExist) {
  EXPECT_EQ(image::SupportedFileAlignment(8), 16u);
  EXPECT_EQ(image::SupportedFileAlignment(32), 128u);
  EXPECT_EQ(image::SupportedFileAlignment(2048), 4096u);
  EXPECT_EQ(image::SupportedFileAlignment(0x1000000), 0x1000000u);
  EXPECT_EQ(image::SupportedFileAlignment(0x1000001), 0u);
  FileSpec f = Freeform(kFileA, {});
  f.data_alignment = 32;
  std::string error;
  EXPECT_FALSE(image::BuildFile(f, true, &error));
  EXPECT_NE(error.find("alignment"), std::string::npos) << error;
}

TEST(FirmwareVolumeWriter, SectionBodiesAreAlignedByRawPadSections) {
  // The variable shares its name with the namespace. Before :: the language looks up only
  // namespaces, types and templates, so image::Pe32Section still resolves.
  const std::vector<uint8_t> image = Pattern(100, 5);
  const auto data = image::EncodeSections(
      {image::PeiDepexSection(), image::Pe32Section(image, 32), image::RawSection({1, 2, 3})});
  // Dependency TRUE END: 6 bytes; two zero bytes to the next 4-byte boundary.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
            (std::vector<uint8_t>{6, 0, 0, EFI_SECTION_PEI_DEPEX, EFI_DEP_TRUE, EFI_DEP_END, 0, 0}));
  // A raw section fills 8..28 so that the image starts on a 32-byte boundary.
  EXPECT_EQ(Le24(data, 8), 20u);
  EXPECT_EQ(data[11], EFI_SECTION_RAW);
  // The header at 28 and 100 bytes of body end at 132, already a multiple of 4, so the last
  // section follows directly. The inserted raw section counts when parsed, which puts the PE32 one
  // at index 2.
  EXPECT_EQ(Le24(data, 28), 104u);
  EXPECT_EQ(data[31], EFI_SECTION_PE32);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 32, data.begin() + 132), image);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 132, data.end()),
            (std::vector<uint8_t>{7, 0, 0, EFI_SECTION_RAW, 1, 2, 3}));

  std::vector<image::ParsedSection> sections;
  ASSERT_TRUE(image::ParseSections(data, 0, static_cast<uint32_t>(data.size()), sections));
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[2].body_offset, 32u);
  EXPECT_EQ(sections[2].body_size, 100u);
}

TEST(FirmwareVolumeWriter, GuidDefinedSectionsWrapSectionsAndFreeformSectionsCarryASubtype) {
  const auto data = image::EncodeSections(
      {image::GuidDefinedSection(kFileB, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                                 {image::RawSection({9, 8, 7}), image::UserInterfaceSection("Ab")}),
       image::FreeformSubtypeSection(kFileC, {0x42}),
       image::GuidDefinedSection(kFileA, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, {image::RawSection({1})})});
  // GUID-defined: header, definition GUID, data offset 24, attributes, then the wrapped sections.
  EXPECT_EQ(data[3], EFI_SECTION_GUID_DEFINED);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4, data.begin() + 20), GuidBytes(kFileB));
  EXPECT_EQ(Le16(data, 20), 24u);
  EXPECT_EQ(Le16(data, 22), EFI_GUIDED_SECTION_AUTH_STATUS_VALID);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 24, data.begin() + 31),
            (std::vector<uint8_t>{7, 0, 0, EFI_SECTION_RAW, 9, 8, 7}));
  // The name is UCS-2 with a terminating zero: 'A' 'b' NUL.
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 32, data.begin() + 42),
            (std::vector<uint8_t>{10, 0, 0, EFI_SECTION_USER_INTERFACE, 'A', 0, 'b', 0, 0, 0}));

  std::vector<image::ParsedSection> sections;
  ASSERT_TRUE(image::ParseSections(data, 0, static_cast<uint32_t>(data.size()), sections));
  ASSERT_EQ(sections.size(), 3u);
  ASSERT_EQ(sections[0].children.size(), 2u);
  EXPECT_EQ(sections[0].children[1].type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(sections[1].type, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  ASSERT_TRUE(sections[1].guid);
  EXPECT_TRUE(image::SameGuid(*sections[1].guid, kFileC));
  EXPECT_EQ(sections[1].body_size, 1u);
  EXPECT_EQ(data[sections[1].body_offset], 0x42);
  EXPECT_TRUE(sections[2].children.empty()) << "wrapped data that needs processing is left alone";
}

// 0x1000000 is one more than a 24-bit size can hold, so the file header grows from 24 to 32 bytes
// and the section header from 4 to 8. The file size becomes 32 + 8 + 0x1000000. The spec names no
// file system at first, and the writer chooses FFS3.
TEST(FirmwareVolumeWriter, FilesAndSectionsOf16MiBTakeTheExtendedHeaders) {
  std::vector<uint8_t> body(0x1000000, 0x3C);
  VolumeSpec spec;
  spec.attributes = (image::kDefaultVolumeAttributes & ~EFI_FVB2_ALIGNMENT) | (16u << 16);
  const auto fv = Build(spec, {Freeform(kFileA, {image::RawSection(body)})});
  ASSERT_FALSE(fv.empty());
  EXPECT_EQ(std::vector<uint8_t>(fv.begin() + 16, fv.begin() + 32), GuidBytes(EFI_FIRMWARE_FILE_SYSTEM3_GUID));
  const size_t at = 72;
  EXPECT_EQ(fv[at + 19] & FFS_ATTRIB_LARGE_FILE, FFS_ATTRIB_LARGE_FILE);
  EXPECT_EQ(Le24(fv, at + 20), 0u) << "the 24-bit size is zero in the large form";
  EXPECT_EQ(Le64(fv, at + 24), 32u + 8u + 0x1000000u);
  std::vector<uint8_t> header(fv.begin() + at, fv.begin() + at + 32);
  header[17] = 0;
  header[23] = 0;
  EXPECT_EQ(Sum8(header, 0, 32), 0u);
  // A large section is marked by all ones in the 24-bit field, with the real size in the four
  // bytes after the type; a large file is marked by an attribute and a zero size.
  EXPECT_EQ(Le24(fv, at + 32), 0xFFFFFFu);
  EXPECT_EQ(fv[at + 35], EFI_SECTION_RAW);
  EXPECT_EQ(Le32(fv, at + 36), 8u + 0x1000000u);

  const auto parsed = ParseVolume(fv);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->problems.empty()) << Problems(*parsed);
  ASSERT_EQ(parsed->files.size(), 1u);
  EXPECT_TRUE(parsed->files[0].large);
  ASSERT_EQ(parsed->files[0].sections.size(), 1u);
  EXPECT_EQ(parsed->files[0].sections[0].body_size, 0x1000000u);

  // Naming the file system overrides the writer's choice. The build still succeeds, and it is the
  // reader that reports a large file in an FFS2 volume.
  spec.file_system = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  const auto ffs2 = ParseVolume(Build(spec, {Freeform(kFileA, {image::RawSection(body)})}));
  ASSERT_TRUE(ffs2);
  EXPECT_NE(Problems(*ffs2).find("large file"), std::string::npos) << Problems(*ffs2);
}

struct PlacementCase {
  const char* name;
  uint32_t data_offset;  // 0: not fixed
  uint32_t data_alignment;
  uint32_t volume_size;
  uint32_t volume_alignment_log2;
  uint32_t body_size;
  const char* error_part;
};

class PlacementErrorTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementErrorTest, ImpossiblePlacementsAreRefused) {
  const PlacementCase& c = GetParam();
  VolumeSpec spec;
  spec.size = c.volume_size;
  spec.attributes = (image::kDefaultVolumeAttributes & ~EFI_FVB2_ALIGNMENT) | (c.volume_alignment_log2 << 16);
  FileSpec f = Freeform(kFileA, {image::RawSection(Pattern(c.body_size, 0))});
  f.data_alignment = c.data_alignment;
  // The offset is that of the file's data; the header lies 24 bytes before it. Left unset, the
  // writer picks the place.
  if (c.data_offset != 0) f.data_offset = c.data_offset;
  std::string error;
  EXPECT_FALSE(BuildVolume(spec, {f}, &error));
  EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
}

// A header at 124 is 4 past a multiple of 8. Data at 144 puts the header at 120, which is allowed,
// but 144 is 16 past a multiple of 128. A volume aligned to 2^8 = 256 cannot promise 4096 to a
// file. A body of 0x1000 bytes needs 72 + 24 + 4 + 4096 = 4196 bytes in a volume of 4096. 0x1800
// is one and a half blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementErrorTest,
    ::testing::Values(
        // The first file header may go at 72; 80 leaves an 8-byte gap, too small for a pad file.
        PlacementCase{"GapTooSmallForAPadFile", 80 + 24, 1, 0x1000, 16, 64, "leaves no room"},
        PlacementCase{"DataOffsetBeforeTheFirstFile", 64 + 24, 1, 0x1000, 16, 64, "leaves no room"},
        PlacementCase{"HeaderNotEightByteAligned", 124 + 24, 1, 0x1000, 16, 64, "alignment"},
        PlacementCase{"DataOffsetOffItsAlignment", 144, 128, 0x1000, 16, 64, "alignment"},
        PlacementCase{"FileAlignedBeyondTheVolume", 0, 4096, 0x2000, 8, 64, "exceeds the volume"},
        PlacementCase{"VolumeTooSmall", 0, 1, 0x1000, 16, 0x1000, "the files need"},
        PlacementCase{"SizeNotAMultipleOfTheBlock", 0, 1, 0x1800, 16, 64, "multiple of the block size"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Corruption {
  const char* name;
  void (*apply)(std::vector<uint8_t>& fv, const image::ParsedFile& file);
  const char* problem_part;
};

class CorruptionTest : public ::testing::TestWithParam<Corruption> {};

// The undamaged volume has to parse without findings first, so that what is reported later comes
// from the damage. Damage does not make ParseVolume fail here: it still returns a volume and lists
// the problems.
TEST_P(CorruptionTest, TheReaderReportsTheDamage) {
  VolumeSpec spec;
  spec.size = 0x2000;
  auto fv = Build(spec, {Freeform(kFileA, {image::RawSection(Pattern(50, 1)), image::RawSection(Pattern(9, 2))})});
  const auto good = ParseVolume(fv);
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->problems.empty()) << Problems(*good);
  GetParam().apply(fv, good->files[0]);
  const auto parsed = ParseVolume(fv);
  ASSERT_TRUE(parsed);
  EXPECT_NE(Problems(*parsed).find(GetParam().problem_part), std::string::npos) << Problems(*parsed);
}

// The volume is unnamed, so the file passed in is the freeform one at 72. Byte 22 is the top byte
// of its size, and 1 there claims at least 0x10000 bytes in a volume of 0x2000. A block count of 1
// covers 0x1000 of them. That change breaks the header checksum too, but the test looks just for
// its own phrase.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptionTest,
    ::testing::Values(
        Corruption{"DataByte", [](auto& fv, const auto& f) { fv[f.data_offset + 30] ^= 1; }, "data checksum wrong"},
        Corruption{"FileName", [](auto& fv, const auto& f) { fv[f.offset + 3] ^= 1; }, "header checksum wrong"},
        Corruption{"VolumeAttributes", [](auto& fv, const auto&) { fv[44] ^= 2; }, "volume header checksum wrong"},
        Corruption{"FileRunsPastTheEnd", [](auto& fv, const auto& f) { fv[f.offset + 22] = 0x01; },
                   "runs past the end"},
        Corruption{"SectionTooLong",
                   [](auto& fv, const auto& f) {
                     // The first section is 4 + 50 = 54 bytes long. 154 still fits the low size
                     // byte, so nothing carries, yet it exceeds the 56 + 13 = 69 bytes of section
                     // data.
                     fv[f.data_offset] += 100;
                     fv[f.offset + 17] -= 100;  // keep the data checksum right
                   },
                   "sections do not tile"},
        Corruption{"DataInFreeSpace", [](auto& fv, const auto&) { fv[0x1800] = 0; }, "data in the free space"},
        Corruption{"BlockMapShort", [](auto& fv, const auto&) { fv[56] = 1; }, "block map covers"},
        Corruption{"Truncated", [](auto& fv, const auto&) { fv.resize(0x1000); }, "exceeds the"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareVolumeReader, NeverReadsOutsideWhatItIsGiven) {
  VolumeSpec spec;
  spec.name = kVolumeName;
  FileSpec wrapped = Freeform(kFileB, {image::GuidDefinedSection(kFileC, 0, {image::RawSection(Pattern(5, 1))}),
                                       image::FreeformSubtypeSection(kFileA, Pattern(3, 3))});
  const auto fv = Build(spec, {wrapped, Freeform(kFileA, {image::RawSection(Pattern(20, 4))})});
  ASSERT_TRUE(ParseVolume(fv));
  // Every prefix, and every single-byte change of the headers, parses or is
  // refused without a stray read (the sanitizers watch).
  for (size_t n = 0; n <= fv.size(); n += (n < 512 ? 1 : 509)) {
    // The files end at 256, so trying each length up to 512 cuts through every header; later steps
    // are 509. Each prefix has its own vector, so a read past n leaves the allocation instead of
    // landing in fv.
    ParseVolume(std::vector<uint8_t>(fv.begin(), fv.begin() + n));
  }
  const auto parsed = ParseVolume(fv);
  // The size includes the header, so adding it to data_offset overshoots the last file by 24 bytes
  // and takes in some free space; the second bound in the loop keeps the index inside fv.
  const size_t headers_end = parsed->files.back().data_offset + parsed->files.back().size;
  for (size_t i = 0; i < headers_end && i < fv.size(); ++i) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(fv[i] ^ 0x80)}) {
      auto damaged = fv;
      damaged[i] = value;
      ParseVolume(damaged);
      // Results are ignored here. Index 1 skips the pad file, and the offset comes from the
      // undamaged parse, so a changed size field cannot move the starting point.
      image::ParseFile(std::vector<uint8_t>(damaged.begin() + parsed->files[1].offset, damaged.end()));
    }
  }
  EXPECT_FALSE(ParseVolume({}));
  EXPECT_FALSE(image::ParseFile({1, 2, 3}));
}

TEST(FirmwareVolumeReader, TheFoundationFindsTheWrittenFilesByType) {
  VolumeSpec spec;
  spec.name = kVolumeName;
  FileSpec raw;
  raw.name = kFileB;
  raw.type = EFI_FV_FILETYPE_RAW;
  raw.data = Pattern(33, 7);
  FileSpec aligned = Freeform(kFileC, {image::RawSection(Pattern(5, 5))});
  aligned.data_alignment = 4096;  // behind a pad file
  const auto fv = Build(spec, {Freeform(kFileA, {image::RawSection(Pattern(17, 1))}), raw, aligned});
  const auto parsed = ParseVolume(fv);
  ASSERT_TRUE(parsed);
  std::vector<uint32_t> expected_all, expected_freeform;
  // Offsets are collected in volume order, the order in which the foundation walks the files. Pad
  // files are left out because a search for all types skips them.
  for (const auto& f : parsed->files) {
    if (f.type != EFI_FV_FILETYPE_FFS_PAD) expected_all.push_back(f.offset);
    if (f.type == EFI_FV_FILETYPE_FREEFORM) expected_freeform.push_back(f.offset);
  }
  ASSERT_EQ(expected_all.size(), 3u);

  auto p = testing_support::MakePlatform();
  const sim::GuestAddr base = p->foundation.AddFirmwareVolume(fv);
  EFI_PEI_FV_HANDLE volume = nullptr;
  ASSERT_EQ(FfsFindNextVolume(0, &volume), EFI_SUCCESS);
  for (const auto& [type, expected] : {std::make_pair(EFI_FV_FILETYPE_ALL, expected_all),
                                       std::make_pair(EFI_FV_FILETYPE_FREEFORM, expected_freeform)}) {
    std::vector<uint32_t> found;
    EFI_PEI_FILE_HANDLE file = nullptr;
    // A null handle starts the search, and each hit becomes the starting point of the next. The
    // bound of 8 ends the loop should a handle stop moving; at most 3 files are expected.
    while (FfsFindNextFile(type, volume, &file) == EFI_SUCCESS && found.size() < 8) {
      // A handle is the address of the file header, so subtracting the volume's base gives the
      // offset the reader reported.
      found.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file) - base));
    }
    EXPECT_EQ(found, expected) << "type " << int(type);
  }
}

}  // namespace
