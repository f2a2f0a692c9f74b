// The shipped image: what a flash image and a PEI foundation require of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "image/PeImage.h"

namespace {

TEST(ImageCheck, BoardInitPeimIsAFreestandingRelocatableEfiDriver) {
  const std::vector<uint8_t> bytes = image::ReadFile(BOARDINIT_IMAGE);
  ASSERT_FALSE(bytes.empty()) << BOARDINIT_IMAGE;
  std::string error;
  const auto pe = image::ParsePe(bytes, &error);
  ASSERT_TRUE(pe) << error;

  EXPECT_EQ(pe->machine, image::kMachineI386);
  EXPECT_EQ(pe->subsystem, image::kSubsystemEfiBootServiceDriver);
  ASSERT_GT(pe->directories.size(), image::kDirBaseReloc);
  EXPECT_EQ(pe->directories[image::kDirImport].size, 0u) << "the image must import nothing";
  EXPECT_GT(pe->directories[image::kDirBaseReloc].size, 0u) << "base relocations are needed for rebasing";
  EXPECT_FALSE(pe->relocations.empty());
  // Executes in place: the file is laid out as it runs.
  EXPECT_EQ(pe->section_alignment, pe->file_alignment);

  std::printf("BoardInitPeim.efi: %zu bytes, entry RVA 0x%X\n", bytes.size(), pe->entry_rva);
  for (const auto& s : pe->sections) {
    std::printf("  %-8s RVA 0x%05X  %6u bytes  characteristics 0x%08X\n", s.name.c_str(), s.virtual_address,
                s.virtual_size, s.characteristics);
    // Code that executes in place from flash has no RAM behind its sections, so writable or
    // zero-filled data would have nowhere to live.
    EXPECT_EQ(s.characteristics & image::kScnMemWrite, 0u) << s.name << " is writable";
    EXPECT_EQ(s.characteristics & image::kScnCntUninitializedData, 0u) << s.name << " is uninitialized data";
    EXPECT_EQ(s.raw_offset, s.virtual_address) << s.name << " is not laid out for execute-in-place";
    EXPECT_NE(s.name, ".data");
    EXPECT_NE(s.name, ".bss");
  }
  for (const auto& r : pe->relocations) {
    EXPECT_TRUE(r.type == image::kRelBasedHighLow || r.type == image::kRelBasedAbsolute) << r.type;
  }

  // Zero stands for not found, which works because an entry point does not lie at RVA 0, where the
  // headers are. The leading underscore is the 32-bit C decoration, so the map is searched for the
  // decorated name.
  uint32_t entry = 0;
  for (const auto& symbol : image::ReadLinkMap(BOARDINIT_MAP)) {
    if (symbol.name == "_PeimEntry") entry = symbol.rva;
  }
  ASSERT_NE(entry, 0u) << "PeimEntry missing from the link map";
  EXPECT_EQ(pe->entry_rva, entry);
}

TEST(ImageCheck, LinkMapNamesReadPlain) {
  struct Case {
    const char* decorated;
    const char* plain;
  };
  // Plain names drop scopes, types and anonymous-namespace tags. Packed keeps its named argument
  // kGeneralDefaults but loses its type argument, and ReadVariableFixed, whose argument is just a
  // type, loses the brackets as well.
  for (const Case& c : {Case{"?ReadTsc@@YA_KXZ", "ReadTsc"}, Case{"_memcpy", "memcpy"}, Case{"PeimEntry", "PeimEntry"},
                        Case{"?kBoards@?A0x2EFA23B@@3QBUBoardMemoryRow@?A0x2EFA23B@@B", "kBoards"},
                        Case{"??$Packed@$E?kGeneralDefaults@?A0x9B178F9B@@3QBUPchStore@@B@@3U?$PackedFieldStores@$0ML@@@B",
                             "Packed<kGeneralDefaults>"},
                        Case{"??$ReadVariableFixed@D@?A0x1@@YA_NPBDPBUEFI_GUID@@PAXI@Z", "ReadVariableFixed"}}) {
    EXPECT_EQ(image::PlainSymbolName(c.decorated), c.plain);
  }
}

TEST(ImageCheck, RebaseMovesEveryRelocatedWordByTheDelta) {
  std::vector<uint8_t> bytes = image::ReadFile(BOARDINIT_IMAGE);
  const auto before = image::ParsePe(bytes);
  ASSERT_TRUE(before);
  std::vector<uint8_t> moved = bytes;
  ASSERT_TRUE(image::Rebase(moved, 0xFFF80000));
  const auto after = image::ParsePe(moved);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->image_base, 0xFFF80000u);
  size_t changed_words = 0;
  for (const auto& r : before->relocations) {
    if (r.type != image::kRelBasedHighLow) continue;
    uint32_t old_word, new_word;
    // RVAs index the file bytes directly, which holds only while raw offsets equal virtual
    // addresses, as the first test requires. memcpy is used because a relocated word may sit at an
    // unaligned address.
    std::memcpy(&old_word, &bytes[r.rva], 4);
    std::memcpy(&new_word, &moved[r.rva], 4);
    // Both differences wrap modulo 2^32, so the check holds whichever base is higher: moving from
    // 0xFFFF0000 to 0xFFF80000 would give 0xFFF90000 on both sides.
    EXPECT_EQ(new_word - old_word, 0xFFF80000u - before->image_base);
    ++changed_words;
  }
  // Without this, an image with only padding entries would pass with nothing compared.
  EXPECT_GT(changed_words, 0u);
}

}  // namespace

// Coverage and its baseline name functions by these: stable from build to
// build, and apart where two namespaces hold the same name.
TEST(ImageCheck, QualifiedSymbolNamesKeepNamedNamespacesOnly) {
  // A named namespace is kept and an anonymous one is dropped, so WaitMailboxReady keeps meminit
  // but not its ?A0x tag. A C name loses exactly one underscore, which leaves _aulldiv with its
  // second. The last case has no @@ and still yields the bare name, without its namespace.
  const struct {
    const char* decorated;
    const char* name;
  } cases[] = {
      {"?MmioRead32@@YAII@Z", "MmioRead32"},
      {"?MmioRead32@meminit@@YAII@Z", "meminit::MmioRead32"},
      {"?WaitMailboxReady@?A0xE92C8B9B@meminit@@YAII@Z", "meminit::WaitMailboxReady"},
      {"?PriorityIndex@?A0xF4654367@@YAII@Z", "PriorityIndex"},
      {"??$ApplyOptionStores@$0O@@@YAXPAEPBE@Z", "ApplyOptionStores"},
      {"__aulldiv", "_aulldiv"},
      {"_PeimEntry", "PeimEntry"},
      {"?NoTerminator@ns", "NoTerminator"},
  };
  for (const auto& c : cases) EXPECT_EQ(image::QualifiedSymbolName(c.decorated), c.name) << c.decorated;
}
