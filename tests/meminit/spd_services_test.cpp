// ReadSpd through the call table's slot, and the SPD range reader behind
// it: DDR4 page selection, the range tables, the profile-header cut, and
// refused ranges, as the SMBus and the caller's buffer show them.
#include "meminit/SmbusServiceSupport.h"
#include "meminit/SpdServices.h"

namespace {

using namespace meminit_support;
using sim::SpdDeviceConfig;
using sim::SpdType;

// Values for SPD byte 2, which ReadSpd reads before any range to choose one of its three tables. A
// byte that is neither kDdr4 nor kLpddr3, such as 0xF1, leads to the DDR3 table.
constexpr uint8_t kDdr3 = 0x0B, kDdr4 = 0x0C, kLpddr3 = 0x0F;

// Byte n holds n's low byte XOR 0x80 on page 1 (n >= 256), except the type byte 2 and the given ones.
SpdDeviceConfig Module(uint8_t slave, SpdType type, uint8_t type_byte, std::map<uint16_t, uint8_t> set = {}) {
  SpdDeviceConfig d;
  d.address = slave;
  d.type = type;
  d.bytes.resize(sim::SpdCapacity(type));
  // The XOR makes the two pages differ at the same command byte: offset 44 holds 0x2C and offset
  // 300 holds 0xAC, so a read from the wrong page shows up as a wrong value.
  for (size_t i = 0; i < d.bytes.size(); ++i) d.bytes[i] = static_cast<uint8_t>(i ^ (i >= 256 ? 0x80 : 0));
  d.bytes[2] = type_byte;
  // Applied last, so an entry for offset 2 would replace type_byte. Offsets must lie below the
  // capacity of the type, because the index is not checked.
  for (const auto& [offset, value] : set) d.bytes[offset] = value;
  return d;
}
// The expected value of an unmodified byte. It repeats the formula in Module, so the two must
// change together, and it knows nothing of the type byte or of the values given in set.
uint8_t Pattern(unsigned offset) { return static_cast<uint8_t>(offset ^ (offset >= 256 ? 0x80 : 0)); }

// Both ends are inclusive, and bit n of passes puts the range in pass n: 0x01 is pass 0, 0x02 is
// pass 1, 0x03 is both. A last below first is allowed here, to build reversed and empty ranges.
struct Range {
  uint16_t first, last;
  uint8_t passes;
};

// Boots a machine with the given modules, runs ReadSpd on tables placed in its memory, then
// compares the bus traffic with the caller's buffer. StartWith must come first. The read helpers
// clear the trace but not the buffer, so bytes from an earlier call in the same test stay there.
class SpdTest : public SmbusServiceTest {
 protected:
  struct Table {
    uint32_t address = 0;
    uint32_t size = 0;
  };
  // size_override changes just the size reported to ReadSpd; the entries are still written in
  // full. A test can thus claim 28 bytes of a 32-byte table and have real data behind the cut. An
  // empty list gives address 0.
  Table MakeTable(const std::vector<Range>& ranges, uint32_t size_override = ~0u) {
    std::vector<uint8_t> bytes;
    for (const Range& r : ranges) {
      // Bytes 5-7 of an entry are not the reader's business.
      const uint8_t entry[8] = {uint8_t(r.first), uint8_t(r.first >> 8), uint8_t(r.last), uint8_t(r.last >> 8),
                                r.passes, 0xCC, 0xCC, 0xCC};
      // Offsets are stored low byte first: {384, 510, 2} becomes 80 01 FE 01 02 CC CC CC.
      bytes.insert(bytes.end(), entry, entry + 8);
    }
    Table t;
    t.size = size_override == ~0u ? static_cast<uint32_t>(bytes.size()) : size_override;
    if (!bytes.empty()) {
      t.address = Scratch(static_cast<uint32_t>(bytes.size()));
      p->memory.Write(t.address, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return t;
  }
  // ReadSpd with one table for the module's type; the other two hold one range that must never be read.
  uint32_t Read(uint32_t pass, uint8_t slave, uint8_t type_byte, const Table& table) {
    // The decoy belongs to every pass, so choosing the wrong table puts offsets 500 to 505 on the
    // bus, where OffsetsRead finds them.
    const Table decoy = MakeTable({{500, 505, 0xFF}});
    // type_byte decides here just which argument gets the real table; ReadSpd itself goes by the
    // module's byte 2. Tests with an unknown or absent module therefore pass kDdr3.
    const Table& ddr3 = type_byte == kDdr4 || type_byte == kLpddr3 ? decoy : table;
    const Table& ddr4 = type_byte == kDdr4 ? table : decoy;
    const Table& lpddr3 = type_byte == kLpddr3 ? table : decoy;
    return ReadWith(pass, slave, ddr3, ddr4, lpddr3);
  }
  uint32_t ReadWith(uint32_t pass, uint8_t slave, const Table& ddr3, const Table& ddr4, const Table& lpddr3) {
    // Without this, Transactions and OffsetsRead would also report the traffic of earlier calls.
    p->machine.Trace().Clear();
    // A BOOLEAN: only AL carries it.
    return static_cast<uint8_t>(Call(kReadSpd, {pass, slave, buffer, ddr3.address, ddr3.size, ddr4.address,
                                                ddr4.size, lpddr3.address, lpddr3.size}));
  }
  void StartWith(const std::vector<SpdDeviceConfig>& devices, const sim::SmbusHostConfig& host = {}) {
    SmbusServiceTest::StartWith(devices, host);
    // 0xEE marks bytes that ReadSpd did not write. Pattern also gives 0xEE at offsets 238 and 366,
    // so those two cannot show whether they were written.
    buffer = Scratch(512, 0xEE);
  }
  std::vector<uint8_t> Buffer() {
    std::vector<uint8_t> out(512);
    p->memory.Read(buffer, out.data(), 512);
    return out;
  }
  // SPD offsets read from slave, in order, with the page the selects on the bus chose.
  std::vector<unsigned> OffsetsRead(uint8_t slave) {
    std::vector<unsigned> out;
    // Starting from page 0 fits ReadSpd, which selects page 0 before its first read.
    unsigned page = 0;
    for (const Sent& s : Transactions()) {
      if (s.slave == 0x6C) page = 0;
      if (s.slave == 0x6E) page = 1;
      // Reads go out with bit 0 of the address set, 0xA0 as 0xA1. Command 44 after a 0x6E select
      // counts as 256 + 44 = 300. Attempts that fail are listed too.
      if (s.slave == (slave | 1)) out.push_back(page << 8 | s.command);
    }
    return out;
  }
  // Both ends are included, like those of a Range; first above last gives an empty list.
  static std::vector<unsigned> Span(unsigned first, unsigned last) {
    std::vector<unsigned> out;
    for (unsigned i = first; i <= last; ++i) out.push_back(i);
    return out;
  }
  static std::vector<unsigned> Join(std::vector<std::vector<unsigned>> parts) {
    std::vector<unsigned> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }

  // An address in the simulated machine's memory, not a host pointer; zero until StartWith has
  // run.
  uint32_t buffer = 0;
};

// ---- Page selection. ----

struct TypeCase {
  const char* name;
  SpdType type;
  uint8_t type_byte;
};

class FirstAccessTest : public SpdTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(FirstAccessTest, EveryCallSelectsPageZeroFirstWhateverTheModule) {
  StartWith({Module(0xA0, GetParam().type, GetParam().type_byte)});
  const Table table = MakeTable({{0, 3, 1}});
  // The second call shows that the page is not carried over from one call to the next: page 0 is
  // selected again although it was the last one chosen.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(Read(0, 0xA0, GetParam().type_byte, table), 1u);
    const auto sent = Transactions();
    ASSERT_EQ(sent.size(), 6u) << "page select, type byte, bytes 0-3";
    EXPECT_EQ(sent[0], (Sent{0x6C, 0x00}));
    EXPECT_EQ(sent[1], (Sent{0xA1, 0x02}));
    // Offset 2 appears twice, once for the type and once as part of the range; the first answer is
    // not reused.
    EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(0, 3)}));
  }
  const auto bytes = Buffer();
  EXPECT_EQ(bytes[2], GetParam().type_byte);
  EXPECT_EQ(bytes[3], 0x03);
  EXPECT_EQ(bytes[4], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Types, FirstAccessTest,
                         ::testing::Values(TypeCase{"Ddr4", SpdType::Ddr4, kDdr4},
                                           // Nobody acknowledges 0x6C on these segments; the read goes on.
                                           TypeCase{"Ddr3", SpdType::Ddr3, kDdr3},
                                           TypeCase{"Lpddr3", SpdType::Lpddr3, kLpddr3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpdTest, CrossingFromByte255To256SelectsPageOneInBetween) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  EXPECT_EQ(Read(0, 0xA0, kDdr4, MakeTable({{254, 257, 1}})), 1u);
  const auto sent = Transactions();
  // The command carries the low eight bits of the offset, so 256 and 257 go out as 0 and 1 and
  // depend on the 0x6E select before them.
  const std::vector<Sent> expected = {{0x6C, 0}, {0xA1, 2}, {0xA1, 254}, {0xA1, 255}, {0x6E, 0}, {0xA1, 0}, {0xA1, 1}};
  EXPECT_EQ(sent, expected);
  const auto bytes = Buffer();
  for (unsigned offset : {254u, 255u, 256u, 257u}) EXPECT_EQ(bytes[offset], Pattern(offset)) << offset;
  EXPECT_EQ(bytes[258], 0xEE);
}

TEST_F(SpdTest, ThePageIsRememberedAcrossRangesOfOneCall) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  EXPECT_EQ(Read(0, 0xA0, kDdr4, MakeTable({{300, 301, 1}, {310, 311, 1}, {10, 10, 1}})), 1u);
  // Offsets 300 and 310 go out as 44 and 54 under a single 0x6E select; going back to offset 10
  // needs a new 0x6C.
  const std::vector<Sent> expected = {{0x6C, 0}, {0xA1, 2}, {0x6E, 0}, {0xA1, 44}, {0xA1, 45},
                                      {0xA1, 54}, {0xA1, 55}, {0x6C, 0}, {0xA1, 10}};
  EXPECT_EQ(Transactions(), expected);
}

