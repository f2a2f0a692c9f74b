// MemoryBlock settings from the options: the built-in outcome, the custom
// settings behind the settings guard, the message level and the reference clock.
#include <gtest/gtest.h>

#include <string>

#include "memory/MemoryBlockOptions.h"
#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

// Pairs a CPUID leaf 1 EAX value with the option that is expected to win on it.
struct Processor {
  uint32_t eax;
  bool early;  // MemoryFlags bit 2 takes option +275
};

class BuiltInMemoryOptions : public ::testing::TestWithParam<uint32_t> {};

// Board 86 is used because it leaves block 1 offset 108 at zero and keeps the A tables, and the
// step runs with its own options, so these words show the built-in outcome alone. The same values
// must hold for every processor in the list.
TEST_P(BuiltInMemoryOptions, GiveTheDescribedWords) {
  sim::MachineConfig machine;
  machine.cpuid_leaf1_eax = GetParam();
  MemoryRig rig(machine);
  rig.WithBoard(86);
  rig.Run();
  // 0x4E has bits 1, 2, 3 and 6 set, which MemoryBlockBitOptions ties to options 415, 280, 340 and
  // 291.
  EXPECT_EQ(rig.Field(4, 104), 0x4Eu);
  EXPECT_EQ(rig.Field(4, 60), 3u);
  EXPECT_EQ(rig.Field(4, 52), 0u);
  // Bit 0 is clear because option 302 is built in as 0, and bit 31 likewise from option 333. Bit
  // 13 is clear because no option reaches it.
  EXPECT_EQ(rig.Field(4, 72), 0x73FFDFFEu);
  EXPECT_EQ(rig.Field(4, 93, 1), 4u);
  EXPECT_EQ(rig.Field(4, 64, 1), 3u) << "message level";
  // Option 73 is built in as 0, which lies below the lower limit and so is raised to 100 MHz.
  EXPECT_EQ(rig.Field(4, 96), 100000000u) << "reference clock";
  EXPECT_EQ(rig.Field(4, 100) & 0x4, 0x4u) << "MemoryFlags bit 2 ends set on every processor";
  EXPECT_EQ(rig.Field(4, 196, 1), 0xAAu);
  EXPECT_EQ(rig.Field(4, 12), 0u) << "block 9 is not enabled";
  // A few plain copies and the byte runs.
  EXPECT_EQ(rig.Field(4, 90, 2), 0x30C8u);
  EXPECT_EQ(rig.Field(4, 200), 800u);
  EXPECT_EQ(rig.Field(4, 114, 2), 222u);
  // Options 357 to 392 fill these 36 bytes in order: option 373 lands at 134 and option 383 at
  // 144. The four-byte value 0x06060A0A therefore shows up as 0A 0A 06 06.
  EXPECT_EQ(rig.Bytes(4, 118, 36),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0x0A, 0x0A, 0x06, 0x06, 0xAC, 0xAC, 0xD4, 0xD4,
                                  0xDD, 0xDD, 0x0A, 0x0A, 0x06, 0x06, 0xAC, 0xAC, 0xD4, 0xD4, 0xDD, 0xDD}));
  EXPECT_EQ(rig.Bytes(4, 236, 4), (std::vector<uint8_t>{0, 1, 2, 2}));
  EXPECT_EQ(rig.Field(4, 8), 1u);
}

// Early steppings of both signatures, a later stepping, another processor.
INSTANTIATE_TEST_SUITE_P(Processors, BuiltInMemoryOptions,
                         ::testing::Values(0x406E0u, 0x406E1u, 0x406E3u, 0x506E0u, 0x506E3u, 0x906E9u),
                         [](const auto& info) { return "Eax" + std::to_string(info.param); });

