// The field encoding of a table entry: which Dw0/Dw1 bits it replaces, with
// what, and what it adds to the group-wide ownership and GPE registers. Each
// case programs one host-owned pad (H group 3 pad 5, in no override list)
// once over registers of all zeros and once over all ones: the first write
// shows the value, the second the bits kept.
#include "pch/gpio_support.h"

namespace {

using namespace gpio_support;

// What a case expects of pad 5's bit in a group-wide register: left as the register held it,
// forced to 0, or forced to 1.
enum class Group { Keep, Clear, Set };

struct DecodeCase {
  const char* name;
  // A field such as the pad mode in config0 bits 3:0 has a change bit at the bottom and the new
  // value above it. 0x3 is the change bit plus value 1, which lands in Dw0 bits 12:10 as 0x400.
  // 0xE holds value 7 without the change bit and still replaces the field, with 0x1C00. Only a
  // field whose bits are all zero is left alone.
  uint32_t config0, config1;
  // Masks mark the bits an entry replaces and values what they become, both already at their
  // register positions, so a value never has a bit outside its mask.
  uint32_t mask0, value0, mask1, value1;
  Group host_sw_own, gpe_en;
};

// The upper half is group ID 0x0103, the lower half the pad number.
constexpr GpioPad kPad = 0x01030005;
// At 8 bytes per pad from 0x4C0, pad 5 has Dw0 at 0x4E8 and Dw1 at 0x4EC.
constexpr PadAddress kGroup3{0xAE, 0x4C0};
constexpr uint64_t kHostSwOwn = 0xFDAE00D4, kGpeEn = 0xFDAE0164;

struct Written {
  uint32_t dw0, dw1, host_sw_own, gpe_en;
};

// Presets the four registers an entry can affect, programs the one entry and takes the results
// from the recorded writes instead of reading the registers back.
Written ProgramOver(uint32_t initial, const DecodeCase& c) {
  auto p = GpioPlatform();
  auto& window = Window(*p);
  window.Set(0xAE, 0x4C0 + 8 * 5, 4, initial);
  window.Set(0xAE, 0x4C0 + 8 * 5 + 4, 4, initial);
  // The group-wide registers hold one bit per pad, so only bits 23:0 are preset.
  window.Set(0xAE, 0xD4, 4, initial & 0xFFFFFF);
  window.Set(0xAE, 0x164, 4, initial & 0xFFFFFF);
  const GpioPadConfig entry{kPad, c.config0, c.config1};
  EXPECT_EQ(ProgramGpioTable(&entry, 1), EFI_SUCCESS);
  // Demands exactly one write per register, so even an entry that changes nothing must write all
  // four back. The fallback value avoids calling back() on an empty vector.
  auto last = [&](uint64_t address) {
    const auto values = WrittenValues(p->machine, Space::Mmio, address);
    EXPECT_EQ(values.size(), 1u) << std::hex << address;
    return values.empty() ? 0xDEADBEEFu : uint32_t(values.back());
  };
  return {last(kGroup3.Dw0(5)), last(kGroup3.Dw1(5)), last(kHostSwOwn), last(kGpeEn)};
}

class FieldDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FieldDecoding, ReplacesExactlyTheFieldsThatHaveAnyBitSet) {
  const DecodeCase& c = GetParam();
  const Written zeros = ProgramOver(0, c);
  const Written ones = ProgramOver(0xFFFFFFFF, c);
  EXPECT_EQ(zeros.dw0, c.value0);
  // For native function 1 (mask 0x1C00, value 0x400) this expects 0xFFFFE3FF | 0x400 = 0xFFFFE7FF.
  EXPECT_EQ(ones.dw0, ~c.mask0 | c.value0);
  EXPECT_EQ(zeros.dw1, c.value1);
  EXPECT_EQ(ones.dw1, ~c.mask1 | c.value1);
  const uint32_t bit = 1u << 5;
  // Over zeros Keep and Clear both give 0, and over ones Keep and Set both give 1, so it takes
  // both runs to tell the three apart.
  EXPECT_EQ(zeros.host_sw_own & bit, c.host_sw_own == Group::Set ? bit : 0u);
  EXPECT_EQ(ones.host_sw_own & bit, c.host_sw_own == Group::Clear ? 0u : bit);
  EXPECT_EQ(zeros.gpe_en & bit, c.gpe_en == Group::Set ? bit : 0u);
  EXPECT_EQ(ones.gpe_en & bit, c.gpe_en == Group::Clear ? 0u : bit);
}

