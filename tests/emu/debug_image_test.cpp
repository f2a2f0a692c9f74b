// The debug companion is the shipped image plus DWARF: every section the
// image has, at the same address (its base compensates for the larger
// headers) with the same bytes, the same entry point and relocations; the
// debug sections only after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "image/PeImage.h"

namespace {

constexpr uint32_t kDirDebug = 6;  // the debug data directory

std::vector<uint8_t> SectionBytes(const std::vector<uint8_t>& file, const image::Section& s) {
  const size_t end = std::min<size_t>(file.size(), size_t{s.raw_offset} + std::min(s.raw_size, s.virtual_size));
  return std::vector<uint8_t>(file.begin() + std::min<size_t>(s.raw_offset, end), file.begin() + end);
}

// Where a debugger places an image-relative address: 32-bit arithmetic.
uint32_t At(const image::PeImage& pe, uint32_t rva) { return pe.image_base + rva; }

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(DebugImage, SameCodeAndReadOnlyDataAsTheShippedImage) {
  const auto shipped_bytes = image::ReadFile(BOARDINIT_IMAGE);
  const auto debug_bytes = image::ReadFile(BOARDINIT_DEBUG_IMAGE);
  const auto shipped = image::ParsePe(shipped_bytes);
  const auto debug = image::ParsePe(debug_bytes);
  ASSERT_TRUE(shipped && debug);
  EXPECT_EQ(At(*debug, debug->entry_rva), At(*shipped, shipped->entry_rva));
  // The same places to fix up when rebased (the blocks' page split may differ).
  auto fixups = [](const image::PeImage& pe) {
    std::vector<uint32_t> at;
    for (const auto& r : pe.relocations) {
      if (r.type != image::kRelBasedAbsolute) at.push_back(At(pe, r.rva));
    }
    std::sort(at.begin(), at.end());
    return at;
  };
  EXPECT_FALSE(fixups(*shipped).empty());
  EXPECT_EQ(fixups(*debug), fixups(*shipped));
  ASSERT_GT(debug->sections.size(), shipped->sections.size());
  auto find = [](const image::PeImage& pe, const std::string& name) -> const image::Section* {
    for (const auto& s : pe.sections) {
      if (s.name == name) return &s;
    }
    return nullptr;
  };
  // Code and read-only data: same place, same bytes. The linker ends the
  // debug image's read-only data with its debug directory, which the shipped
  // image has none of; base relocations are compared above as places.
  for (const auto& s : shipped->sections) {
    if (s.name == ".reloc") continue;
    const image::Section* d = find(*debug, s.name);
    ASSERT_NE(d, nullptr) << s.name;
    EXPECT_EQ(At(*debug, d->virtual_address), At(*shipped, s.virtual_address)) << s.name;
    EXPECT_EQ(d->characteristics, s.characteristics) << s.name;
    auto bytes = SectionBytes(debug_bytes, *d);
    const auto expected = SectionBytes(shipped_bytes, s);
    ASSERT_GE(bytes.size(), expected.size()) << s.name;
    if (s.name == ".rdata") {
      const auto& directory = debug->directories.at(kDirDebug);
      EXPECT_EQ(shipped->directories.at(kDirDebug).size, 0u);
      EXPECT_GE(directory.rva, d->virtual_address + expected.size());
      EXPECT_LE(directory.rva + directory.size, d->virtual_address + d->virtual_size);
      bytes.resize(expected.size());
    } else {
      EXPECT_EQ(d->virtual_size, s.virtual_size) << s.name;
    }
    EXPECT_TRUE(bytes == expected) << s.name << " differs";
  }
  ASSERT_NE(find(*shipped, ".text"), nullptr);
  // What is added is debug information, placed after the image's sections,
  // and the shipped image carries none of it.
  const image::Section* reloc = find(*debug, ".reloc");
  ASSERT_NE(reloc, nullptr);
  for (const auto& d : debug->sections) {
    if (find(*shipped, d.name)) continue;
    EXPECT_GT(d.virtual_address, reloc->virtual_address);
    EXPECT_EQ(d.characteristics & 0x42000000u, 0x42000000u) << "discardable, readable";
    EXPECT_EQ(d.characteristics & 0x20000020u, 0u) << "not code";
  }
  EXPECT_TRUE(Contains(debug_bytes, ".debug_info"));
  EXPECT_TRUE(Contains(debug_bytes, ".debug_line"));
  EXPECT_FALSE(Contains(shipped_bytes, ".debug_info"));
}

}  // namespace
