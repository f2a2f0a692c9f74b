// Block 5 as the memory-training code reads it right after publication.
#include "meminit/MemInitSupport.h"

namespace {

using namespace meminit_support;

// The 128-byte built-in SPD image (unlisted bytes zero).
std::vector<uint8_t> BuiltInImage() {
  std::vector<uint8_t> image(128, 0);
  // These 40 bytes land at offsets 0 to 39 of an already zeroed vector.
  const uint8_t head[] = {0x91, 0x20, 0xF1, 0x03, 0x04, 0x11, 0x05, 0x0B, 0x03, 0x11, 0x01, 0x08, 0x0A, 0x00,
                          0x50, 0x01, 0x78, 0x78, 0x90, 0x50, 0x90, 0x11, 0x50, 0xE0, 0x10, 0x04, 0x3C, 0x3C,
                          0x01, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA8};
  std::copy(std::begin(head), std::end(head), image.begin());
  // Lies beyond the copied head, so it is set by index; bytes 40 to 121 and 123 to 127 keep their
  // zeros.
  image[122] = 0x55;
  return image;
}

class CallTableTest : public MemInitTest {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(CallTableTest, SlotsHoldFortyFourDistinctServicesAndPositions44To53AreEmpty) {
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, block + 2), 9) << "revision";
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, block + 4), 272) << "size";
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, block + 6), 0);
  // A set drops duplicates, so a final size of 44 proves that no two slots share an address.
  std::set<uint32_t> services;
  for (unsigned slot = 0; slot < 44; ++slot) {
    EXPECT_NE(SlotAddress(slot), 0u) << slot;
    services.insert(SlotAddress(slot));
  }
  EXPECT_EQ(services.size(), 44u);
  // SlotAddress reads offset 8 + 4 * position, so these ten positions cover offsets 184 to 223 and
  // end just before the first buffer pointer at 224.
  for (unsigned position = 44; position <= 53; ++position) EXPECT_EQ(SlotAddress(position), 0u) << position;
}

TEST_F(CallTableTest, SettingsAndBuffersHoldTheirDefaults) {
  // The memory configuration adds the built-in memory type reservations to the 0x13000000 default.
  EXPECT_EQ(GuestRead<uint64_t>(p->memory, block + 240), 0x24C04000ull) << "PlatformMemoryBytes";
  for (uint32_t i = 248; i < 264; ++i) EXPECT_EQ(GuestRead<uint8_t>(p->memory, block + i), 0) << i;
  EXPECT_EQ(Field32(264), 0u) << "MemoryInitFlags";
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, block + 268), 3);
  for (uint32_t i = 269; i < 272; ++i) EXPECT_EQ(GuestRead<uint8_t>(p->memory, block + i), 0) << i;

  // Four separate pool allocations of 2048, 24, 16 and 16 bytes, in that order.
  const auto all = Allocations(p->foundation);
  const uint32_t sizes[] = {2048, 24, 16, 16};
  uint32_t previous = 0;
  // Ordinals must rise strictly from one buffer to the next, which proves both the order and that
  // no two pointers share one allocation.
  for (unsigned i = 0; i < 4; ++i) {
    const Allocation* a = AllocationAt(all, Field32(224 + 4 * i));
    ASSERT_NE(a, nullptr) << "buffer " << i;
    EXPECT_EQ(a->size, sizes[i]) << "buffer " << i;
    EXPECT_GT(a->ordinal, previous);
    previous = a->ordinal;
  }

  // The image appears twice, at 0 and at 1024; the gaps 128 to 1023 and 1152 to 2047 must read
  // zero.
  std::vector<uint8_t> spd(2048, 0);
  const auto image = BuiltInImage();
  std::copy(image.begin(), image.end(), spd.begin());
  std::copy(image.begin(), image.end(), spd.begin() + 1024);
  EXPECT_EQ(Bytes(p->memory, Field32(224), 2048), spd);
  EXPECT_EQ(Bytes(p->memory, Field32(228), 24),
            (std::vector<uint8_t>{0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                  0x33, 0xCC, 0x00, 0xCC, 0x33, 0xCC, 0x33, 0x00, 0xFF, 0x00, 0xFF, 0x00}));
  EXPECT_EQ(Bytes(p->memory, Field32(232), 16),
            (std::vector<uint8_t>{0, 1, 3, 2, 4, 5, 6, 7, 1, 0, 4, 5, 2, 3, 6, 7}));
  // The fallback board 0x42 takes resistors 121, 75, 100 and targets 60, 26, 20, 20, 26, little-endian.
  EXPECT_EQ(Bytes(p->memory, Field32(236), 16),
            (std::vector<uint8_t>{121, 0, 75, 0, 100, 0, 60, 0, 26, 0, 20, 0, 20, 0, 26, 0}));
}

// The parameter is the index, 0 to 3, of the buffer whose allocation fails.
class BufferFailureTest : public MemInitTest, public ::testing::WithParamInterface<unsigned> {};

// The failing buffer is found by its position among the four allocations of an undisturbed boot.
TEST_P(BufferFailureTest, LeavesTheBuffersSoFarAndNoSlots) {
  const unsigned failing = GetParam();
  // This first boot only measures: it yields the ordinal of the chosen allocation. The second
  // Start replaces both p and block, so every later check reads the failed boot. The method relies
  // on both boots making the same allocations up to that point.
  Start();
  const auto reference = Allocations(p->foundation);
  const Allocation* a = AllocationAt(reference, Field32(224 + 4 * failing));
  ASSERT_NE(a, nullptr);
  sim::FoundationConfig config;
  config.fail_allocation_at = a->ordinal;
  Start({}, config);

  for (unsigned i = 0; i < 4; ++i) {
    if (i < failing) {
      const uint32_t buffer = Field32(224 + 4 * i);
      EXPECT_NE(buffer, 0u) << "buffer " << i << " was allocated before the failure";
      // Earlier buffers exist but are still zero, so data goes in only after all four allocations
      // have succeeded. Buffer 0 is compared whole, the others over their first 16 bytes.
      const auto bytes = Bytes(p->memory, buffer, i == 0 ? 2048 : 16);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size())) << "no data in " << i;
    } else {
      EXPECT_EQ(Field32(224 + 4 * i), 0u) << "buffer " << i;
    }
  }
  // 54 spans the 44 services and the ten positions that are empty even after a good boot.
  for (unsigned slot = 0; slot < 54; ++slot) EXPECT_EQ(SlotAddress(slot), 0u) << slot;
  // Only the memory configuration's own value: the builder set none.
  EXPECT_EQ(GuestRead<uint64_t>(p->memory, block + 240), 0x24C04000ull);
  // A complete build stores 3 here, so zero shows that the defaults were not applied.
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, block + 268), 0);
  EXPECT_EQ(InstalledNamed(p->foundation, PolicyNames()), PolicyNames()) << "the table is still published";
}

std::string BufferName(const ::testing::TestParamInfo<unsigned>& info) {
  // Indexed directly by the parameter, so a new value in the instantiation needs a name here.
  static const char* names[] = {"SpdImage", "DqByteMap", "DqsMap", "RcompValues"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Buffers, BufferFailureTest, ::testing::Values(0u, 1u, 2u, 3u), BufferName);

}  // namespace