constexpr Group K = Group::Keep, C = Group::Clear, S = Group::Set;

// Route values move from config0 bits 17:14 to Dw0 bits 20:17: 0x12000 holds 4, written as 4 << 17
// = 0x80000. In board_default both ownership bits are on and set wins, while its reset field 101b
// carries value 10b, hence 0x80000000.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldDecoding,
    ::testing::Values(
        DecodeCase{"all_zero_changes_nothing", 0, 0, 0, 0, 0, 0, K, K},
        DecodeCase{"pad_mode_change_bit_only", 0x1, 0, 0x1C00, 0, 0, 0, K, K},
        DecodeCase{"pad_mode_native_1", 0x3, 0, 0x1C00, 0x0400, 0, 0, K, K},
        DecodeCase{"pad_mode_value_without_change_bit", 0xE, 0, 0x1C00, 0x1C00, 0, 0, K, K},
        DecodeCase{"host_sw_own_clear", 0x10, 0, 0, 0, 0, 0, C, K},
        DecodeCase{"host_sw_own_set", 0x20, 0, 0, 0, 0, 0, S, K},
        DecodeCase{"direction_tx_enabled_rx_disabled", 0x140, 0, 0x300, 0x200, 0, 0, K, K},
        DecodeCase{"direction_both_disabled_no_change_bit", 0x180, 0, 0x300, 0x300, 0, 0, K, K},
        DecodeCase{"inversion_on", 0x600, 0, 0x800000, 0x800000, 0, 0, K, K},
        DecodeCase{"output_high", 0x1800, 0, 0x1, 0x1, 0, 0, K, K},
        DecodeCase{"output_low", 0x0800, 0, 0x1, 0x0, 0, 0, K, K},
        DecodeCase{"routes_cleared_gpe_cleared", 0x2000, 0, 0x1E0000, 0, 0, 0, K, C},
        DecodeCase{"sci_route_sets_gpe", 0x12000, 0, 0x1E0000, 0x080000, 0, 0, K, S},
        DecodeCase{"sci_route_without_change_bit_sets_gpe", 0x10000, 0, 0x1E0000, 0x080000, 0, 0, K, S},
        DecodeCase{"all_routes", 0x3E000, 0, 0x1E0000, 0x1E0000, 0, 0, K, S},
        DecodeCase{"trigger", 0x1C0000, 0, 0x6000000, 0x6000000, 0, 0, K, K},
        DecodeCase{"reset_configuration_01", 0x600000, 0, 0xC0000000, 0x40000000, 0, 0, K, K},
        DecodeCase{"unused_bit_24", 0x01000000, 0, 0, 0, 0, 0, K, K},
        DecodeCase{"termination_1111", 0x3E000000, 0, 0, 0, 0x3C00, 0x3C00, K, K},
        DecodeCase{"termination_change_bit_only", 0x02000000, 0, 0, 0, 0x3C00, 0, K, K},
        DecodeCase{"voltage_tolerance_on", 0xC0000000, 0, 0, 0, 0x2000000, 0x2000000, K, K},
        DecodeCase{"voltage_tolerance_off", 0x40000000, 0, 0, 0, 0x2000000, 0, K, K},
        DecodeCase{"dw0_bit_28_set", 0, 0x18, 0x10000000, 0x10000000, 0, 0, K, K},
        DecodeCase{"dw0_bit_28_cleared", 0, 0x08, 0x10000000, 0, 0, 0, K, K},
        DecodeCase{"config1_unused_bits", 0, 0xFFFFFFE0, 0, 0, 0, 0, K, K},
        // GPIO mode, ownership set, RX only, inversion off, routes off, reset 10b, termination off.
        DecodeCase{"board_default", 0x02A022F1, 0, 0xC09E1F00, 0x80000100, 0x3C00, 0, S, C},
        // Native 1, TX only, ownership kept, SCI route, trigger 00, reset 00, termination 1111b.
        DecodeCase{"board_9_2", 0x3E252143, 0, 0xC61E1F00, 0x00080600, 0x3C00, 0x3C00, K, S}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
