// The PCH policy record as a whole: its size, the header and general fields
// after each step, interrupt routing per series, the last byte written.
#include "policy/PchConfigSupport.h"

namespace {

using namespace pch_config_test;
using testing_support::Calls;

// One row of the table below: where a field lies in the record, how many bytes it spans (1, 2 or
// 4), and its expected value after the build step and again after completion.
struct Field {
  uint32_t offset;
  unsigned width;
  uint32_t defaults;
  uint32_t final;
};

// Any width other than 1 or 2 is read as 32 bits, so a mistyped width in the table reads too many
// bytes instead of failing. Narrow reads widen to uint32_t, so a single comparison works for every
// row.
uint32_t Read(const Record& r, const Field& f) {
  return f.width == 1 ? r.U8(f.offset) : f.width == 2 ? r.U16(f.offset) : r.U32(f.offset);
}

// The header and general fields, the same on every series and board.
const Field kGeneralFields[] = {
    {0x000, 1, 0x12, 0x12},
    {0x001, 1, 0, 0},
    {0x002, 2, 0x1800, 0x1800},
    {0x008, 4, 0x72708086, 0x72708086},
    {0x00C, 4, 0, 0x00000001},
    {0xA98, 4, 0x01000000, 0x011FF001},
    {0xA9C, 1, 2, 2},
    {0xAA0, 4, 0x00000001, 0x00000001},
    {0xAA4, 4, 0xFED00000, 0xFED00000},
    {0xAA8, 4, 0x00004206, 0x00004206},
    {0xAAC, 4, 0x00000002, 0x00000002},
    {0xAB0, 4, 0, 0},
    {0xAB4, 4, 0, 0},
    {0xAB8, 2, 600, 600},
    {0xAC4, 4, 0x00000001, 0x00000009},
    {0xAC8, 2, 0xEFA0, 0xEFA0},
    {0xACB, 1, 4, 4},
    {0xACC, 1, 0xA0, 0xA2},
    {0xACD, 1, 0xA2, 0xA0},
    {0xACE, 1, 0xA4, 0xA2},
    {0xACF, 1, 0xA6, 0xA0},
    {0xB4C, 4, 0x00000007, 0x00000007},
    {0xB50, 4, 0x00000005, 0x00000005},
    {0xB54, 4, 0xC0000000, 0xC0000000},
    {0xB5C, 4, 0x00000002, 0x00000002},
    {0xB60, 4, 0x00400000, 0x00403939},
    {0xB64, 4, 0, 0},
    {0xB68, 4, 3, 3},
    {0xB6C, 4, 3, 3},
    {0xB78, 4, 0x00000017, 0x00000017},
    {0xB7C, 4, 0x00000042, 0x00000042},
    {0xB80, 4, 0, 0},
    {0xB84, 4, 2, 2},
    {0xB88, 4, 4, 4},
    {0xB8C, 4, 3, 3},
    {0xB90, 4, 3, 3},
    {0xB94, 4, 0x00000904, 0x00000905},
    {0xB99, 1, 0xFF, 0xFF},
    {0xBB8, 4, 0x00000001, 0x00000001},
    {0xBBC, 4, 0, 0},
    {0xBC0, 4, 0, 0},
    {0xBC8, 1, 2, 0}, {0xBC9, 1, 2, 0}, {0xBCA, 1, 2, 0}, {0xBCB, 1, 2, 0}, {0xBCC, 1, 2, 0}, {0xBCD, 1, 2, 0},
    {0xBCE, 1, 2, 0}, {0xBCF, 1, 2, 0}, {0xBD0, 1, 2, 0}, {0xBD1, 1, 2, 0}, {0xBD2, 1, 2, 0},
    {0xBD3, 1, 1, 0},
    {0xBD4, 1, 0, 0}, {0xBD5, 1, 0, 0}, {0xBD6, 1, 0, 1}, {0xBD7, 1, 0, 1}, {0xBD8, 1, 0, 0}, {0xBD9, 1, 0, 0},
    {0xBDA, 1, 0, 1},
    {0xBDB, 1, 0, 0},
    {0xBDC, 1, 0, 1}, {0xBDD, 1, 0, 1}, {0xBDE, 1, 0, 1},
    {0xBE0, 4, 0x00000002, 0x00000002},
    {0xCF4, 1, 11, 11}, {0xCF5, 1, 10, 10}, {0xCF6, 1, 11, 11}, {0xCF7, 1, 11, 11},
    {0xCF8, 1, 11, 11}, {0xCF9, 1, 11, 11}, {0xCFA, 1, 11, 11}, {0xCFB, 1, 11, 11},
    {0xCFC, 1, 14, 14}, {0xCFD, 1, 9, 9}, {0xCFE, 1, 9, 9},
    {0xD00, 4, 0, 0},
    {0xD04, 4, 0, 0x00100000},
    {0xD08, 4, 0, 0x00100000},
    {0xD0C, 4, 0x00000001, 0x00000001},
    {0xD10, 4, 0x00000001, 0x00000001},
    {0xD14, 4, 0x00800001, 0x0080000D},
    {0xD1C, 4, 0x00000001, 0x00000001},
    {0xD50, 4, 0x00000002, 0x00000002},
    {0xD54, 4, 0x00000001, 0x00000001},
    {0xD58, 4, 0x0000000F, 0},
    {0xD5C, 4, 0x035ADEEE, 0},
    {0xD60, 1, 0xAA, 0}, {0xD61, 1, 0xA9, 0}, {0xD62, 1, 0xBB, 0}, {0xD63, 1, 0xBB, 0},
    {0xD64, 1, 0xBB, 0}, {0xD65, 1, 0xBB, 0}, {0xD66, 1, 0xCC, 0}, {0xD67, 1, 0xCC, 0},
};

struct SeriesCase {
  PchPart pch;
  Board board;
  // Expected count byte at 0xBF0, which depends on the series alone: 49 for kLp, 47 for the
  // others.
  uint8_t interrupt_entries;
};

class PchConfigRecord : public testing::TestWithParam<SeriesCase> {};

// One run yields two snapshots, the record as built and the record as completed, and each row is
// checked against both. The row at 0xB60, for example, must read 0x00400000 in the first and
// 0x00403939 in the second. Rows with equal columns prove that completion leaves the field alone.
TEST_P(PchConfigRecord, GeneralFieldsTakeTheirDefaultsThenTheirBuiltInValues) {
  PchSetup setup;
  setup.machine = Machine(GetParam().pch);
  setup.board = GetParam().board;
  const PchRun run = BuildAndComplete(setup);
  // A fatal check, because after a failed build every row would fail and hide the real cause.
  ASSERT_EQ(run.build_status, EFI_SUCCESS);
  for (const Field& f : kGeneralFields) {
    // Every row goes through the same two expectations, so the hex offset is what tells a reader
    // which row failed.
    SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << f.offset);
    EXPECT_EQ(Read(run.defaults, f), f.defaults);
    EXPECT_EQ(Read(run.record, f), f.final);
  }
}

