// The sideband accessors as the window sees them: single accesses of the
// stated width, one read-back of 0xC7:0x3418 after each write, misaligned
// requests refused before any access.
#include "pch/Sideband.h"
#include "sim/machine/devices/Sideband.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Window base 0xFD000000 with port 0xC7 in bits 16-23 and offset 0x3418 in the low 16 bits. The
// write tests compare the last trace entry with it.
constexpr uint64_t kReadBack = 0xFDC73418;

// Runs the accessors against a machine whose sideband window is open from the start, so no stage
// code has to place it first. Registers are seeded and inspected through the window model's Set
// and Get, which leave no trace entries, so the trace holds only what the accessors did.
class Sideband : public ::testing::Test {
 protected:
  // The tests count trace entries without clearing the trace first, so set-up added here must not
  // touch the machine through traced accesses.
  Sideband() {
    sim::MachineConfig config;
    config.pch.sideband_window_open = true;
    p = MakePlatform(config);
    window = p->machine.FindAs<sim::SidebandWindow>("sideband");
  }
  const std::vector<sim::Access>& Trace() { return p->machine.Trace().Entries(); }
  std::unique_ptr<sim::host::HostPlatform> p;
  // Not owned here: it points at a device of the machine held by p, so it must not be used after p
  // is replaced or destroyed.
  sim::SidebandWindow* window = nullptr;
};

// The port lands in bits 16-23 and the offset in bits 0-15: 0xFD000000 + (0xEF << 16) + 0x2234 =
// 0xFDEF2234. The largest port and offset end at 0xFDFFFFFF, so the window spans 16 MB.
TEST_F(Sideband, AddressIsTheWindowPortAndOffset) {
  EXPECT_EQ(SidebandAddress(0xEF, 0x2234), 0xFDEF2234u);
  EXPECT_EQ(SidebandAddress(0x00, 0x0000), 0xFD000000u);
  EXPECT_EQ(SidebandAddress(0xFF, 0xFFFF), 0xFDFFFFFFu);
}