TEST_F(SpdTest, Byte336IsReadTwiceAndTheSecondAnswerKept) {
  SpdDeviceConfig module = Module(0xA0, SpdType::Ddr4, kDdr4);
  // The first read of 336 answers with the pattern, 0xD0, and the second with 0x99, so the buffer
  // tells which answer was kept.
  module.later_reads = {{336, 0x99}};
  StartWith({module});
  EXPECT_EQ(Read(0, 0xA0, kDdr4, MakeTable({{335, 337, 1}})), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, {335, 336, 336, 337}}));
  EXPECT_EQ(Spd(0xA0)->ReadsOf(336), 2u);
  const auto bytes = Buffer();
  EXPECT_EQ(bytes[335], Pattern(335));
  EXPECT_EQ(bytes[336], 0x99);
  EXPECT_EQ(bytes[337], Pattern(337));
}

// ---- Range tables. ----

TEST_F(SpdTest, TheTypeByteChoosesTheTableAndEveryOtherTypeTakesTheDdr3One) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4), Module(0xA2, SpdType::Lpddr3, kLpddr3),
             Module(0xA4, SpdType::Ddr3, 0xF1), Module(0xA6, SpdType::Ddr3, kDdr3)});
  const Table ddr3 = MakeTable({{10, 11, 1}});
  const Table ddr4 = MakeTable({{20, 21, 1}});
  const Table lpddr3 = MakeTable({{30, 31, 1}});
  // The three tables name different offsets, so the offsets seen on the bus identify the table
  // used. Each list begins with the type byte.
  struct {
    uint8_t slave;
    std::vector<unsigned> offsets;
  } cases[] = {{0xA0, {2, 20, 21}}, {0xA2, {2, 30, 31}}, {0xA4, {2, 10, 11}}, {0xA6, {2, 10, 11}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ReadWith(0, c.slave, ddr3, ddr4, lpddr3), 1u);
    EXPECT_EQ(OffsetsRead(c.slave), c.offsets) << std::hex << int(c.slave);
  }
}