// The two options get opposite values here, since with the built-in ones both sources give 1 and
// the choice can't be seen. Only the exact values 0x406E0, 0x406E1 and 0x506E0 take option 275;
// the next stepping of each signature, 0x406E2 and 0x506E1, already takes option 274.
TEST(MemoryFlagsBit2, FollowsOption275OnEarlySteppingsAndOption274Otherwise) {
  for (const Processor p : {Processor{0x406E0, true}, Processor{0x406E1, true}, Processor{0x406E2, false},
                            Processor{0x506E0, true}, Processor{0x506E1, false}, Processor{0x906E9, false}}) {
    sim::MachineConfig machine;
    machine.cpuid_leaf1_eax = p.eax;
    MemoryRig rig(machine);
    rig.WithBoard(86);
    rig.Run(Options().Set(275, 0).Set(274, 1));
    EXPECT_EQ((rig.Field(4, 100) >> 2) & 1, p.early ? 0u : 1u) << std::hex << p.eax;
  }
}

// A custom-settings record: each field gets its own recognisable value.
Options CustomRecord() {
  // Option 272 must be exactly 1 for the custom settings to count. Most values repeat the option's
  // number in hex digits, so a field filled from the wrong option is easy to spot.
  Options o;
  o.Set(272, 1).Set(3, 0x1234, 2).Set(12, 5).Set(14, 0x77).Set(15, 1).Set(16, 0x16).Set(17, 0x17);
  o.Set(18, 0x1818, 2).Set(20, 0x2020, 2).Set(22, 0x22).Set(23, 0x2323, 2).Set(25, 0x2525, 2);
  o.Set(27, 0x27).Set(28, 0x28).Set(29, 0x29).Set(30, 0x30).Set(31, 0x31);
  return o;
}

// Block 4 is implied, and the width is that of the field, which can be wider than its option.
struct CustomField {
  unsigned offset, width;
  uint32_t value;
};
// Option 12 is set to 5 but the field at 80 must read 4, one less. One-byte options such as 16
// land in two-byte fields, and reading both bytes proves that the upper one is 0.
const std::vector<CustomField> kCustomFields = {
    {50, 2, 0x1234}, {80, 1, 4},       {81, 1, 0x77},    {18, 2, 0x16},   {42, 2, 0x17},
    {40, 2, 0x1818}, {26, 2, 0x2020},  {20, 2, 0x22},    {44, 2, 0x2323}, {30, 2, 0x2525},
    {32, 2, 0x27},   {36, 2, 0x28},    {28, 2, 0x29},    {34, 2, 0x30},   {46, 1, 0x31},
};

// An absent guard and a guard that answers 0 are separate cases, though both let the settings
// through.
struct GuardCase {
  std::string name;
  std::optional<uint8_t> guard;  // nothing: absent
  bool applied;
};

class CustomSettings : public ::testing::TestWithParam<GuardCase> {};