// The size is checked twice, in the allocation log and in the bytes read back. The last non-zero
// byte at 0x1409 lies inside the final 20-byte span: 0x13F8 + 17 holds the 2 that follows the 10.
// The 30 bytes from 0x140A to the end of the record must therefore be zero in both snapshots.
TEST_P(PchConfigRecord, IsExactly5160BytesAndEndsWithTheControllerPairs) {
  PchSetup setup;
  setup.machine = Machine(GetParam().pch);
  setup.board = GetParam().board;
  const PchRun run = BuildAndComplete(setup);
  const auto allocations = Calls(run.platform->foundation, "AllocatePool");
  // Searching backwards from position 0 makes this a prefix test, so a detail such as "15160
  // bytes" would not match. One matching allocation is enough, as the platform may log others.
  EXPECT_TRUE(std::any_of(allocations.begin(), allocations.end(),
                          [](const sim::CallRecord& c) { return c.detail.rfind("5160 bytes", 0) == 0; }));
  ASSERT_EQ(run.record.bytes.size(), 5160u);
  EXPECT_EQ(run.defaults.LastNonZero(), 0x1409);
  EXPECT_EQ(run.record.LastNonZero(), 0x1409);
  EXPECT_EQ(run.record.Span(0x13F8, 20),
            (std::vector<uint8_t>{6, 2, 0, 0, 4, 2, 0, 0, 8, 2, 0, 0, 2, 2, 0, 0, 10, 2, 0, 0}));
}