TEST_F(SpdTest, OnlyRangesOfThePassAreReadAndATableHoldsSizeOverEightEntries) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  // The fourth entry belongs to pass 0, so when the pass 0 reads below leave out 40 and 41, the
  // reported size is the reason and not the pass.
  const std::vector<Range> ranges = {{10, 11, 0x01}, {20, 21, 0x02}, {30, 31, 0x03}, {40, 41, 0x01}};
  EXPECT_EQ(Read(1, 0xA0, kDdr4, MakeTable(ranges)), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(20, 21), Span(30, 31)}));
  // 28 bytes: three whole entries, the partial fourth ignored.
  EXPECT_EQ(Read(0, 0xA0, kDdr4, MakeTable(ranges, 28)), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(10, 11), Span(30, 31)}));
  // 12 bytes: one entry.
  EXPECT_EQ(Read(0, 0xA0, kDdr4, MakeTable(ranges, 12)), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(10, 11)}));
  // 7 bytes: none; the type byte is still read.
  EXPECT_EQ(Read(0, 0xA0, kDdr4, MakeTable(ranges, 7)), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), (std::vector<unsigned>{2}));
}

// ---- The profile-header check of pass 0. ----

struct HeaderCase {
  const char* name;
  SpdType type;
  uint8_t type_byte;
  uint16_t header;    // where the first range starts
  uint8_t version;    // at header + 3
  bool cut;
};