// The options ask for custom settings in every case, so the guard alone decides. The answers 1 and
// 0x80 both refuse, which shows that the answer is not just tested for bit 0.
TEST_P(CustomSettings, AreAppliedOnlyWhenTheGuardAllows) {
  const GuardCase& c = GetParam();
  MemoryRig rig;
  if (c.guard) rig.WithGuard(*c.guard);
  rig.WithBoard(86);
  rig.Run(CustomRecord());
  for (const auto& f : kCustomFields) {
    // When refused, the fields must still hold what the builder gave them: zero, except at offset
    // 80, whose default is looked up in the snapshot taken before the step.
    const uint32_t expected = c.applied ? f.value : (f.offset == 80 ? rig.before[709 + 80] : 0u);
    EXPECT_EQ(rig.Field(4, f.offset, f.width), expected) << "offset " << f.offset;
  }
  EXPECT_EQ(rig.Field(4, 100) & 1, c.applied ? 1u : 0u) << "MemoryFlags bit 0";
  if (rig.guard) {
    EXPECT_EQ(rig.guard->queries, 1u) << "member 1 is asked once";
    // The request for 60 may be made only when the settings are applied; a refused run must leave
    // the list empty.
    EXPECT_EQ(rig.guard->requests, c.applied ? std::vector<uint32_t>{60} : std::vector<uint32_t>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Guard, CustomSettings,
                         ::testing::Values(GuardCase{"Absent", std::nullopt, true},
                                           GuardCase{"Answers0", uint8_t{0}, true},
                                           GuardCase{"Answers1", uint8_t{1}, false},
                                           GuardCase{"Answers0x80", uint8_t{0x80}, false}),
                         [](const auto& info) { return info.param.name; });

// Shows the zero case of option 12, where one less than the option would wrap around. The first
// run only supplies a table; the second meets the planted 0x5C and 0x5D, so a kept byte and a
// cleared byte can be told apart.
TEST(CustomSettingsBranch, Option12ZeroClears81AndKeeps80) {
  MemoryRig rig;
  rig.WithBoard(86);
  void* block = nullptr;
  ASSERT_NO_FATAL_FAILURE(rig.Run(CustomRecord().Set(12, 0)));
  ASSERT_EQ(GetPolicyBlock(rig.table, 4, &block), EFI_SUCCESS);
  static_cast<uint8_t*>(block)[80] = 0x5C;
  static_cast<uint8_t*>(block)[81] = 0x5D;
  // Set returns a reference to the temporary record, so plain auto is needed to copy it before
  // that temporary ends; set.setup then points into the copy.
  const auto options = CustomRecord().Set(12, 0);
  const MemoryOptionSet set = {options.setup.data(), 0, options.message_mask};
  MemoryConfigStepWithOptions(rig.table, &set);
  EXPECT_EQ(rig.Field(4, 80, 1), 0x5Cu);
  EXPECT_EQ(rig.Field(4, 81, 1), 0u);
}

// The guard would allow the settings, so the value 2 in option 272 is the only thing that holds
// them back.
TEST(CustomSettingsBranch, OffWhenOption272IsNotExactlyOne) {
  MemoryRig rig;
  rig.WithGuard(0);
  rig.WithBoard(86);
  rig.Run(CustomRecord().Set(272, 2));
  EXPECT_EQ(rig.Field(4, 50, 2), 0u);
  EXPECT_TRUE(rig.guard->requests.empty());
}

// The whole byte is copied, not just an on or off bit. Since 7 is not 1, the custom settings stay
// off and don't mix with this check.
TEST(MemoryBlockOffset12, TakesOption272WhenBlock9IsEnabled) {
  MemoryRig rig;
  rig.WithBoard(86);
  Options o;
  o.Set(272, 7);
  o.block9_enable = 1;
  rig.Run(o);
  EXPECT_EQ(rig.Field(4, 12), 7u);
}

TEST(MessageLevel, FollowsTheMask) {
  // With bit 31 set, no other bit gives 1, bit 1 gives 2, and bits 0 and 1 together give 3.
  // Without bit 31 the same bit 1 gives 3 instead of 2, and an empty mask gives 0.
  const std::pair<uint32_t, uint8_t> cases[] = {{0, 0},          {0x80000000, 1}, {0x80000002, 2},
                                                {0x80000003, 3}, {0x80080006, 3}, {0x00000002, 3}};
  for (const auto& [mask, level] : cases) {
    MemoryRig rig;
    rig.WithBoard(86);
    Options o;
    o.message_mask = mask;
    rig.Run(o);
    EXPECT_EQ(rig.Field(4, 64, 1), level) << std::hex << mask;
  }
}

TEST(ReferenceClock, IsHeldBetweenTheLimitsAndRoundedUpToWholeMegahertz) {
  // The option counts in steps of 10 kHz. 13333 is 133.33 MHz and rounds up to 134, while 13300 is
  // already whole and stays at 133. 34001 would round up to 341 MHz but is held at the upper limit
  // of 340, and 9999 is raised to 100.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 100000000},      {9999, 100000000},   {10000, 100000000}, {10001, 101000000},
      {13333, 134000000},  {13300, 133000000},  {34000, 340000000}, {34001, 340000000},
      {40000, 340000000},
  };
  for (const auto& [option, clock] : cases) {
    MemoryRig rig;
    rig.WithBoard(86);
    rig.Run(Options().Set(73, option, 4));
    EXPECT_EQ(rig.Field(4, 96), clock) << "option " << option;
  }
}

}  // namespace