TEST_F(Sideband, Read32IsOneAccessOfTheRegister) {
  window->Set(0xC6, 0x000C, 4, 0x12345678);
  UINT32 value = 0;
  EXPECT_EQ(SidebandRead32(0xC6, 0x000C, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  ASSERT_EQ(Trace().size(), 1u);
  EXPECT_EQ(Trace()[0].op, Op::Read);
  EXPECT_EQ(Trace()[0].width, 4);
  EXPECT_EQ(Trace()[0].address, 0xFDC6000Cu);
}

struct WriteCase {
  const char* name;
  uint16_t offset;
  uint8_t width;
  uint32_t value;
  uint32_t expected_register;  // 32 bits at offset & ~3 afterwards, from 0xAABBCCDD
};

// Takes the open window from the fixture and the case from the parameter interface; each case
// starts on a machine of its own.
class SidebandWrites : public Sideband, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SidebandWrites, WriteTheLowBytesOnceThenReadBackExactlyOnce) {
  const WriteCase& c = GetParam();
  // Seeds the whole dword around the target, so that a write touching neighbouring bytes would
  // show up in the final comparison.
  window->Set(0xC4, c.offset & ~3, 4, 0xAABBCCDD);
  EXPECT_EQ(SidebandWrite(0xC4, c.offset, c.width, c.value), EFI_SUCCESS);
  ASSERT_EQ(Trace().size(), 2u);
  EXPECT_EQ(Trace()[0].op, Op::Write);
  EXPECT_EQ(Trace()[0].width, c.width);
  EXPECT_EQ(Trace()[0].address, 0xFDC40000u | c.offset);
  EXPECT_EQ(Trace()[1].op, Op::Read);
  EXPECT_EQ(Trace()[1].width, 4);
  EXPECT_EQ(Trace()[1].address, kReadBack);
  EXPECT_EQ(window->Get(0xC4, c.offset & ~3), c.expected_register);
}

// Values wider than the access show that the excess bits are dropped: 0x1FF written as a byte
// stores 0xFF and gives 0xAABBCCFF. The word at 0x2772 replaces only the upper half, giving
// 0x5678CCDD.
INSTANTIATE_TEST_SUITE_P(
    Widths, SidebandWrites,
    ::testing::Values(WriteCase{"dword", 0x31FC, 4, 0x00020000, 0x00020000},
                      WriteCase{"word_low", 0x2770, 2, 0x12340010, 0xAABB0010},
                      WriteCase{"word_high", 0x2772, 2, 0x5678, 0x5678CCDD},
                      WriteCase{"byte_0", 0x0100, 1, 0x1FF, 0xAABBCCFF},
                      WriteCase{"byte_odd", 0x0103, 1, 0x11, 0x11BBCCDD}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  uint16_t offset;
  uint8_t width;
};

class SidebandRefusedWrites : public Sideband, public ::testing::WithParamInterface<RefusedCase> {};

// An empty trace means that the read-back is skipped as well as the write; a refused request must
// return before either.
TEST_P(SidebandRefusedWrites, ReturnInvalidParameterWithNoAccessAtAll) {
  EXPECT_EQ(SidebandWrite(0xC4, GetParam().offset, GetParam().width, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Trace().empty());
}

// The odd widths sit at offset 0, which is aligned for every width, so only the width itself can
// be the reason for refusal.
INSTANTIATE_TEST_SUITE_P(Misaligned, SidebandRefusedWrites,
                         ::testing::Values(RefusedCase{"word_at_1", 0x0001, 2}, RefusedCase{"word_at_3", 0x0003, 2},
                                           RefusedCase{"dword_at_2", 0x0002, 4},
                                           RefusedCase{"dword_at_1", 0x0001, 4},
                                           // Widths the window has no access for.
                                           RefusedCase{"width_3", 0x0000, 3}, RefusedCase{"width_0", 0x0000, 0},
                                           RefusedCase{"width_8", 0x0000, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sideband, Read32RefusesAMisalignedOffsetOrANullOutWithoutReading) {
  UINT32 value = 0x5A5A5A5A;
  // 0x3416 is even but not a multiple of 4, so a check of bit 0 alone would let it through.
  for (uint16_t offset : {0x0001, 0x0002, 0x0003, 0x3416}) {
    EXPECT_EQ(SidebandRead32(0xEF, offset, &value), EFI_INVALID_PARAMETER) << offset;
  }
  EXPECT_EQ(value, 0x5A5A5A5Au);
  // The offset is aligned here, so the null pointer alone must cause the refusal.
  EXPECT_EQ(SidebandRead32(0xEF, 0x2234, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Trace().empty());
}

// The mask is applied before the new bits: 0x0000FF01 & 0xFFFFFEFF = 0x0000FE01, then | 0x00010000
// = 0x0001FE01. The trace must show the read, the write and the read-back in that order.
TEST_F(Sideband, AndThenOrReadsWritesTheCombinationAndReadsBack) {
  window->Set(0xBA, 0x41C, 4, 0x0000FF01);
  EXPECT_EQ(SidebandAndThenOr32(0xBA, 0x41C, 0xFFFFFEFF, 0x00010000), EFI_SUCCESS);
  EXPECT_EQ(window->Get(0xBA, 0x41C), 0x0001FE01u);
  ASSERT_EQ(Trace().size(), 3u);
  EXPECT_EQ(Trace()[0].op, Op::Read);
  EXPECT_EQ(Trace()[1].op, Op::Write);
  EXPECT_EQ(Trace()[1].width, 4);
  EXPECT_EQ(Trace()[1].value, 0x0001FE01u);
  EXPECT_EQ(Trace()[2].address, kReadBack);
}

// 0x41E is 2 past a dword boundary. The check has to come before the initial read, not just before
// the write.
TEST_F(Sideband, AndThenOrWithAMisalignedOffsetMakesNoAccess) {
  EXPECT_EQ(SidebandAndThenOr32(0xBA, 0x41E, 0, 0x100), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Trace().empty());
}

}  // namespace
