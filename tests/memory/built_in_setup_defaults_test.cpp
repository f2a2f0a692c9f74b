/*
 * Checks chosen options in the built-in setup bytes against the values that the memory
 * configuration tests count on. Each case names an offset, a width and a value, and one
 * parameterised test reads that many bytes straight from the array and compares them. No platform,
 * policy table or configuration step takes part, so a failure here points to the data and not to
 * the code that uses it.
 */
#include <gtest/gtest.h>

#include <string>

#include "memory/BuiltInSetupDefaults.h"
#include "platform/Unaligned.h"

namespace {

// The width must be 1, 2 or 4, because the test reads anything other than 1 or 2 as four bytes.
struct NamedOption {
  unsigned offset;
  unsigned width;  // bytes
  uint32_t value;
};

// Names are built from the offset alone, so an offset can appear in one case only.
std::string OptionName(const ::testing::TestParamInfo<NamedOption>& info) {
  return "Option" + std::to_string(info.param.offset);
}

class BuiltInOption : public ::testing::TestWithParam<NamedOption> {};

TEST_P(BuiltInOption, HoldsItsBuiltInValue) {
  const NamedOption& o = GetParam();
  const uint8_t* at = BuiltInSetupDefaults.Bytes + o.offset;
  // Multi-byte options can start at odd offsets, such as the four bytes at 281, where a plain
  // 32-bit load would be misaligned; the unaligned readers avoid that. The case at 277 expects
  // 0x30C8, which means C8 at 277 and 30 at 278.
  const uint32_t actual = o.width == 1 ? ReadUnaligned8(at) : o.width == 2 ? ReadUnaligned16(at) : ReadUnaligned32(at);
  EXPECT_EQ(actual, o.value);
}

// Options whose built-in value the memory configuration depends on, multi-byte ones little-endian.
INSTANTIATE_TEST_SUITE_P(
    MemoryConfiguration, BuiltInOption,
    ::testing::Values(NamedOption{7, 1, 0}, NamedOption{8, 1, 1}, NamedOption{10, 1, 2}, NamedOption{64, 1, 3},
                      NamedOption{65, 1, 1}, NamedOption{69, 1, 1}, NamedOption{73, 4, 0}, NamedOption{179, 1, 1},
                      NamedOption{195, 1, 75}, NamedOption{198, 2, 1}, NamedOption{200, 2, 2},
                      NamedOption{202, 2, 3}, NamedOption{217, 2, 26}, NamedOption{219, 2, 11},
                      NamedOption{221, 1, 1}, NamedOption{227, 1, 0}, NamedOption{229, 1, 2},
                      NamedOption{230, 1, 0}, NamedOption{231, 1, 0}, NamedOption{232, 1, 1},
                      NamedOption{259, 1, 3}, NamedOption{265, 1, 1}, NamedOption{268, 1, 1},
                      NamedOption{269, 1, 0}, NamedOption{272, 1, 0}, NamedOption{277, 2, 0x30C8},
                      NamedOption{281, 4, 800}, NamedOption{285, 2, 280}, NamedOption{295, 1, 0},
                      NamedOption{299, 1, 3}, NamedOption{302, 1, 0}, NamedOption{315, 1, 0},
                      NamedOption{322, 1, 1}, NamedOption{333, 1, 0}, NamedOption{350, 2, 222},
                      NamedOption{357, 4, 0xFFFFFFFF}, NamedOption{373, 4, 0x06060A0A},
                      NamedOption{377, 4, 0xD4D4ACAC}, NamedOption{381, 2, 0xDDDD}, NamedOption{383, 4, 0x06060A0A},
                      NamedOption{391, 2, 0xDDDD}, NamedOption{394, 2, 0x200}, NamedOption{399, 1, 64},
                      NamedOption{413, 1, 11}, NamedOption{417, 1, 1}, NamedOption{425, 2, 0},
                      NamedOption{447, 2, 0}),
    OptionName);

}  // namespace