namespace {

// Each single-bit option of the MemoryBlock, and the bit it lands in.
struct BitOption {
  unsigned option, offset, bit;
  uint16_t block = 4;
};

// This list serves two purposes: it supplies the test cases, and each case also uses it to clear
// all the listed options first. An option added here takes part in both.
std::vector<BitOption> MemoryBlockBitOptions() {
  std::vector<BitOption> v = {{409, 60, 0},  {273, 100, 1}, {289, 104, 4}, {290, 104, 5}, {291, 104, 6},
                              {405, 60, 1},  {298, 100, 8}, {410, 84, 0},  {415, 104, 1}, {411, 100, 29},
                              {276, 100, 9}, {280, 104, 2}, {288, 100, 28}, {340, 104, 3}, {342, 100, 17},
                              {346, 100, 18}, {349, 100, 19}, {354, 100, 20}, {393, 100, 21}, {396, 100, 23},
                              {398, 100, 22}, {274, 100, 2}, {268, 8, 0},
                              // Word 72 bits 20-22 take their options out of order.
                              {323, 72, 20}, {324, 72, 21}, {322, 72, 22}};
  // Other blocks: PegFlagsB, block 7, SaFlags.
  for (const auto& [option, bit] : {std::pair{92u, 3u}, {93u, 4u}, {94u, 5u}, {178u, 28u}}) {
    v.push_back({option, 12, bit, 1});
  }
  v.push_back({227, 8, 0, 7});
  v.push_back({224, 56, 2, 0});
  v.push_back({417, 56, 4, 0});
  for (unsigned n = 0; n < 5; ++n) v.push_back({400 + n, 52, n});
  for (unsigned n = 0; n < 5; ++n) v.push_back({334 + n, 100, 10 + n});
  // Option 302 + n goes to bit n. Bit 13 is left out because it follows no option, and bits 20 to
  // 22 because their options are listed by hand above: option 322 goes to bit 22, not to bit 20.
  for (unsigned n = 0; n <= 31; ++n) {
    if (n != 13 && (n < 20 || n > 22)) v.push_back({302 + n, 72, n});
  }
  return v;
}

class MemoryBlockBit : public ::testing::TestWithParam<BitOption> {};

TEST_P(MemoryBlockBit, TakesBit0OfItsOptionAndNothingElse) {
  const BitOption& b = GetParam();
  Options off;
  // Bit 0 of the tested option has to start clear. Some options, such as 417, are built in as 1,
  // and without this both runs would give the same word.
  for (const auto& o : MemoryBlockBitOptions()) off.Set(o.option, 0);
  Options on = off;
  on.Set(b.option, 0xFF);  // only bit 0 of the option counts
  uint32_t words[2];
  // Each run gets its own rig, so nothing written in the first can carry over into the second.
  for (int i = 0; i < 2; ++i) {
    MemoryRig rig;
    rig.WithBoard(86);
    rig.Run(i == 0 ? off : on);
    words[i] = rig.Field(b.block, b.offset);
  }
  // The exclusive or keeps only the bits that changed. Requiring exactly one also catches an
  // option that spills its other seven bits into neighbouring fields.
  EXPECT_EQ(words[0] ^ words[1], 1u << b.bit);
}

INSTANTIATE_TEST_SUITE_P(Options, MemoryBlockBit, ::testing::ValuesIn(MemoryBlockBitOptions()),
                         [](const auto& info) {
                           return "Option" + std::to_string(info.param.option) + "Block" +
                                  std::to_string(info.param.block) + "Offset" +
                                  std::to_string(info.param.offset) + "Bit" + std::to_string(info.param.bit);
                         });

// By the pattern of its neighbours, option 315 would drive bit 13. It is built in as 0, so it must
// be set to 1 here to show that the step ignores it.
TEST(MemoryBlockWord72, Bit13KeepsItsDefault) {
  MemoryRig rig;
  rig.WithBoard(86);
  rig.Run(Options().Set(315, 1));
  EXPECT_EQ(rig.Field(4, 72) & (1u << 13), 0u);
}

}  // namespace