// A cut reads the whole first range, zeroes its first four bytes in the buffer and skips the
// remaining ranges, yet the call still returns 1. The check depends on the type byte, the start of
// the range and the version byte.
class ProfileHeaderTest : public SpdTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ProfileHeaderTest, AMissingHeaderIsClearedAndEndsTheWalk) {
  const HeaderCase& c = GetParam();
  StartWith({Module(0xA0, c.type, c.type_byte, {{uint16_t(c.header + 3), c.version}})});
  const uint16_t last = static_cast<uint16_t>(c.header + 7);
  const Table table = MakeTable({{c.header, last, 1}, {100, 101, 1}});
  EXPECT_EQ(Read(0, 0xA0, c.type_byte, table), 1u);
  const auto bytes = Buffer();
  if (c.cut) {
    EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(c.header, last)})) << "the next range is not read";
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(bytes[c.header + i], 0) << "header byte " << i;
    for (unsigned i = 4; i < 8; ++i) EXPECT_EQ(bytes[c.header + i], Pattern(c.header + i)) << "kept " << i;
    EXPECT_EQ(bytes[100], 0xEE);
  } else {
    EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(c.header, last), Span(100, 101)}));
    EXPECT_EQ(bytes[c.header + 3], c.version);
    EXPECT_EQ(bytes[100], Pattern(100));
  }

  // Pass 1 never checks.
  StartWith({Module(0xA0, c.type, c.type_byte, {{uint16_t(c.header + 3), c.version}})});
  EXPECT_EQ(Read(1, 0xA0, c.type_byte, MakeTable({{c.header, last, 2}, {100, 101, 2}})), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(c.header, last), Span(100, 101)}));
  EXPECT_EQ(Buffer()[c.header + 3], c.version);
}

