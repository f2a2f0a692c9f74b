// Graphics, VT-d, PEG, system-agent, block 7 and block 9 settings.
#include <gtest/gtest.h>

#include <string>

#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

// Pins the result of the built-in options with board 86 and no stored variables; the other tests
// in this group change one input at a time from this state.
TEST(BuiltInSystemAgentOptions, GiveTheDescribedValues) {
  MemoryRig rig;
  rig.WithVariablePpi();
  rig.WithBoard(86);
  rig.Run();
  // Split into its groups, the value has bits 0-2 = 7, bit 3 = 1, bits 4-6 = 3, bits 7-8 = 1, bits
  // 9-15 = 1, bits 16-23 = 1, bits 24-25 = 3 and bit 28 set.
  EXPECT_EQ(rig.Field(2, 8), 0x130102BFu) << "GraphicsFlags";
  EXPECT_EQ(rig.Field(2, 12, 2), 3u);
  EXPECT_EQ(rig.Field(2, 16), 0xDF000000u);
  EXPECT_EQ(rig.Field(7, 8), 0u) << "block 7 word";
  EXPECT_EQ(rig.Bytes(9, 6, 22), std::vector<uint8_t>(22, 0)) << "block 9 after its header";
  EXPECT_EQ(rig.Field(0, 68, 2), 0u);
  EXPECT_EQ(rig.Field(0, 56), 0x290u) << "SaFlags";
  // PEG options.
  EXPECT_EQ(rig.Field(1, 124, 1), 1u);
  EXPECT_EQ(rig.Field(1, 12), 0x09200AB8u) << "PegFlagsB bits 3-5 set, 28 clear, as by default";
  EXPECT_EQ(rig.Field(1, 32), 2u) << "no PciePwrMgmt";
  // This range covers offsets 20 to 37 and so includes the word at 32 checked above: its bytes are
  // 2, 0, 0, 0.
  EXPECT_EQ(rig.Bytes(1, 20, 18),
            (std::vector<uint8_t>{4, 4, 4, 4, 7, 7, 7, 7, 2, 2, 2, 2, 2, 0, 0, 0, 3, 3}));
  EXPECT_EQ(rig.Bytes(1, 128, 3), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(rig.Bytes(1, 136, 6), (std::vector<uint8_t>{75, 75, 75, 0, 0, 0}));
  EXPECT_EQ(rig.Bytes(1, 142, 6), Le16s({1, 2, 3}));
}

// Only the exact signature and stepping clear bits 8-9, turning 0x290 into 0x090. The neighbouring
// steppings 1 and 3 and the signature 0x506E2 with stepping 2 guard against a match that is too
// wide.
TEST(SaFlags, Signature406E0AtStepping2TakesOption230) {
  for (const auto& [eax, flags] : {std::pair<uint32_t, uint32_t>{0x406E2, 0x090}, {0x406E1, 0x290},
                                   {0x406E3, 0x290}, {0x506E2, 0x290}}) {
    sim::MachineConfig machine;
    machine.cpuid_leaf1_eax = eax;
    MemoryRig rig(machine);
    rig.WithBoard(86);
    rig.Run();
    EXPECT_EQ(rig.Field(0, 56), flags) << std::hex << eax;
  }
  MemoryRig rig;
  rig.WithBoard(86);
  rig.Run(Options().Set(229, 3).Set(224, 1).Set(417, 0));
  EXPECT_EQ(rig.Field(0, 56), 0x384u) << "bits 8-9 = 3, bit 2 set, bit 4 clear, bit 7 set";
}

// base_a and base_b are the words at offsets 12 and 16 of block 8, which stay 0 while remapping is
// off.
struct VtdCase {
  std::string name;
  std::optional<std::vector<uint8_t>> variable;
  uint8_t option232;
  uint32_t flags, base_a, base_b;
};

class VtdFlags : public ::testing::TestWithParam<VtdCase> {};

// If byte 1 is 0 the flags are 3 whatever option 232 says. If it is 1, bit 0 is clear and bit 1
// follows option 232, so the result is 2 or 0, and both base addresses are filled in.
TEST_P(VtdFlags, FollowByte1OfTheTechnologiesVariable) {
  const VtdCase& c = GetParam();
  MemoryRig rig;
  if (c.variable) rig.Variables().Set(u"IntelTechnologiesOptions", kTechnologiesGuid, *c.variable);
  rig.WithVariablePpi();
  rig.WithBoard(86);
  rig.Run(Options().Set(232, c.option232));
  EXPECT_EQ(rig.Field(8, 8), c.flags);
  EXPECT_EQ(rig.Field(8, 12), c.base_a);
  EXPECT_EQ(rig.Field(8, 16), c.base_b);
}

// The 0xEE filler makes a read of the wrong byte visible, because it would look like a non-zero
// setting. A size of 1 leaves no byte 1 to set.
std::vector<uint8_t> Technologies(uint8_t byte1, size_t size = 12) {
  std::vector<uint8_t> v(size, 0xEE);
  if (size > 1) v[1] = byte1;
  return v;
}

// Lengths 2 and 12 are accepted because they contain byte 1, while 13 is more than the read allows
// and counts as unreadable, like a missing variable.
INSTANTIATE_TEST_SUITE_P(
    Variable, VtdFlags,
    ::testing::Values(VtdCase{"Byte1Zero", Technologies(0), 1, 3, 0, 0},
                      VtdCase{"Byte1ZeroOption232Zero", Technologies(0), 0, 3, 0, 0},
                      VtdCase{"Byte1One", Technologies(1), 1, 2, 0xFED90000, 0xFED91000},
                      VtdCase{"Byte1OneOption232Zero", Technologies(1), 0, 0, 0xFED90000, 0xFED91000},
                      VtdCase{"ShortButHoldingByte1", Technologies(1, 2), 1, 2, 0xFED90000, 0xFED91000},
                      // Unreadable: byte 1 is taken as 0, remapping off.
                      VtdCase{"Absent", std::nullopt, 1, 3, 0, 0},
                      VtdCase{"OneByteLong", Technologies(1, 13), 1, 3, 0, 0},
                      VtdCase{"WithoutByte1", Technologies(1, 1), 1, 3, 0, 0},
                      VtdCase{"Empty", std::vector<uint8_t>{}, 1, 3, 0, 0}),
    [](const auto& info) { return info.param.name; });

// The variable has to be exactly one byte. Two zero bytes are not read as zero, so the field keeps
// the value 2, just as when the variable is missing.
TEST(PegPowerManagement, IsZeroOnlyWhenTheVariableReadsZero) {
  const std::pair<std::optional<std::vector<uint8_t>>, uint32_t> cases[] = {
      {std::vector<uint8_t>{0}, 0}, {std::vector<uint8_t>{1}, 2},    {std::nullopt, 2},
      {std::vector<uint8_t>{}, 2},  {std::vector<uint8_t>{0, 0}, 2},
  };
  for (const auto& [variable, value] : cases) {
    MemoryRig rig;
    if (variable) rig.Variables().Set(u"PciePwrMgmt", kTechnologiesGuid, *variable);
    rig.WithVariablePpi();
    rig.WithBoard(86);
    rig.Run();
    // 99 in a failure message marks the case without a variable.
    EXPECT_EQ(rig.Field(1, 32), value) << (variable ? variable->size() : 99);
  }
}

// The tested options 1 to 11 give (13 - option) * 0x100, so 1 gives 0x0C00 and 11 gives 0x0200.
// From 12 upwards the result is 0x0400, the same as for option 9, and 0 leaves the field at 0.
TEST(SystemAgentOffset68, FollowsOption269) {
  const std::pair<uint8_t, uint16_t> cases[] = {{0, 0},       {1, 0x0C00},  {2, 0x0B00},  {9, 0x0400},
                                                {10, 0x0300}, {11, 0x0200}, {12, 0x0400}, {255, 0x0400}};
  for (const auto& [option, value] : cases) {
    MemoryRig rig;
    rig.WithBoard(86);
    rig.Run(Options().Set(269, option));
    EXPECT_EQ(rig.Field(0, 68, 2), value) << "option " << int(option);
  }
}

TEST(GraphicsOptions, FillTheirBitGroupsAndPreserveTheRest) {
  MemoryRig rig;
  rig.WithBoard(86);
  // The option values have bits set outside their groups to show that they are masked: 0xFD keeps
  // its low three bits, 5, and 0xFE its low two, 2. Without masks they would spill into
  // neighbouring groups.
  rig.Run(Options().Set(221, 0xA5).Set(265, 0xFE).Set(259, 0xFD).Set(65, 0x80).Set(69, 0).Set(64, 0x90));
  // Bits 0-2 and 28 from the default, bit 3 from option +69, 4-6 = 5, 7-8 = 2,
  // 9-15 = 0 (bit 7 of the option is not in the group), 16-23 = 0xA5, 24-25 set.
  EXPECT_EQ(rig.Field(2, 8), 0x13A50157u);
  EXPECT_EQ(rig.Field(2, 12, 2), 0x90u);
}

TEST(Block7, Bit0FollowsOption227) {
  MemoryRig rig;
  rig.WithBoard(86);
  rig.Run(Options().Set(227, 1));
  EXPECT_EQ(rig.Field(7, 8), 1u);
}

// Most values repeat their own option number, such as 0x436 at +436, so a field filled from the
// wrong option is easy to spot. The single-byte options at +427, +432, +435, +441 and +444 choose
// a branch or a sign.
Options Block9Record() {
  Options o;
  o.block9_enable = 1;
  o.Set(425, 50, 2).Set(427, 1).Set(431, 0x31).Set(432, 1).Set(436, 0x436, 2).Set(438, 0x438, 2);
  o.Set(433, 0x433, 2).Set(435, 0).Set(440, 0x40).Set(441, 0).Set(445, 0x445, 2).Set(447, 0x447, 2);
  o.Set(442, 0x442, 2).Set(444, 1).Set(1, 0x01);
  return o;
}

struct Block9Case {
  std::string name;
  std::optional<uint8_t> guard;
  bool enable;
  bool applied;
};

class Block9 : public ::testing::TestWithParam<Block9Case> {};

// The guard blocks the block only when it is present and answers 1; no guard and an answer of 0
// both let the options through. A refused block stays zero from offset 6 to its end.
TEST_P(Block9, IsFilledOnlyWhenEnabledAndTheGuardAllows) {
  const Block9Case& c = GetParam();
  MemoryRig rig;
  if (c.guard) rig.WithGuard(*c.guard);
  rig.WithBoard(86);
  Options o = Block9Record();
  o.block9_enable = c.enable ? 1 : 0;
  rig.Run(o);
  if (!c.applied) {
    EXPECT_EQ(rig.Bytes(9, 6, 22), std::vector<uint8_t>(22, 0));
    return;
  }
  EXPECT_EQ(rig.Field(9, 8), 0x3u) << "bit 0 enable, bit 1 from +432, bit 2 from +441";
  // The sign option at +427 is 1, so the 16-bit field holds 0x10000 - 50 = 0xFFCE, the two's
  // complement of 50.
  EXPECT_EQ(rig.Field(9, 24, 2), 0xFFCEu) << "50 negated";
  EXPECT_EQ(rig.Field(9, 6, 1), 0x31u);
  EXPECT_EQ(rig.Field(9, 14, 2), 0x436u) << "bit 1 set: offset 14 takes +436";
  // Options +436 and +438 exclude each other: the one not selected by bit 1 leaves its field at 0.
  // Offsets 20 and 22 form the same kind of pair under bit 2.
  EXPECT_EQ(rig.Field(9, 16, 2), 0u);
  EXPECT_EQ(rig.Field(9, 12, 2), 0x433u) << "not negated";
  EXPECT_EQ(rig.Field(9, 27, 1), 0x40u);
  EXPECT_EQ(rig.Field(9, 20, 2), 0u) << "bit 2 clear: offset 22 takes +447";
  EXPECT_EQ(rig.Field(9, 22, 2), 0x447u);
  EXPECT_EQ(rig.Field(9, 18, 2), uint16_t(0 - 0x442));
  EXPECT_EQ(rig.Field(9, 26, 1), 0x01u);
}

INSTANTIATE_TEST_SUITE_P(Branches, Block9,
                         ::testing::Values(Block9Case{"EnabledNoGuard", std::nullopt, true, true},
                                           Block9Case{"EnabledGuardAnswers0", uint8_t{0}, true, true},
                                           Block9Case{"EnabledGuardAnswers1", uint8_t{1}, true, false},
                                           Block9Case{"NotEnabled", std::nullopt, false, false}),
                         [](const auto& info) { return info.param.name; });

// Flips the four selecting options, so the flags become bits 0 and 2, 0x5. Each pair fills its
// other field, and 50 and 0x442 arrive without negation.
TEST(Block9Selection, TheOtherBranchOfEachPair) {
  MemoryRig rig;
  rig.WithBoard(86);
  rig.Run(Block9Record().Set(432, 0).Set(441, 1).Set(427, 0).Set(444, 0));
  EXPECT_EQ(rig.Field(9, 8), 0x5u);
  EXPECT_EQ(rig.Field(9, 14, 2), 0u);
  EXPECT_EQ(rig.Field(9, 16, 2), 0x438u);
  EXPECT_EQ(rig.Field(9, 20, 2), 0x445u);
  EXPECT_EQ(rig.Field(9, 22, 2), 0u);
  EXPECT_EQ(rig.Field(9, 24, 2), 50u);
  EXPECT_EQ(rig.Field(9, 18, 2), 0x442u);
}

}  // namespace