// The count sits at 0xBF0 and the four-byte entries start at 0xBF4. The 64 slots end at 0xBF4 +
// 256 = 0xCF4, where the general fields resume, so an entry too many would run into them.
TEST_P(PchConfigRecord, InterruptRoutingHas47EntriesAndTwoMoreOnLp) {
  PchSetup setup;
  setup.machine = Machine(GetParam().pch);
  setup.board = GetParam().board;
  const PchRun run = BuildAndComplete(setup);
  const uint8_t count = GetParam().interrupt_entries;
  EXPECT_EQ(run.defaults.U8(0xBF0), count);
  EXPECT_EQ(run.record.U8(0xBF0), count);
  // Entry i as its four raw bytes; entry 31, for example, is read at 0xBF4 + 124 = 0xC70.
  auto entry = [&](unsigned i) { return run.record.Span(0xBF4 + 4 * i, 4); };
  using Bytes = std::vector<uint8_t>;
  // The entries are sampled rather than listed in full. An entry inserted or dropped early shifts
  // all later ones, so the samples up to 46 also guard the order of those between them.
  EXPECT_EQ(entry(0), (Bytes{31, 3, 1, 16}));
  EXPECT_EQ(entry(3), (Bytes{31, 7, 1, 16}));
  EXPECT_EQ(entry(5), (Bytes{30, 1, 2, 21}));
  EXPECT_EQ(entry(10), (Bytes{30, 6, 4, 23}));
  EXPECT_EQ(entry(18), (Bytes{29, 7, 4, 19}));
  EXPECT_EQ(entry(23), (Bytes{28, 4, 1, 16}));
  EXPECT_EQ(entry(30), (Bytes{27, 3, 4, 19}));
  EXPECT_EQ(entry(31), (Bytes{25, 0, 1, 32}));
  EXPECT_EQ(entry(32), (Bytes{23, 0, 1, 16}));
  EXPECT_EQ(entry(37), (Bytes{22, 4, 1, 16}));
  EXPECT_EQ(entry(41), (Bytes{21, 3, 4, 19}));
  EXPECT_EQ(entry(45), (Bytes{20, 3, 1, 16}));
  EXPECT_EQ(entry(46), (Bytes{19, 0, 1, 20}));
  // The two extra entries carry on from entry 31, {25, 0, 1, 32}: the last three bytes each rise
  // by one per entry, but they are appended at the end and not placed beside it.
  if (count == 49) {
    EXPECT_EQ(entry(47), (Bytes{25, 1, 2, 33}));
    EXPECT_EQ(entry(48), (Bytes{25, 2, 3, 34}));
  } else {
    // With 47 entries these two slots, eight bytes from 0xCB0, must stay zero.
    EXPECT_EQ(run.record.Span(0xBF4 + 4 * 47, 8), Bytes(8, 0));
  }
  // Room for 64 entries, the rest untouched.
  EXPECT_EQ(run.record.Span(0xBF4 + 4 * count, 4 * (64 - count)), Bytes(4 * (64 - count), 0));
}

INSTANTIATE_TEST_SUITE_P(Series, PchConfigRecord,
                         testing::Values(SeriesCase{kH, kTesselX0, 47}, SeriesCase{kLp, kAmberQuarry, 49},
                                         SeriesCase{kOther, kFallback, 47}, SeriesCase{kH, kFallback, 47},
                                         SeriesCase{kLp, kFallback, 49}),
                         [](const testing::TestParamInfo<SeriesCase>& info) {
                           // kH and kLp each appear with two boards, so the series name alone
                           // would give duplicate test names, which GoogleTest rejects.
                           return std::string(info.param.pch.name) + "_" + info.param.board.name;
                         });

TEST(PchConfigRecord, AllocationFailureStoresNothing) {
  PchSetup setup;
  // Ordinals count from one, so this fails the very first pool allocation.
  setup.foundation.fail_allocation_at = 1;
  auto p = testing_support::MakePlatform(setup.machine, setup.foundation);
  // A recognisable non-null value, so that storing either a null or a real pointer on the failure
  // path would show.
  void* record = reinterpret_cast<void*>(uintptr_t(0x1234));
  EXPECT_EQ(BuildPchConfig(&record), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(record, reinterpret_cast<void*>(uintptr_t(0x1234)));
}

TEST(PchConfigRecord, NullArgumentsAreRejectedWithoutAnyAccess) {
  auto p = testing_support::MakePlatform();
  p->foundation.InstallVariablePpi();
  // The baseline is taken after the setup, so that only accesses and service calls made by the two
  // rejected calls count. The trace is emptied, while for the log its current length is
  // remembered.
  p->machine.Trace().Clear();
  const size_t calls = p->foundation.Log().size();
  EXPECT_EQ(BuildPchConfig(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CompletePchConfig(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->machine.Trace().Total(), 0u);
  EXPECT_EQ(p->foundation.Log().size(), calls);
}

}  // namespace