// The accepted version depends on the type: 0x12 passes for DDR3 but is cut for DDR4. A range
// starting at 380 or 170 is not checked, even with a version byte of zero.
INSTANTIATE_TEST_SUITE_P(
    Types, ProfileHeaderTest,
    ::testing::Values(HeaderCase{"Ddr4Profile", SpdType::Ddr4, kDdr4, 384, 0x20, false},
                      HeaderCase{"Ddr4Version12", SpdType::Ddr4, kDdr4, 384, 0x12, true},
                      HeaderCase{"Ddr4RangeNotAtTheHeader", SpdType::Ddr4, kDdr4, 380, 0x00, false},
                      HeaderCase{"Ddr3Version12", SpdType::Ddr3, kDdr3, 176, 0x12, false},
                      HeaderCase{"Ddr3Version13", SpdType::Ddr3, kDdr3, 176, 0x13, false},
                      HeaderCase{"Ddr3Version11", SpdType::Ddr3, kDdr3, 176, 0x11, true},
                      HeaderCase{"Ddr3RangeNotAtTheHeader", SpdType::Ddr3, kDdr3, 170, 0x00, false},
                      HeaderCase{"Lpddr3NeverChecks", SpdType::Lpddr3, kLpddr3, 176, 0x00, false},
                      HeaderCase{"MemoryTypeF1NeverChecks", SpdType::Ddr3, 0xF1, 176, 0x00, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpdTest, AnUnknownTypeStopsAfterTheFirstRangeOfPassZero) {
  StartWith({Module(0xA0, SpdType::Ddr3, 0x07)});
  // The range 5 to 6 belongs to pass 1 and is skipped without counting as the first; the walk ends
  // after 10 to 11, and the result is still 1.
  EXPECT_EQ(Read(0, 0xA0, kDdr3, MakeTable({{5, 6, 2}, {10, 11, 1}, {20, 21, 1}})), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(10, 11)}));
  EXPECT_EQ(Buffer()[10], 10) << "not cleared";
}

// ---- Refused ranges and failed reads. ----

TEST_F(SpdTest, ARangeReachingByte511IsRefusedAndTheCallReturnsZero) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  // Pass 1 keeps the profile-header check, which also looks at a range starting at 384, out of
  // this test. The range 384 to 511 is 128 bytes and is refused; 384 to 510 is 127 and is taken.
  EXPECT_EQ(Read(1, 0xA0, kDdr4, MakeTable({{10, 10, 2}, {384, 511, 2}, {20, 20, 2}})), 0u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, {10}})) << "nothing of the refused range, nothing after it";
  EXPECT_EQ(Read(1, 0xA0, kDdr4, MakeTable({{384, 510, 2}})), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(384, 510)}));
  EXPECT_EQ(Buffer()[510], Pattern(510));
  EXPECT_EQ(Buffer()[511], 0xEE) << "byte 511 is never read";
}

TEST_F(SpdTest, AReversedRangeIsRefusedWithoutTouchingTheBuffer) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  // Counted in 16 bits, 10 to 5 has the length 5 - 10 + 1 = 65532, far beyond the limit, so it is
  // refused and not treated as empty.
  EXPECT_EQ(Read(1, 0xA0, kDdr4, MakeTable({{10, 5, 2}, {20, 20, 2}})), 0u);
  EXPECT_EQ(OffsetsRead(0xA0), (std::vector<unsigned>{2}));
  const auto bytes = Buffer();
  for (unsigned i = 0; i < 512; ++i) {
    // Byte 2 is left out because the type read stores its answer there before any range is looked
    // at.
    if (i != 2) ASSERT_EQ(bytes[i], 0xEE) << i;
  }
}

TEST_F(SpdTest, AFailedByteIsZeroedEndsItsRangeAndTheWalkGoesOn) {
  SpdDeviceConfig module = Module(0xA0, SpdType::Ddr4, kDdr4);
  module.failing_offsets = {13};
  StartWith({module});
  // A failed read differs from a refused range: offsets 14 to 16 are dropped, but the next range
  // is still read and the call returns 1.
  EXPECT_EQ(Read(1, 0xA0, kDdr4, MakeTable({{10, 16, 2}, {20, 21, 2}})), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, Span(10, 13), Span(20, 21)}));
  const auto bytes = Buffer();
  EXPECT_EQ(bytes[12], 12);
  EXPECT_EQ(bytes[13], 0);
  EXPECT_EQ(bytes[14], 0xEE);
  EXPECT_EQ(bytes[20], 20);
}

TEST_F(SpdTest, AnAbsentModuleReadsAsTypeZeroAndStopsAfterOneFailedRange) {
  StartWith({});
  // The failed type read leaves zero in byte 2, an unknown type, so the DDR3 table is used and
  // pass 0 stops after its first range. That range ends at its first failed byte, 10, and the call
  // still returns 1.
  EXPECT_EQ(Read(0, 0xA0, kDdr3, MakeTable({{10, 12, 1}, {20, 21, 1}})), 1u);
  EXPECT_EQ(OffsetsRead(0xA0), Join({{2}, {10}}));
  const auto bytes = Buffer();
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[10], 0);
  EXPECT_EQ(bytes[11], 0xEE);
}

