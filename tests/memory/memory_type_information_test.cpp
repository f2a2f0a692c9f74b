// The memory type information HOB and PlatformMemoryBytes, on normal and
// recovery boots, with the built-in and with stored tables.
#include <gtest/gtest.h>

#include <string>

#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

// Builds a table of 8-byte entries, a 32-bit type and then a 32-bit page count, low bytes first.
// The pair {9, 0x10} becomes 09 00 00 00 10 00 00 00.
std::vector<uint8_t> Entries(std::initializer_list<std::pair<uint32_t, uint32_t>> entries) {
  std::vector<uint8_t> out;
  for (const auto& [type, pages] : entries) {
    for (uint32_t v : {type, pages}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
  }
  return out;
}

// The page counts add up to 0x11C04. At 4096 bytes each that is 0x11C04000, and with the fixed
// 0x13000000 it gives the 0x24C04000 expected wherever this table applies.
const std::vector<uint8_t> kDefault = Entries(
    {{9, 0x80}, {10, 0x200}, {0, 0x3A0}, {6, 0x2E4}, {5, 0x500}, {3, 0xF00}, {4, 0xFF00}, {15, 0}});

// stored is the variable's content, or nothing when it does not exist. hob separates no HOB at all
// from a HOB with an empty table, which are different outcomes.
struct TypeCase {
  std::string name;
  EFI_BOOT_MODE mode;
  std::optional<std::vector<uint8_t>> stored;
  std::optional<std::vector<uint8_t>> hob;  // nothing: no HOB
  uint64_t platform_bytes;
};

class MemoryTypeInformation : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MemoryTypeInformation, PublishesTheSoundTableAndSizesPlatformMemory) {
  const TypeCase& c = GetParam();
  sim::FoundationConfig foundation;
  foundation.boot_mode = c.mode;
  MemoryRig rig({}, foundation);
  if (c.stored) rig.Variables().Set(u"MemoryTypeInformation", kMemoryTypeGuid, *c.stored);
  rig.WithVariablePpi();
  rig.Run();
  EXPECT_EQ(rig.Field64(5, 240), c.platform_bytes) << "PlatformMemoryBytes";
  const auto hob = rig.GuidHob(kMemoryTypeGuid);
  // Must stop the test on a mismatch, because the code below dereferences the expected table
  // whenever a HOB was found.
  ASSERT_EQ(hob.has_value(), c.hob.has_value());
  if (hob) {
    // The foundation rounds HOB lengths up to 8 bytes; the table is the first bytes.
    ASSERT_EQ(hob->size(), (c.hob->size() + 7) / 8 * 8);
    // A 12-byte table comes back as 16 bytes, so the padding is left out of the comparison.
    EXPECT_EQ(std::vector<uint8_t>(hob->begin(), hob->begin() + c.hob->size()), *c.hob);
  }
  EXPECT_TRUE(rig.GuidHob(kGraphicsPresentGuid).has_value()) << "built in every boot mode";
}