namespace {

// Options copied as they are: source width, destination block, offset and width.
struct CopiedOption {
  unsigned option, width;
  uint16_t block;
  unsigned offset, field_width;
};

const CopiedOption kCopiedOptions[] = {
    {267, 1, 4, 6, 1},    {299, 1, 4, 199, 1},  {300, 2, 4, 206, 2},  {216, 1, 4, 212, 1},  {217, 2, 4, 208, 2},
    {219, 2, 4, 210, 2},  {293, 1, 4, 65, 1},   {295, 1, 4, 66, 1},   {296, 1, 4, 67, 1},   {297, 1, 4, 68, 1},
    {412, 1, 4, 213, 1},  {413, 1, 4, 214, 1},  {277, 2, 4, 90, 2},   {279, 1, 4, 92, 1},   {281, 4, 4, 200, 4},
    {285, 2, 4, 204, 2},  {287, 1, 4, 197, 1},  {339, 1, 4, 89, 1},   {343, 1, 4, 93, 1},   {344, 1, 4, 94, 1},
    {345, 1, 4, 95, 1},   {347, 1, 4, 110, 1},  {348, 1, 4, 111, 1},  {350, 2, 4, 114, 2},  {352, 1, 4, 112, 1},
    {353, 1, 4, 113, 1},  {355, 2, 4, 116, 2},  {394, 2, 4, 154, 2},  {397, 1, 4, 157, 1},  {399, 1, 4, 158, 1},
    {407, 1, 4, 56, 1},   {408, 1, 4, 57, 1},   {292, 1, 4, 244, 1},  {270, 2, 4, 16, 2},   {357, 1, 4, 118, 1},
    {374, 1, 4, 135, 1},  {392, 1, 4, 153, 1},  {7, 1, 4, 236, 1},    {10, 1, 4, 239, 1},
    {237, 1, 1, 124, 1},  {241, 1, 1, 20, 1},   {244, 1, 1, 23, 1},   {245, 1, 1, 24, 1},   {248, 1, 1, 27, 1},
    {249, 1, 1, 28, 1},   {252, 1, 1, 31, 1},   {253, 1, 1, 36, 1},   {254, 1, 1, 37, 1},   {166, 1, 1, 86, 1},
    {173, 1, 1, 93, 1},   {105, 1, 1, 128, 1},  {107, 1, 1, 130, 1},  {192, 1, 1, 139, 1},  {194, 1, 1, 141, 1},
    {195, 1, 1, 136, 1},  {197, 1, 1, 138, 1},  {198, 2, 1, 142, 2},  {200, 2, 1, 144, 2},  {202, 2, 1, 146, 2},
    {221, 1, 2, 10, 1},   {64, 1, 2, 12, 2},
};

class CopiedOptionTest : public ::testing::TestWithParam<CopiedOption> {};

// All bytes of a test value differ, so a cut or a swapped byte order would show: 0xA55A is stored
// as 5A, A5. Where the field is wider than the option, the comparison also requires the extra byte
// to be 0.
TEST_P(CopiedOptionTest, LandsInItsField) {
  const CopiedOption& c = GetParam();
  const uint32_t value = c.width == 1 ? 0xA5 : c.width == 2 ? 0xA55A : 0x1A2B3C4D;
  MemoryRig rig;
  rig.WithBoard(86);
  rig.Run(Options().Set(c.option, value, c.width));
  EXPECT_EQ(rig.Field(c.block, c.offset, c.field_width), value);
}

// The name holds the option and the block but not the offset, so the list can have an option only
// once for each block.
INSTANTIATE_TEST_SUITE_P(Options, CopiedOptionTest, ::testing::ValuesIn(kCopiedOptions), [](const auto& info) {
  return "Option" + std::to_string(info.param.option) + "Block" + std::to_string(info.param.block);
});

}  // namespace