TEST_F(SpdTest, ANullBufferIsRefused) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  const Table table = MakeTable({{0, 3, 1}});
  // This test calls the slot directly instead of through Read, so it has to clear the trace
  // itself.
  p->machine.Trace().Clear();
  EXPECT_EQ(Call(kReadSpd, {0, 0xA0, 0, table.address, table.size, table.address, table.size, table.address,
                            table.size}) & 0xFF,
            0u);
  // The refusal comes before the page select and the type read.
  EXPECT_TRUE(Transactions().empty());
}

// The range reader's limits, and the same range as a table entry (last =
// start + length - 1 in 16 bits): ReadSpd goes on after a range the reader
// takes, an empty one included, and stops at one it refuses.
struct LimitCase {
  const char* name;
  uint16_t start;
  uint16_t length;
  EFI_STATUS status;
  size_t bytes_read;
};

class SpdRangeLimitTest : public SpdTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SpdRangeLimitTest, RefusesAnythingReachingByte511) {
  const LimitCase& c = GetParam();
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  uint8_t* destination = p->memory.Translate(buffer, 512);
  // 0xFF matches neither page 0 nor page 1, so the reader starts with no page taken as selected.
  uint8_t page = 0xFF;
  EXPECT_EQ(SpdReadRange(0xA0, destination, c.start, c.length, &page), c.status);
  // No type byte is counted here, since SpdReadRange is called without ReadSpd around it.
  EXPECT_EQ(OffsetsRead(0xA0).size(), c.bytes_read);
}

TEST_P(SpdRangeLimitTest, AsATableEntryEndsOrContinuesTheWalk) {
  const LimitCase& c = GetParam();
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  // The sum is cut to 16 bits: start 384 with length 128 gives 511, start 65535 with length 2
  // gives 0, and start 0 with length 0 gives 65535, which must still count as empty.
  const uint16_t last = static_cast<uint16_t>(c.start + c.length - 1);
  const bool taken = c.status == EFI_SUCCESS;
  EXPECT_EQ(Read(1, 0xA0, kDdr4, MakeTable({{c.start, last, 2}, {20, 20, 2}})), taken ? 1u : 0u);
  std::vector<unsigned> expected = {2};
  if (taken) {
    for (size_t i = 0; i < c.bytes_read; ++i) expected.push_back(c.start + i);
    // Offset 20 is the entry after the tested one; seeing it proves that the walk went on.
    expected.push_back(20);
  }
  EXPECT_EQ(OffsetsRead(0xA0), expected);
}

// Length 0 is accepted at starts 0 and 10 but refused at 512, so the limit applies to the start
// even when nothing would be read.
INSTANTIATE_TEST_SUITE_P(Limits, SpdRangeLimitTest,
                         ::testing::Values(LimitCase{"Start384Length128", 384, 128, EFI_DEVICE_ERROR, 0},
                                           LimitCase{"Start384Length127", 384, 127, EFI_SUCCESS, 127},
                                           LimitCase{"Start512", 512, 0, EFI_DEVICE_ERROR, 0},
                                           // 65535 + 2 would be 1 in 16 bits.
                                           LimitCase{"StartPlusLengthWraps", 65535, 2, EFI_DEVICE_ERROR, 0},
                                           LimitCase{"LengthWraps", 10, 65535, EFI_DEVICE_ERROR, 0},
                                           // As entries: last is first - 1.
                                           LimitCase{"LengthZero", 10, 0, EFI_SUCCESS, 0},
                                           LimitCase{"LengthZeroAtByteZero", 0, 0, EFI_SUCCESS, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpdTest, TheRangeReaderRefusesANullDestination) {
  StartWith({Module(0xA0, SpdType::Ddr4, kDdr4)});
  uint8_t page = 0xFF;
  // The refusal is reported as a device error although no transaction was sent.
  EXPECT_EQ(SpdReadRange(0xA0, nullptr, 0, 4, &page), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Transactions().empty());
}

}  // namespace
