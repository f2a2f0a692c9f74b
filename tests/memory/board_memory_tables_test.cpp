// Board selections by BoardId: one table over every listed board, the
// identification's values, its fallback and values no board carries.
#include <gtest/gtest.h>

#include <string>

#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

using Bytes = std::vector<uint8_t>;
// Each DQ map is two rows of 12 bytes, compared whole with the buffer at block 5 offset 228. The
// maps differ in few places: B repeats its first row, D swaps 33 and CC in A's second row, and C
// swaps 0F and F0 from the fourth byte of the first row on. A wrong selection can therefore show
// in one row only.
const Bytes kDqA = {0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                    0x33, 0xCC, 0x00, 0xCC, 0x33, 0xCC, 0x33, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const Bytes kDqB = {0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                    0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const Bytes kDqC = {0x0F, 0xF0, 0x00, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                    0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const Bytes kDqD = {0x0F, 0xF0, 0x00, 0xF0, 0x0F, 0xF0, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                    0xCC, 0x33, 0x00, 0x33, 0xCC, 0x33, 0xCC, 0x00, 0xFF, 0x00, 0xFF, 0x00};
// Each DQS map is two halves of 8 entries, and each half holds the numbers 0 to 7 once. An edit
// that repeats a number within a half breaks that rule.
const Bytes kDqsA = {0, 1, 3, 2, 4, 5, 6, 7, 1, 0, 4, 5, 2, 3, 6, 7};
const Bytes kDqsB = {0, 1, 2, 3, 4, 5, 6, 7, 2, 1, 0, 3, 6, 5, 4, 7};
const Bytes kDqsC = {3, 1, 0, 2, 4, 7, 6, 5, 0, 3, 2, 1, 6, 5, 4, 7};
const Bytes kDqsD = {1, 0, 3, 2, 5, 4, 6, 7, 2, 3, 1, 0, 6, 4, 5, 7};
const Bytes kDqsE = {0, 3, 1, 2, 4, 7, 6, 5, 5, 6, 0, 3, 4, 7, 2, 1};
const Bytes kDqsF = {2, 0, 3, 1, 5, 7, 6, 4, 3, 1, 6, 4, 2, 0, 5, 7};
const Bytes kDqsG = {1, 2, 0, 3, 5, 6, 4, 7, 2, 1, 5, 6, 0, 3, 7, 4};
// Three resistor words (6 bytes) and five target words (10 bytes) lie back to back in one 16-byte
// buffer. Both sizes are fixed by the split at byte 6 in the test below.
const Bytes kResA = Le16s({200, 81, 162}), kResB = Le16s({121, 81, 100}), kResC = Le16s({121, 75, 100}),
            kResD = Le16s({200, 121, 162});
const Bytes kTgtA = Le16s({100, 40, 40, 23, 40}), kTgtB = Le16s({100, 40, 20, 20, 26}),
            kTgtC = Le16s({60, 26, 20, 20, 26});

// Four one-byte addresses read as one little-endian word: kPaired is A2, A0, A2, A0 in memory
// order and kPlain is A0, A2, A4, A6.
constexpr uint32_t kPaired = 0xA0A2A0A2, kPlain = 0xA6A4A2A0;
// kPegA equals the value the table already has at block 1 offset 108 before any board is known;
// kPegB differs from it.
constexpr uint32_t kPegA = 0x01050016, kPegB = 0x01030012;

// One row of expected results. The tables are held by pointer, so they must have static storage,
// and several boards can share one.
struct BoardCase {
  uint16_t board;
  uint8_t board_class;
  uint16_t offset70;
  uint32_t spd;
  uint8_t offset198;
  const Bytes* dq;
  const Bytes* dqs;
  const Bytes* resistors;
  const Bytes* targets;
  bool bit3;
  bool bit26;
  uint32_t peg108;
  uint8_t peg120;
};

// The decimal id is the only thing that sets the names apart, so a board may be listed once only;
// 0x101 becomes Board257.
std::string BoardName(const ::testing::TestParamInfo<BoardCase>& info) {
  return "Board" + std::to_string(info.param.board);
}

class BoardSelection : public ::testing::TestWithParam<BoardCase> {};

// Runs the step with its own options on a fresh table, then checks the plain fields in blocks 0, 1
// and 4 and the three buffers reached through the addresses in block 5.
TEST_P(BoardSelection, WritesTheBoardsFieldsAndTables) {
  const BoardCase& c = GetParam();
  MemoryRig rig;
  rig.WithBoard(c.board);
  rig.Run();
  EXPECT_EQ(rig.Field(0, 48, 1), c.board_class) << "BoardClass";
  EXPECT_EQ(rig.Field(0, 70, 2), c.offset70);
  EXPECT_EQ(rig.Field(0, 6), c.spd) << "SpdAddresses";
  EXPECT_EQ(rig.Field(4, 198, 1), c.offset198);
  const uint32_t flags = rig.Field(4, 100);
  EXPECT_EQ((flags >> 3) & 1, c.bit3 ? 1u : 0u) << "MemoryFlags bit 3";
  EXPECT_EQ((flags >> 26) & 1, c.bit26 ? 1u : 0u) << "MemoryFlags bit 26";
  EXPECT_EQ(rig.Buffer(228, 24), *c.dq) << "DqByteMap";
  EXPECT_EQ(rig.Buffer(232, 16), *c.dqs) << "DqsMap";
  // Read once and cut at byte 6, so a failure tells whether the resistors or the targets were
  // chosen wrongly.
  const Bytes rcomp = rig.Buffer(236, 16);
  EXPECT_EQ(Bytes(rcomp.begin(), rcomp.begin() + 6), *c.resistors) << "Rcomp resistors";
  EXPECT_EQ(Bytes(rcomp.begin() + 6, rcomp.end()), *c.targets) << "Rcomp targets";
  EXPECT_EQ(rig.Field(1, 108), c.peg108) << "PegBlock 108";
  EXPECT_EQ(rig.Field(1, 120, 1), c.peg120) << "PegBlock 120";
}

// Boards that select nothing keep the A tables and get the plain SPD order.
#define NONE(id) BoardCase{id, 0, 0, kPlain, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0}
// The ids 0x101 and 0x148 have the low bytes 1 and 72, which are listed boards, so they show that
// the whole 16-bit id is compared. The NONE rows expect 0 at block 1 offsets 108 and 120: once a
// PlatformInfo record exists, an unlisted board still has the defaults there overwritten. The
// value 1 at offset 120 in other rows is the built-in value of option 179.
INSTANTIATE_TEST_SUITE_P(
    EveryBoard, BoardSelection,
    ::testing::Values(
        NONE(0), NONE(3), NONE(71), NONE(0xFFFF), NONE(0x101), NONE(0x148),
        BoardCase{1, 5, 0, kPaired, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{2, 5, 0, kPlain, 1, &kDqA, &kDqsA, &kResB, &kTgtB, false, false, 0, 0},
        BoardCase{4, 5, 0, kPaired, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{5, 5, 0, kPaired, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{8, 5, 0, kPlain, 0, &kDqA, &kDqsA, &kResC, &kTgtC, true, false, 0, 0},
        BoardCase{9, 5, 0, kPlain, 0, &kDqC, &kDqsC, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{10, 5, 0, kPaired, 0, &kDqB, &kDqsD, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{11, 5, 0, kPlain, 0, &kDqA, &kDqsA, &kResB, &kTgtB, true, false, 0, 0},
        BoardCase{12, 5, 0, kPlain, 2, &kDqA, &kDqsA, &kResB, &kTgtB, true, false, 0, 0},
        BoardCase{20, 5, 0, kPaired, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{27, 5, 0, kPlain, 0, &kDqA, &kDqsA, &kResB, &kTgtB, true, false, 0, 0},
        BoardCase{32, 5, 0, kPlain, 0, &kDqA, &kDqsF, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{33, 5, 0, kPlain, 0, &kDqD, &kDqsE, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{35, 5, 0, kPlain, 0, &kDqA, &kDqsG, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{64, 1, 0, kPlain, 0, &kDqA, &kDqsA, &kResC, &kTgtC, false, false, kPegA, 1},
        BoardCase{65, 1, 0, kPlain, 2, &kDqA, &kDqsA, &kResC, &kTgtC, false, false, kPegA, 1},
        BoardCase{66, 1, 0, kPlain, 2, &kDqA, &kDqsA, &kResC, &kTgtC, true, false, kPegA, 1},
        BoardCase{67, 1, 0, kPlain, 0, &kDqA, &kDqsA, &kResC, &kTgtC, false, false, kPegA, 1},
        BoardCase{68, 1, 0, kPlain, 2, &kDqA, &kDqsA, &kResC, &kTgtC, true, false, kPegA, 1},
        BoardCase{69, 1, 0, kPlain, 2, &kDqA, &kDqsA, &kResC, &kTgtC, true, false, kPegA, 1},
        BoardCase{70, 1, 0, kPlain, 0, &kDqA, &kDqsA, &kResC, &kTgtC, false, false, kPegA, 1},
        BoardCase{72, 5, 0, kPaired, 0, &kDqB, &kDqsB, &kResD, &kTgtA, false, true, kPegA, 1},
        BoardCase{73, 1, 0, kPlain, 0, &kDqA, &kDqsA, &kResC, &kTgtC, false, false, kPegA, 1},
        BoardCase{81, 1, 0, kPlain, 0, &kDqA, &kDqsA, &kResC, &kTgtC, false, false, kPegA, 1},
        BoardCase{84, 5, 0, kPlain, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{85, 5, 0, kPlain, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{86, 5, 0, kPlain, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{87, 5, 0, kPlain, 0, &kDqA, &kDqsA, &kResA, &kTgtA, false, false, 0, 0},
        BoardCase{88, 1, 0, kPlain, 0, &kDqA, &kDqsA, &kResC, &kTgtC, true, false, 0, 0},
        BoardCase{115, 7, 0x100, kPlain, 2, &kDqA, &kDqsA, &kResC, &kTgtC, true, false, kPegB, 1},
        BoardCase{116, 7, 0x100, kPlain, 2, &kDqA, &kDqsA, &kResC, &kTgtC, true, false, kPegB, 1}),
    BoardName);
#undef NONE

// The three boards stand for the three outcomes at offset 108: kPegA, kPegB and zero. Each runs
// the step twice on the same table, so the second run meets values that the test has planted.
TEST(BoardPegValues, Offset120FollowsOption179AndBit0Of116IsClearedForEveryBoard) {
  for (uint16_t board : {uint16_t{66}, uint16_t{115}, uint16_t{86}}) {
    MemoryRig rig;
    rig.WithBoard(board);
    ASSERT_NO_FATAL_FAILURE(rig.Run());
    // Bit 0 of the word at 116 is cleared; set it as a default would and run again.
    void* peg = nullptr;
    ASSERT_EQ(GetPolicyBlock(rig.table, 1, &peg), EFI_SUCCESS);
    static_cast<uint8_t*>(peg)[116] = 0x0F;
    Options options;
    // 9 differs from the built-in 1, so a 9 at offset 120 can only have come from this option.
    // Board 86 has to give 0 in spite of it.
    options.Set(179, 9);
    const MemoryOptionSet set = {options.setup.data(), 0, options.message_mask};
    MemoryConfigStepWithOptions(rig.table, &set);
    // 0x0F without bit 0 is 0x0E. The read covers all 4 bytes, so a stray change higher in the
    // word would fail too.
    EXPECT_EQ(rig.Field(1, 116), 0x0Eu) << "board " << board << ": only bit 0 is cleared";
    EXPECT_EQ(rig.Field(1, 120, 1), board == 86 ? 0u : 9u) << "board " << board;
  }
}

// With no WithBoard call there is no PlatformInfo record at all, which differs from an unknown id:
// here the defaults at block 1 survive, while an unknown id turns them to 0.
TEST(BoardSelection, WithoutPlatformInfoNothingOfTheBoardIsWritten) {
  MemoryRig rig;
  rig.Run();
  EXPECT_EQ(rig.Field(0, 6), 0u) << "SpdAddresses keep their zero default";
  EXPECT_EQ(rig.Field(1, 108), 0x01050016u) << "the PegBlock default stays";
  EXPECT_EQ(rig.Field(1, 120, 1), 1u);
  // The expected buffer is the 6 resistor bytes of set A followed by its 10 target bytes, the same
  // content that unlisted boards keep.
  EXPECT_EQ(rig.Buffer(236, 16), [] {
    Bytes b = kResA;
    b.insert(b.end(), kTgtA.begin(), kTgtA.end());
    return b;
  }());
}

}  // namespace
