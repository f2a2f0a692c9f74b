// The shipped image packed as flash carries it: two PEIM files in one volume,
// each image rebased to the address where it lies.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/FirmwareServices.h"
#include "support/Fixture.h"
#include "image/PeImage.h"
#include "image/PeimPackage.h"

namespace {

// Packs the shipped image into a firmware volume and checks the result three ways: by its bytes,
// by parsing it back and by letting FfsFindNextFile walk it. The PackTest fixture reads and parses
// the image before each test, and the tests hold the packed copies against that unrebased
// original. PackOptionTest reuses the fixture to run one body over a table of accepted and refused
// placements. Offsets in a packed copy count from the start of the volume; its addresses are those
// offsets plus the volume's base.
constexpr EFI_GUID kNameOne = {0x01010101, 0x0202, 0x0303, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr EFI_GUID kNameTwo = {0x0A0A0A0A, 0x0B0B, 0x0C0C, {4, 4, 5, 5, 6, 6, 7, 7}};

// Copies through memcpy because a relocated word may lie at any byte offset, where a direct 32-bit
// load could be misaligned. The caller must leave four bytes from `at` on.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// The image is read by a member initializer, so it is there before SetUp runs. A fatal failure in
// SetUp keeps the test body from running with an empty `pe`.
struct PackTest : ::testing::Test {
  std::vector<uint8_t> efi = image::ReadFile(BOARDINIT_IMAGE);
  image::PeImage pe;
  void SetUp() override {
    ASSERT_FALSE(efi.empty()) << BOARDINIT_IMAGE;
    auto parsed = image::ParsePe(efi);
    ASSERT_TRUE(parsed);
    pe = *parsed;
  }
  // A refusal is recorded as a non-fatal failure and gives back an empty volume, so callers assert
  // that `bytes` is not empty before they use the copies.
  image::PackedVolume Pack(const image::PackOptions& options = {}) {
    std::string error;
    auto packed = image::PackPeimVolume(efi, options, &error);
    EXPECT_TRUE(packed) << error;
    return packed ? *packed : image::PackedVolume{};
  }
  // The result is indexed from the image's first byte, so the same index reaches the same byte in
  // `efi` and in both copies.
  std::vector<uint8_t> ImageOf(const image::PackedVolume& v, const image::PackedCopy& c) {
    return std::vector<uint8_t>(v.bytes.begin() + c.image_offset, v.bytes.begin() + c.image_offset + c.image_size);
  }
};

TEST_F(PackTest, DefaultVolumeEndsAt4GiBWithACopyAtTheSamePlaceInEachHalf) {
  const auto v = Pack();
  ASSERT_FALSE(v.bytes.empty());
  const uint64_t size = v.bytes.size();
  // The sum is taken in 64 bits, because 4 GiB itself does not fit in 32.
  EXPECT_EQ(v.base + size, 0x100000000ull);
  EXPECT_GE(size, 0x10000u);
  EXPECT_EQ(size & (size - 1), 0u) << "a power of two";
  const auto& one = v.copies[0];
  const auto& two = v.copies[1];
  EXPECT_TRUE(image::SameGuid(one.name, image::kDefaultCopyNames[0]));
  EXPECT_TRUE(image::SameGuid(two.name, image::kDefaultCopyNames[1]));
  // In a 64 KiB volume, for example, images at 0xE0 and 0x80E0 would satisfy this.
  EXPECT_EQ(two.image_offset, one.image_offset + size / 2);
  EXPECT_LE(one.file_offset + one.file_size, size / 2);
  // The smallest such size: a quarter of it would not hold a copy in each half.
  if (size > 0x10000) EXPECT_GT(one.image_offset + one.image_size, size / 4);
  // The first copy sits right after the volume's own headers (72 bytes of
  // header and block map, the extended header in a 48-byte pad file, and the
  // smallest pad file that brings the image onto a 32-byte boundary).
  EXPECT_EQ(one.file_offset, 0xA8u);
  // The image follows its file's start by 56 bytes: a 24-byte file header and 32 bytes of sections
  // ahead of the image. 0xA8 + 0x38 = 0xE0, which is a multiple of 32.
  EXPECT_EQ(one.image_offset, 0xE0u);
  for (const auto& c : v.copies) {
    EXPECT_EQ(c.image_address, v.base + c.image_offset);
    EXPECT_EQ(c.image_address % pe.section_alignment, 0u);
    EXPECT_EQ(c.entry_address, c.image_address + pe.entry_rva);
    EXPECT_EQ(c.image_size, efi.size());
    const auto rebased = image::ParsePe(ImageOf(v, c));
    ASSERT_TRUE(rebased);
    EXPECT_EQ(rebased->image_base, c.image_address);
  }
}

TEST_F(PackTest, CopiesDifferExactlyWhereRelocationsApply) {
  image::PackOptions options;
  options.volume_base = 0xFF000000;
  options.volume_size = 0x100000;
  // Both addresses are fixed so that the distance between the copies is known: 0xFF0A0000 -
  // 0xFF000400 = 0x9FC00, the amount by which each relocated word must differ.
  options.addresses[0] = 0xFF000400;
  options.addresses[1] = 0xFF0A0000;
  const auto v = Pack(options);
  ASSERT_FALSE(v.bytes.empty());
  const auto one = ImageOf(v, v.copies[0]);
  const auto two = ImageOf(v, v.copies[1]);
  ASSERT_EQ(one.size(), efi.size());
  ASSERT_EQ(two.size(), efi.size());

  std::set<size_t> patched;  // bytes of relocated words and of the ImageBase field
  for (size_t i = 0; i < 4; ++i) patched.insert(pe.image_base_offset + i);
  size_t words = 0;
  for (const auto& r : pe.relocations) {
    // Absolute entries are padding in a relocation block and patch nothing.
    if (r.type == image::kRelBasedAbsolute) continue;
    ASSERT_EQ(r.type, image::kRelBasedHighLow);
    // RVAs serve here as indexes into the file's bytes, which needs an image whose file offsets
    // equal its RVAs.
    for (size_t i = 0; i < 4; ++i) patched.insert(r.rva + i);
    // Unsigned arithmetic wraps, so this holds whether the image moves up or down from its linked
    // base.
    EXPECT_EQ(Word(one, r.rva), Word(efi, r.rva) + (0xFF000400u - pe.image_base)) << std::hex << r.rva;
    EXPECT_EQ(Word(two, r.rva) - Word(one, r.rva), 0xFF0A0000u - 0xFF000400u) << std::hex << r.rva;
    ++words;
  }
  // Without a relocated word the loop above would pass without having tested anything.
  ASSERT_GT(words, 0u);
  EXPECT_EQ(Word(one, pe.image_base_offset), 0xFF000400u);
  EXPECT_EQ(Word(two, pe.image_base_offset), 0xFF0A0000u);
  for (size_t i = 0; i < efi.size(); ++i) {
    if (patched.count(i) == 0) {
      ASSERT_EQ(one[i], efi[i]) << "byte " << i << " changed but no relocation applies";
      ASSERT_EQ(two[i], efi[i]) << "byte " << i << " changed but no relocation applies";
    }
  }

  // Around the images, the files differ only in their names and checksums.
  const auto& a = v.copies[0];
  const auto& b = v.copies[1];
  ASSERT_EQ(a.file_size, b.file_size);
  for (uint32_t i = 0; i < a.file_size; ++i) {
    // For bytes ahead of the image this wraps to a huge value, so the next line also compares the
    // plain offsets before it skips a byte as part of the image.
    const uint32_t in_image = a.file_offset + i - a.image_offset;
    if (a.file_offset + i >= a.image_offset && in_image < a.image_size) continue;
    // The name takes 16 bytes and the checksums one each. The header checksum follows the name and
    // the data checksum follows the rebased image, so these may differ between the copies.
    if (i < 18) continue;  // name and the two checksums
    ASSERT_EQ(v.bytes[a.file_offset + i], v.bytes[b.file_offset + i]) << "file byte " << i;
  }
}

TEST_F(PackTest, ThePeimFileCarriesTheDependencyTrueAndTheImageOnItsAlignment) {
  std::string error;
  const auto file = image::BuildPeimFile(efi, kNameOne, &error);
  ASSERT_TRUE(file) << error;
  const auto parsed = image::ParseFile(*file);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(image::SameGuid(parsed->name, kNameOne));
  EXPECT_EQ(parsed->type, EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ(parsed->attributes, FFS_ATTRIB_CHECKSUM | 0x10) << "checksummed, data aligned to 128 (for 32)";
  EXPECT_TRUE(parsed->header_checksum_ok && parsed->data_checksum_ok && parsed->sections_ok);
  EXPECT_EQ(parsed->state, image::kFileStateValid);
  EXPECT_EQ(parsed->size, file->size());
  std::vector<uint8_t> types;
  for (const auto& s : parsed->sections) types.push_back(s.type);
  // The raw section is filler. The dependency section takes 4 + 2 bytes, rounded up to 8; the
  // filler runs to 28, and the 4-byte PE32 section header then ends at 32, where the image begins.
  EXPECT_EQ(types, (std::vector<uint8_t>{EFI_SECTION_PEI_DEPEX, EFI_SECTION_RAW, EFI_SECTION_PE32}));
  const auto& depex = parsed->sections[0];
  EXPECT_EQ(std::vector<uint8_t>(file->begin() + depex.body_offset, file->begin() + depex.body_offset + depex.body_size),
            (std::vector<uint8_t>{EFI_DEP_TRUE, EFI_DEP_END}));
  const auto& pe32 = parsed->sections[2];
  EXPECT_EQ((pe32.body_offset - parsed->data_offset) % pe.section_alignment, 0u);
  // The image must also run to the very end of the file, with no padding behind it.
  EXPECT_EQ(std::vector<uint8_t>(file->begin() + pe32.body_offset, file->end()), efi) << "not rebased";
}

TEST_F(PackTest, TheFoundationFindsBothPeimFilesInThePackedVolume) {
  image::PackOptions options;
  options.names[0] = kNameOne;
  options.names[1] = kNameTwo;
  const auto v = Pack(options);
  auto p = testing_support::MakePlatform();
  // The foundation chooses where the volume lies, so offsets below are taken from this base and
  // not from the one the images were rebased to.
  const sim::GuestAddr base = p->foundation.AddFirmwareVolume(v.bytes);
  EFI_PEI_FV_HANDLE volume = nullptr;
  ASSERT_EQ(FfsFindNextVolume(0, &volume), EFI_SUCCESS);
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> names;
  EFI_PEI_FILE_HANDLE file = nullptr;
  // A null handle starts the search and each hit is the start of the next one. The limit of four
  // ends the loop if the search fails to advance, yet leaves room for a surplus file to show up.
  while (FfsFindNextFile(EFI_FV_FILETYPE_PEIM, volume, &file) == EFI_SUCCESS && offsets.size() < 4) {
    offsets.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file) - base));
    names.push_back(static_cast<EFI_FFS_FILE_HEADER*>(file)->Name.Data1);
  }
  EXPECT_EQ(offsets, (std::vector<uint32_t>{v.copies[0].file_offset, v.copies[1].file_offset}));
  EXPECT_EQ(names, (std::vector<uint32_t>{kNameOne.Data1, kNameTwo.Data1}));
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct OptionCase {
  const char* name;
  uint32_t volume_base;  // 0: default
  uint32_t volume_size;  // 0: default
  uint32_t first;        // 0: default
  uint32_t second;       // 0: default
  bool same_names;
  const char* error_part;  // nullptr: packs
};

class PackOptionTest : public PackTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(PackOptionTest, AddressesAreHonouredOrRefused) {
  const OptionCase& c = GetParam();
  image::PackOptions options;
  if (c.volume_base != 0) options.volume_base = c.volume_base;
  // A size of 0 is passed on as it is, while the base and the addresses are set just when the case
  // gives them.
  options.volume_size = c.volume_size;
  if (c.first != 0) options.addresses[0] = c.first;
  if (c.second != 0) options.addresses[1] = c.second;
  if (c.same_names) options.names[1] = options.names[0];
  std::string error;
  const auto packed = image::PackPeimVolume(efi, options, &error);
  if (c.error_part == nullptr) {
    ASSERT_TRUE(packed) << error;
    if (c.first != 0) EXPECT_EQ(packed->copies[0].image_address, c.first);
    if (c.second != 0) EXPECT_EQ(packed->copies[1].image_address, c.second);
    if (c.volume_size != 0) EXPECT_EQ(packed->bytes.size(), c.volume_size);
    if (c.volume_base != 0) EXPECT_EQ(packed->base, c.volume_base);
    // Reading the volume back shows that moved files still leave a well-formed volume, with the
    // gaps between them properly filled.
    const auto parsed = image::ParseVolume(packed->bytes);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->problems.empty());
  } else {
    EXPECT_FALSE(packed);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

// TooCloseToTheHeaders: an image at 0xC0 needs its file to start at 0xC0 - 0x38 = 0x88, but the
// headers end at 0x78, and the 16 bytes between cannot hold even the 24-byte header of a pad file.
// VolumePast4GiB: 0xFFFF0000 + 0x20000 = 0x100010000.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackOptionTest,
    ::testing::Values(
        OptionCase{"BothAddressesGiven", 0xFFF00000, 0x100000, 0xFFF10000, 0xFFF80020, false, nullptr},
        OptionCase{"SecondBeforeFirst", 0xFFF00000, 0x100000, 0xFFF80000, 0xFFF10000, false, nullptr},
        OptionCase{"OnlyTheFirstMoved", 0xFFE00000, 0x200000, 0xFFE40000, 0, false, nullptr},
        OptionCase{"EmulatorFlashCopies", 0xFFE00000, 0x200000, 0xFFE10060, 0xFFF40000, false, nullptr},
        OptionCase{"BaseAndSizeOnly", 0xFF800000, 0x100000, 0, 0, false, nullptr},
        OptionCase{"AddressOffTheSectionAlignment", 0xFFF00000, 0x100000, 0xFFF10010, 0, false,
                   "section alignment"},
        OptionCase{"AddressOutsideTheVolume", 0xFFF00000, 0x100000, 0xFFE00000, 0, false, "outside the volume"},
        OptionCase{"CopiesOverlap", 0xFFF00000, 0x100000, 0xFFF10000, 0xFFF10400, false, "overlap"},
        OptionCase{"TooCloseToTheHeaders", 0xFFF00000, 0x100000, 0xFFF000C0, 0, false, "leaves no room"},
        // Placed in the volume's last 32 bytes, the second copy runs past its end.
        OptionCase{"SecondCopyPastTheEnd", 0xFF000000, 0x1000000, 0, 0xFFFFFFE0, false, "the files need"},
        OptionCase{"VolumePast4GiB", 0xFFFF0000, 0x20000, 0, 0, false, "past 4 GiB"},
        OptionCase{"BaseNotAligned", 0xFFF01000, 0x20000, 0, 0, false, "64 KiB aligned"},
        OptionCase{"SameNames", 0, 0, 0, 0, true, "different file names"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackTest, WhatIsNotAnImageIsRefused) {
  std::string error;
  // Four bytes carry the DOS signature but end long before the field that points to the PE header.
  EXPECT_FALSE(image::PackPeimVolume({'M', 'Z', 0, 0}, {}, &error));
  EXPECT_FALSE(error.empty());
  // A hundred zero bytes are long enough for a DOS header but lack its signature.
  EXPECT_FALSE(image::BuildPeimFile(std::vector<uint8_t>(100, 0), kNameOne, &error));
}

}  // namespace
