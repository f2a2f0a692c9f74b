// The memory configuration as the training code finds it: the published
// EarlySiliconPolicy after a boot.
#include <gtest/gtest.h>

#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

// Reads the table through guest memory by address, as a consumer of the PPI would. Boot must run
// before Field, because Field works from the table address that Boot finds.
class PublishedMemoryConfiguration : public ::testing::Test {
 protected:
  void Boot(const sim::BootPlan& plan) {
    p = MakePlatform();
    outcome = p->Boot(plan);
    ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
    // The PPI's interface address is the base of the table itself. It stays 0 when no PPI of that
    // name was installed, which the check after the loop turns into a failure.
    for (const auto& ppi : p->foundation.Ppis()) {
      if (sim::KnownGuidName(ppi.guid) == "EarlySiliconPolicy") table = ppi.ppi;
    }
    ASSERT_NE(table, 0u);
  }
  // The 32-bit words from table + 24 hold each block's offset from the table start, so block 5 is
  // reached through the word at +44. Bytes are joined low byte first, and width must not exceed 4
  // because the result has 32 bits.
  uint32_t Field(unsigned block, unsigned offset, unsigned width = 4) {
    const uint32_t at = table + GuestRead<uint32_t>(p->memory, table + 24 + 4 * block) + offset;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint32_t(GuestRead<uint8_t>(p->memory, at + i)) << (8 * i);
    return v;
  }
  std::unique_ptr<sim::host::HostPlatform> p;
  sim::BootOutcome outcome;
  uint32_t table = 0;
};

TEST_F(PublishedMemoryConfiguration, CarriesTheBuiltInOptionsAndTheFallbackBoard) {
  sim::BootPlan plan;
  plan.permanent_memory = false;
  plan.settings_guard.present = true;
  Boot(plan);
  // No FRU answers: the board is the fallback 0x42, one of the class-1 boards with Rcomp C.
  EXPECT_EQ(Field(0, 48, 1), 1u) << "BoardClass";
  EXPECT_EQ(Field(0, 6), 0xA6A4A2A0u) << "SpdAddresses";
  EXPECT_EQ(Field(4, 198, 1), 2u);
  EXPECT_NE(Field(4, 100) & 0x8, 0u) << "MemoryFlags bit 3";
  // Offset 236 holds a guest address, not the data: it leads to eight little-endian 16-bit values,
  // 121, 75, 100 and so on.
  EXPECT_EQ(p->memory.ReadBytes(Field(5, 236), 16), (std::vector<uint8_t>{121, 0, 75, 0, 100, 0, 60, 0, 26, 0,
                                                                          20, 0, 20, 0, 26, 0}));
  EXPECT_EQ(Field(1, 108), 0x01050016u);
  EXPECT_EQ(Field(2, 8), 0x130102BFu) << "GraphicsFlags";
  EXPECT_EQ(Field(8, 8), 3u) << "no IntelTechnologiesOptions: remapping off";
  EXPECT_EQ(Field(0, 56), 0x290u) << "SaFlags";
  EXPECT_EQ(Field(4, 72), 0x73FFDFFEu);
  EXPECT_EQ(Field(4, 104), 0x4Eu);
  EXPECT_EQ(Field(5, 240), 0x24C04000u) << "PlatformMemoryBytes";
  // The byte count is 64 bits wide and Field returns 32, so the upper half is checked on its own.
  EXPECT_EQ(Field(5, 244), 0u);
  EXPECT_TRUE(p->foundation.FindGuidHob(kMemoryTypeGuid).has_value());
  const auto graphics = p->foundation.FindGuidHob(kGraphicsPresentGuid);
  ASSERT_TRUE(graphics.has_value());
  // The HOB's data starts after 24 bytes: the 8-byte generic header and the 16-byte GUID.
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, *graphics + 24), 1);
  // The guard is asked once; with the built-in option +272 of 0 no request is made.
  ASSERT_NE(outcome.settings_guard, nullptr);
  EXPECT_EQ(outcome.settings_guard->queries, 1u);
  EXPECT_TRUE(outcome.settings_guard->requests.empty());
}

TEST_F(PublishedMemoryConfiguration, TheTableIsPublishedOnlyAfterTheStepWroteIt) {
  sim::BootPlan plan;
  plan.permanent_memory = false;
  Boot(plan);
  const long install = LogIndex(p->foundation, "InstallPpi", "EarlySiliconPolicy");
  const long memory_type = LogIndex(p->foundation, "GetVariable", "MemoryTypeInformation");
  // Both entries must exist first, since a negative index for a missing read would pass the order
  // check below.
  ASSERT_GE(install, 0);
  ASSERT_GE(memory_type, 0);
  EXPECT_LT(memory_type, install);
}

}  // namespace
