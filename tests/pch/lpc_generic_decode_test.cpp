// The LPC generic decode registers: decoding them, and making sure the
// window 0x6A0-0x6AF is decoded by widening an overlapping range or by
// filling a free slot.
#include <array>

#include "pch/PchInit.h"
#include "pch/PchTestSupport.h"

namespace {

using namespace testing_support;
using pch_test::Pci;
using pch_test::Sb;
using pch_test::Write;
using pch_test::WritesSince;

TEST(ReadLpcGenericDecodes, DecodesBaseLengthAndEnableOfAllFourSlots) {
  sim::MachineConfig config;
  config.pch.lpc_generic_decodes[0] = 0x00FC0681;  // 0x680, 256 bytes, on
  config.pch.lpc_generic_decodes[1] = 0x000C06A2;  // bits 1:0 of the base read as zero; off
  config.pch.lpc_generic_decodes[2] = 0x00000000;
  config.pch.lpc_generic_decodes[3] = 0xFF03FFFF;  // bits outside the fields are ignored
  auto p = MakePlatform(config);
  LpcGenericDecodeRange ranges[4];
  ASSERT_EQ(ReadLpcGenericDecodes(ranges), EFI_SUCCESS);
  const struct {
    uint16_t base, length, enabled;
  } expected[4] = {{0x680, 0x100, 1}, {0x6A0, 0x10, 0}, {0x000, 0x04, 0}, {0xFFFC, 0x04, 1}};
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(ranges[slot].Base, expected[slot].base) << slot;
    EXPECT_EQ(ranges[slot].Length, expected[slot].length) << slot;
    EXPECT_EQ(ranges[slot].Enabled, expected[slot].enabled) << slot;
  }
  // One 32-bit read per slot, in order.
  const auto& e = p->machine.Trace().Entries();
  ASSERT_EQ(e.size(), 4u);
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(e[slot].address, PciAddr(0, 31, 0, 0x84 + 4 * slot));
    EXPECT_EQ(e[slot].width, 4);
  }
}