const std::vector<uint8_t> kTwo = Entries({{9, 0x10}, {4, 0x20}});
// 0xFF00 pages is the highest count accepted for an entry. The limit applies to single entries,
// not to the total, which is 0xFF01 here.
const std::vector<uint8_t> kAtCeiling = Entries({{4, 0xFF00}, {3, 1}});
// One entry is a single page over the limit, which is enough to discard the whole table, including
// its valid first entry.
const std::vector<uint8_t> kAboveCeiling = Entries({{3, 1}, {4, 0xFF01}, {5, 0xFFFFFFFF}});
// Sixteen entries of 8 bytes fill the 128-byte read buffer exactly; one byte more makes the read
// fail, and the default is used.
const std::vector<uint8_t> kSixteen = [] {
  std::vector<uint8_t> v;
  for (uint32_t i = 0; i < 16; ++i) {
    const auto e = Entries({{i, 0x100}});
    v.insert(v.end(), e.begin(), e.end());
  }
  return v;
}();
// One complete entry and four spare bytes. The spare bytes are published with the rest but add no
// pages.
const std::vector<uint8_t> kTwelveBytes = {9, 0, 0, 0, 0x10, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
const std::vector<uint8_t> kFourBytes = {9, 0, 0, 0};

// Recovery boots use the bare 0x13000000 and publish no table, even if one is stored. Otherwise
// the pages are added: kTwo has 0x30 pages, or 0x30000 bytes, giving 0x13030000. An empty variable
// is a successful read, so it does not bring back the default.
INSTANTIATE_TEST_SUITE_P(
    Tables, MemoryTypeInformation,
    ::testing::Values(
        TypeCase{"AbsentNormal", BOOT_WITH_FULL_CONFIGURATION, std::nullopt, kDefault, 0x24C04000},
        TypeCase{"AbsentRecovery", BOOT_IN_RECOVERY_MODE, std::nullopt, std::nullopt, 0x13000000},
        TypeCase{"StoredRecovery", BOOT_IN_RECOVERY_MODE, kTwo, std::nullopt, 0x13000000},
        TypeCase{"StoredNormal", BOOT_WITH_FULL_CONFIGURATION, kTwo, kTwo, 0x13000000 + 0x30 * 4096},
        TypeCase{"StoredOnS3Resume", BOOT_ON_S3_RESUME, kTwo, kTwo, 0x13000000 + 0x30 * 4096},
        TypeCase{"ExactlyAtTheCeiling", BOOT_WITH_FULL_CONFIGURATION, kAtCeiling, kAtCeiling,
                 0x13000000 + 0xFF01ull * 4096},
        TypeCase{"AboveTheCeilingReplacedWhole", BOOT_WITH_FULL_CONFIGURATION, kAboveCeiling, kDefault, 0x24C04000},
        TypeCase{"ExactlyOneHundredTwentyEightBytes", BOOT_WITH_FULL_CONFIGURATION, kSixteen, kSixteen,
                 0x13000000 + 16ull * 0x100 * 4096},
        TypeCase{"LargerThanTheBuffer", BOOT_WITH_FULL_CONFIGURATION,
                 [] {
                   auto v = kSixteen;
                   v.push_back(0);
                   return v;
                 }(),
                 kDefault, 0x24C04000},
        TypeCase{"NotAMultipleOfEight", BOOT_WITH_FULL_CONFIGURATION, kTwelveBytes, kTwelveBytes,
                 0x13000000 + 0x10 * 4096},
        TypeCase{"ShorterThanOneEntry", BOOT_WITH_FULL_CONFIGURATION, kFourBytes, kFourBytes, 0x13000000},
        TypeCase{"Empty", BOOT_WITH_FULL_CONFIGURATION, std::vector<uint8_t>{}, std::vector<uint8_t>{},
                 0x13000000}),
    [](const auto& info) { return info.param.name; });

TEST(MemoryTypeInformationReads, AskForAtMost128Bytes) {
  MemoryRig rig;
  rig.WithVariablePpi();
  rig.Run();
  const long at = LogIndex(rig.p->foundation, "GetVariable", "MemoryTypeInformation");
  ASSERT_GE(at, 0);
  EXPECT_NE(rig.p->foundation.Log()[at].detail.find("size 128"), std::string::npos)
      << rig.p->foundation.Log()[at].detail;
}

TEST(MemoryTypeInformationReads, WithoutTheVariablePpiTheDefaultIsPublished) {
  MemoryRig rig;
  rig.Run();
  // The default is 64 bytes, already a multiple of 8, so the HOB has no padding and can be
  // compared whole.
  EXPECT_EQ(rig.GuidHob(kMemoryTypeGuid), kDefault);
  EXPECT_EQ(rig.Field64(5, 240), 0x24C04000u);
}

}  // namespace