TEST(ReadLpcGenericDecodes, RefusesANullArray) {
  auto p = MakePlatform();
  EXPECT_EQ(ReadLpcGenericDecodes(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(p->machine.Trace().Entries().empty());
}

struct DecodeCase {
  const char* name;
  std::array<uint32_t, 4> slots;
  EFI_STATUS status;
  int written_slot;  // -1: nothing written
  uint32_t value;
};

class EnsureDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EnsureDecode, WritesTheSlotAndItsMirrorOrNothing) {
  const DecodeCase& c = GetParam();
  sim::MachineConfig config;
  config.pch.sideband_window_open = true;
  for (int slot = 0; slot < 4; ++slot) config.pch.lpc_generic_decodes[slot] = c.slots[slot];
  auto p = MakePlatform(config);
  EXPECT_EQ(EnsureLpcGenericDecode(), c.status);
  std::vector<Write> expected;
  if (c.written_slot >= 0) {
    expected = {Pci(31, 0, uint16_t(0x84 + 4 * c.written_slot), 4, c.value),
                Sb(0xEF, uint16_t(0x2730 + 4 * c.written_slot), 4, c.value)};
  }
  EXPECT_EQ(WritesSince(p->machine), expected);
}

constexpr uint32_t k0x6A0Of16 = 0x000C06A1;
constexpr std::array<uint32_t, 4> kFourElsewhere = {0x000C0201, 0x000C0301, 0x000C0401, 0x000C0501};

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureDecode,
    ::testing::Values(
        DecodeCase{"all_free_fills_slot_0", {0, 0, 0, 0}, EFI_SUCCESS, 0, k0x6A0Of16},
        DecodeCase{"covering_range_writes_nothing", {0x003C0681, 0, 0, 0}, EFI_SUCCESS, -1, 0},
        DecodeCase{"exact_range_writes_nothing", {k0x6A0Of16, 0, 0, 0}, EFI_SUCCESS, -1, 0},
        // 0x6A8-0x6B7 grows down to 0x6A0-0x6B7: length 0x18, field 0x14.
        DecodeCase{"upper_overlap_widens_down", {0x000C06A9, 0, 0, 0}, EFI_SUCCESS, 0, 0x001406A1},
        // 0x6AC-0x6B3 in slot 1 grows to 0x6A0-0x6B3: length 0x14, field 0x10.
        DecodeCase{"overlap_in_slot_1_widens_slot_1", {0x000C0201, 0x000406AD, 0, 0}, EFI_SUCCESS, 1, 0x001006A1},
        // 0x690-0x6A3 covers only the first four bytes: it grows up to 0x6AF.
        DecodeCase{"lower_overlap_widens_up", {0x00100691, 0, 0, 0}, EFI_SUCCESS, 0, 0x001C0691},
        DecodeCase{"part_covering_16_bytes_widens_up", {0x000C0699, 0, 0, 0}, EFI_SUCCESS, 0, 0x00140699},
        // The enable bit is not consulted: a disabled overlapping range is widened and enabled.
        DecodeCase{"disabled_overlap_is_widened", {0x000C06A8, 0, 0, 0}, EFI_SUCCESS, 0, 0x001406A1},
        // Strictly inside the window does not count as overlapping: a free slot gets the window too.
        DecodeCase{"inside_range_takes_free_slot", {0x000406A5, 0, 0, 0}, EFI_SUCCESS, 1, k0x6A0Of16},
        DecodeCase{"touching_below_takes_free_slot", {0x000C0691, 0, 0, 0}, EFI_SUCCESS, 1, k0x6A0Of16},
        DecodeCase{"touching_above_takes_free_slot", {0x000C06B1, 0, 0, 0}, EFI_SUCCESS, 1, k0x6A0Of16},
        // A zero base counts as free whatever the other bits say.
        DecodeCase{"zero_base_enabled_is_free", {0x00FC0001, 0x000C0201, 0, 0}, EFI_SUCCESS, 0, k0x6A0Of16},
        DecodeCase{"first_free_slot_is_taken", {0x000C0201, 0x000C0301, 0, 0}, EFI_SUCCESS, 2, k0x6A0Of16},
        // Widening 0x6A8-0x7A7 would need 0x108 bytes, more than a register holds: a free slot instead.
        DecodeCase{"too_wide_to_widen_takes_free_slot", {0x00FC06A9, 0, 0, 0}, EFI_SUCCESS, 1, k0x6A0Of16},
        DecodeCase{"too_wide_and_no_free_slot",
                   {0x00FC06A9, 0x000C0301, 0x000C0401, 0x000C0501},
                   EFI_OUT_OF_RESOURCES,
                   -1,
                   0},
        DecodeCase{"four_elsewhere_is_out_of_resources", kFourElsewhere, EFI_OUT_OF_RESOURCES, -1, 0},
        DecodeCase{"inside_and_three_elsewhere",
                   {0x000406A5, 0x000C0301, 0x000C0401, 0x000C0501},
                   EFI_OUT_OF_RESOURCES,
                   -1,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnsureDecode, WidenedRangeIsWhatTheRegisterNowDecodes) {
  sim::MachineConfig config;
  config.pch.sideband_window_open = true;
  config.pch.lpc_generic_decodes[0] = 0x000C06A9;
  auto p = MakePlatform(config);
  ASSERT_EQ(EnsureLpcGenericDecode(), EFI_SUCCESS);
  LpcGenericDecodeRange ranges[4];
  ReadLpcGenericDecodes(ranges);
  EXPECT_EQ(ranges[0].Base, 0x6A0);
  EXPECT_EQ(ranges[0].Length, 0x18);
  EXPECT_EQ(ranges[0].Enabled, 1);
}

}  // namespace
