// The memory-init services called as the training code calls them: through
// the 32-bit addresses in block 5, with IA-32 stack words.
#include "meminit/MemInitSupport.h"
#include "sim/machine/devices/CpuMailboxes.h"
#include "sim/machine/devices/RtcCmos.h"

namespace {

using namespace meminit_support;

// ---- Port, MMIO and MSR access: one access of the stated width each. ----

struct AccessCase {
  const char* name;
  unsigned slot;
  std::vector<uint32_t> args;
  Space space;
  Op op;
  unsigned width;
  // For an MSR this is the register number, not a memory or port address.
  uint64_t address;
  uint64_t value;  // written, or expected read back from what the case stored first
};

// One body serves the services of all three spaces, so a new one needs just a row in AccessCases.
class AccessServiceTest : public MemInitTest, public ::testing::WithParamInterface<AccessCase> {};

constexpr uint32_t kMch = 0xFED10000;

TEST_P(AccessServiceTest, MakesExactlyOneAccessAndPassesTheValueBack) {
  const AccessCase& c = GetParam();
  Start();
  // Reads find what an earlier plain write left in the memory-controller window or the GPE enables.
  if (c.op == Op::Read) {
    // The width comes from the case, so the stored value has the size the service will read.
    if (c.space == Space::Mmio) p->machine.MmioWrite(c.address, c.width, c.value);
    if (c.space == Space::Io) p->machine.IoWrite(static_cast<uint16_t>(c.address), c.width, uint32_t(c.value));
    if (c.space == Space::Msr) p->machine.MsrWrite(uint32_t(c.address), c.value);
    // Drops the preparing write, so the count of one below covers the service alone.
    p->machine.Trace().Clear();
  }
  const uint64_t result = Call(c.slot, c.args);
  ASSERT_EQ(Trace().size(), 1u);
  const sim::Access& a = Trace()[0];
  EXPECT_EQ(a.space, c.space);
  EXPECT_EQ(a.op, c.op);
  // The width is left out for MSRs, which are addressed by number.
  if (c.space != Space::Msr) EXPECT_EQ(a.width, c.width);
  EXPECT_EQ(a.address, c.address);
  EXPECT_EQ(a.value, c.value);
  // Shows that the address belongs to something the machine models, so the value is not a default
  // for an unknown address.
  EXPECT_FALSE(a.unmodelled);
  // Bits above the access width are ignored in the result: a width of 2 gives the mask 0xFFFF.
  // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined in C++.
  const uint64_t mask = c.width >= 8 ? ~0ull : (1ull << (8 * c.width)) - 1;
  // Holds for writes too: a write service returns the value it wrote.
  EXPECT_EQ(result & mask, c.value) << "the value is returned";
}

// Arguments are 32-bit stack words, so a 64-bit value takes two, low word first: 0x89ABCDEF,
// 0x01234567 writes 0x0123456789ABCDEF. The ReadMsr64 case stores and expects just the low half,
// 0x55667788, while WriteMsr64 must put all 64 bits on the bus.
std::vector<AccessCase> AccessCases() {
  // Port 0x189C keeps what is written to it at widths up to 4, which the read cases need.
  const uint16_t gpe = 0x1800 + 0x9C;
  return {
      {"IoRead8", kIoRead8, {gpe}, Space::Io, Op::Read, 1, gpe, 0x5A},
      {"IoRead16", kIoRead16, {gpe}, Space::Io, Op::Read, 2, gpe, 0xA55A},
      {"IoRead32", kIoRead32, {gpe}, Space::Io, Op::Read, 4, gpe, 0x12345678},
      {"IoWrite8", kIoWrite8, {0x80, 0xC3}, Space::Io, Op::Write, 1, 0x80, 0xC3},
      {"IoWrite16", kIoWrite16, {gpe, 0xBEEF}, Space::Io, Op::Write, 2, gpe, 0xBEEF},
      {"IoWrite32", kIoWrite32, {gpe, 0xCAFEF00D}, Space::Io, Op::Write, 4, gpe, 0xCAFEF00D},
      {"MmioRead8", kMmioRead8, {kMch + 0x101}, Space::Mmio, Op::Read, 1, kMch + 0x101, 0x7E},
      {"MmioRead16", kMmioRead16, {kMch + 0x102}, Space::Mmio, Op::Read, 2, kMch + 0x102, 0x1234},
      {"MmioRead32", kMmioRead32, {kMch + 0x104}, Space::Mmio, Op::Read, 4, kMch + 0x104, 0x89ABCDEF},
      {"MmioRead64", kMmioRead64, {kMch + 0x108}, Space::Mmio, Op::Read, 8, kMch + 0x108, 0x0123456789ABCDEFull},
      {"MmioWrite8", kMmioWrite8, {kMch + 0x111, 0xA5}, Space::Mmio, Op::Write, 1, kMch + 0x111, 0xA5},
      {"MmioWrite16", kMmioWrite16, {kMch + 0x112, 0x5AA5}, Space::Mmio, Op::Write, 2, kMch + 0x112, 0x5AA5},
      {"MmioWrite32", kMmioWrite32, {kMch + 0x114, 0xDEADBEEF}, Space::Mmio, Op::Write, 4, kMch + 0x114, 0xDEADBEEF},
      {"MmioWrite64",
       kMmioWrite64,
       {kMch + 0x118, 0x89ABCDEF, 0x01234567},
       Space::Mmio,
       Op::Write,
       8,
       kMch + 0x118,
       0x0123456789ABCDEFull},
      {"ReadMsr64", kReadMsr64, {0x608}, Space::Msr, Op::Read, 8, 0x608, 0x1122334455667788ull & 0xFFFFFFFFull},
      {"WriteMsr64", kWriteMsr64, {0x608, 0x55667788, 0x11223344}, Space::Msr, Op::Write, 8, 0x608,
       0x1122334455667788ull},
  };
}

INSTANTIATE_TEST_SUITE_P(Slots, AccessServiceTest, ::testing::ValuesIn(AccessCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// For tests that need no parameter. A test wanting another machine calls Start again, which
// replaces the one made here.
class MemInitServices : public MemInitTest {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(MemInitServices, IoDelayReadsPort99Once) {
  // The value read is ignored: the access itself is the service's whole effect.
  Call(kIoDelay, {});
  ASSERT_EQ(Trace().size(), 1u);
  EXPECT_EQ(Trace()[0].space, Space::Io);
  EXPECT_EQ(Trace()[0].op, Op::Read);
  EXPECT_EQ(Trace()[0].address, 0x99u);
  EXPECT_EQ(Trace()[0].width, 1);
  EXPECT_FALSE(Trace()[0].unmodelled);
}

TEST_F(MemInitServices, DebugMessageOfAnyLengthReturnsAndEmitsNothing) {
  const std::string text(500, 'x');
  const uint32_t at = Scratch(501);
  // 501 bytes include the terminating zero, so the message is a proper string.
  p->memory.Write(at, text.c_str(), 501);
  const size_t log_before = p->foundation.Log().size();
  Call(kDebugMessage, {at});
  // Placing the text in guest memory is not a machine access, so any count above zero would come
  // from the service.
  EXPECT_EQ(p->machine.Trace().Total(), 0u);
  EXPECT_EQ(p->foundation.Log().size(), log_before);
}

TEST_F(MemInitServices, PassThroughHooks) {
  // Each hook returns its last argument unchanged: the second of two here, the third of three
  // below.
  EXPECT_EQ(uint32_t(Call(kPassValueHook, {0x1000, 0xABCD1234})), 0xABCD1234u);
  EXPECT_EQ(uint32_t(Call(kPassRequestHook, {0x1000, 7, 0x55})), 0x55u);
  EXPECT_EQ(p->machine.Trace().Total(), 0u);
}

// ---- PCI address arithmetic. ----

struct PciCase {
  const char* name;
  uint32_t bus, device, function, reg;
  uint32_t cf8, pcie;
};

class PciAddressTest : public MemInitTest, public ::testing::WithParamInterface<PciCase> {};

TEST_P(PciAddressTest, Cf8AddressMasksAndExpressOffsetCarries) {
  const PciCase& c = GetParam();
  Start();
  EXPECT_EQ(uint32_t(Call(kPciCf8Address, {c.bus, c.device, c.function, c.reg})), c.cf8);
  EXPECT_EQ(uint32_t(Call(kPciExpressOffset, {c.bus, c.device, c.function, c.reg})), c.pcie);
}

// The first form is bit 31 + bus * 2^16 + device * 2^11 + function * 2^8 + register, with device
// and function cut to 5 and 3 bits, so device 32 becomes 0. The second is bus * 2^20 + device *
// 2^15 + function * 2^12 + register with no cutting, so device 32 gives 0x100000, the same as bus
// 1. For 1/2/3 and 0x40 they yield 0x80011340 and 0x113040.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PciAddressTest,
    ::testing::Values(PciCase{"Smbus", 0, 31, 4, 0x20, 0x8000FC20, 0xFC020},
                      PciCase{"Device32CarriesIntoBus", 0, 32, 0, 0, 0x80000000, 0x100000},
                      PciCase{"Function8CarriesIntoDevice", 0, 0, 8, 0, 0x80000000, 0x8000},
                      PciCase{"Highest", 255, 31, 7, 255, 0x80FFFFFF, 0x0FFFF0FF},
                      PciCase{"Bus1Device2Function3", 1, 2, 3, 0x40, 0x80011340, 0x113040}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 64-bit arithmetic. ----

TEST_F(MemInitServices, ShiftsTakeTheCountModulo64) {
  // A plain C++ shift by 64 or more is undefined, so the service must reduce the count itself: 68
  // acts as 4, and 64 leaves the value as it was. The counts 16 and 40 move bits across the
  // boundary between the two 32-bit words.
  const struct {
    unsigned slot;
    uint64_t value;
    uint32_t count;
    uint64_t expected;
  } cases[] = {
      {kShiftLeft64, 1, 64, 1},
      {kShiftLeft64, 1, 63, 0x8000000000000000ull},
      {kShiftLeft64, 0x00000000FFFFFFFFull, 16, 0x0000FFFFFFFF0000ull},
      {kShiftLeft64, 0x0123456789ABCDEFull, 68, 0x123456789ABCDEF0ull},
      {kShiftRight64, 0x8000000000000000ull, 63, 1},
      {kShiftRight64, 0x8000000000000000ull, 64, 0x8000000000000000ull},
      {kShiftRight64, 0xFFFFFFFF00000000ull, 40, 0x0000000000FFFFFFull},
  };
  for (const auto& c : cases) {
    // The words go in as low half, high half, count.
    std::vector<uint32_t> args = Words64(c.value);
    args.push_back(c.count);
    EXPECT_EQ(Call(c.slot, args), c.expected) << c.slot << " " << c.value << " by " << c.count;
  }
}

TEST_F(MemInitServices, MultiplyKeepsTheLow64BitsOfTheProduct) {
  std::vector<uint32_t> args = Words64(0x0000000100000001ull);
  args.push_back(0xFFFFFFFF);
  // 0x100000001 * 0xFFFFFFFF is the 32-bit factor once in each half, so every result bit is set
  // and nothing is lost.
  EXPECT_EQ(Call(kMultiply64By32, args), 0x00000000FFFFFFFFull + 0xFFFFFFFF00000000ull);
  args = Words64(0xFFFFFFFFFFFFFFFFull);
  args.push_back(2);
  // The full product is 2^65 - 2; dropping bit 64 leaves 2^64 - 2.
  EXPECT_EQ(Call(kMultiply64By32, args), 0xFFFFFFFFFFFFFFFEull);
}

struct DivideCase {
  const char* name;
  uint64_t dividend, divisor, quotient, remainder;
};

class DivideTest : public MemInitTest, public ::testing::WithParamInterface<DivideCase> {};

TEST_P(DivideTest, QuotientAndRemainder) {
  const DivideCase& c = GetParam();
  Start();
  // Filled with 0xEE so that an expected remainder of 0 must really have been stored, over all
  // eight bytes.
  const uint32_t remainder = Scratch(8, 0xEE);
  std::vector<uint32_t> args = Words64(c.dividend);
  // Five words in all: dividend low and high, divisor low and high, then the remainder's address.
  for (uint32_t w : Words64(c.divisor)) args.push_back(w);
  args.push_back(remainder);
  EXPECT_EQ(Call(kDivide64By64, args), c.quotient);
  EXPECT_EQ(GuestRead<uint64_t>(p->memory, remainder), c.remainder);
  // Without a remainder pointer only the quotient comes back.
  args.back() = 0;
  EXPECT_EQ(Call(kDivide64By64, args), c.quotient);
}

// The cases mix divisors that fit 32 bits with ones that do not. The narrow one gives (2^64 - 1) /
// (2^32 - 1) = 2^32 + 1, a quotient that itself needs more than 32 bits. In the odd case
// 0x1FFFFFFFF * 0x80000000 = 2^64 - 2^31, which leaves 0x7FFFFFFF of the dividend.
INSTANTIATE_TEST_SUITE_P(
    Divisions, DivideTest,
    ::testing::Values(DivideCase{"HundredBySeven", 100, 7, 14, 2},
                      DivideCase{"NarrowDivisorWideDividend", 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF, 0x100000001ull, 0},
                      DivideCase{"WideDivisor", 0xFFFFFFFFFFFFFFFFull, 0x100000001ull, 0xFFFFFFFF, 0},
                      DivideCase{"WideDivisorWithRemainder", 0x0123456789ABCDEFull, 0x100000000ull, 0x01234567,
                                 0x89ABCDEF},
                      DivideCase{"WideDivisorOddRemainder", 0xFFFFFFFFFFFFFFFFull, 0x1FFFFFFFFull, 0x80000000ull,
                                 0x7FFFFFFFull},
                      DivideCase{"DividendBelowDivisor", 5, 0x100000000ull, 0, 5},
                      // A zero divisor yields quotient 0 with the dividend as remainder.
                      DivideCase{"ZeroDivisor", 12345, 0, 0, 12345}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Memory copies and fills. ----

struct CopyCase {
  const char* name;
  uint32_t destination, source, length;  // offsets into a 32-byte buffer holding 0..31
};

class CopyBytesTest : public MemInitTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyBytesTest, MovesTheBytesWithoutCorruptingOverlaps) {
  const CopyCase& c = GetParam();
  Start();
  const uint32_t buffer = Scratch(32);
  std::vector<uint8_t> bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
  p->memory.Write(buffer, bytes.data(), 32);
  std::vector<uint8_t> expected = bytes;
  // Takes each byte from the untouched original, as if the copy went through a temporary. Moving 4
  // bytes from 0 to 1 must give 0, 0, 1, 2, 3; a simple ascending loop in place would smear the
  // first byte and give 0, 0, 0, 0, 0.
  for (uint32_t i = 0; i < c.length; ++i) expected[c.destination + i] = bytes[c.source + i];
  // The destination address comes back, also for a length of zero.
  EXPECT_EQ(uint32_t(Call(kCopyBytes, {buffer + c.destination, buffer + c.source, c.length})),
            buffer + c.destination);
  EXPECT_EQ(Bytes(p->memory, buffer, 32), expected);
}

// Overlaps occur in both directions, with lengths below, at and above four bytes. Offset plus
// length must stay within 32 in a new case, because the expected bytes are indexed without a
// check.
INSTANTIATE_TEST_SUITE_P(Copies, CopyBytesTest,
                         ::testing::Values(CopyCase{"UpByOneOverlapping", 1, 0, 4},
                                           CopyCase{"DownByOneOverlapping", 0, 1, 4},
                                           CopyCase{"UpByThreeLong", 3, 0, 20}, CopyCase{"DownByTwoLong", 2, 4, 21},
                                           CopyCase{"Disjoint", 16, 0, 11}, CopyCase{"SameAddress", 5, 5, 8},
                                           CopyCase{"ZeroLength", 8, 0, 0}, CopyCase{"TailOnly", 20, 9, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemInitServices, FillsWriteTheirUnitsCountTimesAndNothingMore) {
  const uint32_t buffer = Scratch(16, 0xEE);
  // The count is in units, not bytes: three 16-bit units fill bytes 1 to 6, low byte first, from
  // an odd address. Bytes 0 and 7 must keep 0xEE.
  EXPECT_EQ(uint32_t(Call(kFillWords16, {buffer + 1, 3, 0xBEEF})), buffer + 1);
  EXPECT_EQ(Bytes(p->memory, buffer, 16), (std::vector<uint8_t>{0xEE, 0xEF, 0xBE, 0xEF, 0xBE, 0xEF, 0xBE, 0xEE,
                                                                0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  const uint32_t words = Scratch(16, 0xEE);
  // Two 32-bit units starting at offset 2 cover bytes 2 to 9, again from an address that is not a
  // multiple of the unit.
  Call(kFillWords32, {words + 2, 2, 0x11223344});
  EXPECT_EQ(Bytes(p->memory, words, 12),
            (std::vector<uint8_t>{0xEE, 0xEE, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE}));
  const uint32_t bytes = Scratch(8, 0xEE);
  Call(kFillBytes, {bytes + 1, 5, 0x1A7});  // only the low 8 bits of the value
  EXPECT_EQ(Bytes(p->memory, bytes, 8), (std::vector<uint8_t>{0xEE, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xEE, 0xEE}));
  // A count of zero must write nothing, which a loop that tests its count after the first store
  // would get wrong.
  for (unsigned slot : {kFillBytes, kFillWords16, kFillWords32}) {
    const uint32_t untouched = Scratch(8, 0xEE);
    Call(slot, {untouched, 0, 0});
    EXPECT_EQ(Bytes(p->memory, untouched, 8), std::vector<uint8_t>(8, 0xEE)) << slot;
  }
}

// ---- Clock, CMOS, processor time. ----

struct RtcCase {
  const char* name;
  sim::RtcTime time;
  // The clock holds two digits, and the service adds 2000: 19 becomes 2019 and 99 becomes 2099.
  uint16_t year;
};

class RtcTest : public MemInitTest, public ::testing::WithParamInterface<RtcCase> {};

TEST_P(RtcTest, ReadsTheBcdRegistersAsDecimal) {
  const RtcCase& c = GetParam();
  sim::MachineConfig config;
  config.rtc_time = c.time;
  // The first three reads of register A report an update in progress, so the fourth is the one
  // that ends the wait.
  config.rtc_update_reads = 3;
  Start(config);
  const uint32_t out = Scratch(8, 0xEE);
  // Five byte outputs, then a 16-bit year at offset 6; byte 5 is left unused so that the year is
  // aligned.
  const uint64_t year = Call(kReadRtcTime, {out, out + 1, out + 2, out + 3, out + 4, out + 6});
  EXPECT_EQ(uint16_t(year), c.year);
  EXPECT_EQ(Bytes(p->memory, out, 5),
            (std::vector<uint8_t>{c.time.seconds, c.time.minutes, c.time.hours, c.time.day, c.time.month}));
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, out + 6), c.year);
  // Register A is polled until the update is over, then the six registers in order.
  std::vector<uint64_t> selected;
  for (const auto& a : Trace()) {
    // Port 0x70 selects the register and port 0x71 carries its data, so these writes give the
    // order in which registers were visited.
    if (a.space == Space::Io && a.op == Op::Write && a.address == 0x70) selected.push_back(a.value);
  }
  // Four selections of 0x0A match the three busy reads and the clear one. Then come seconds,
  // minutes, hours, day, month and year, read after the wait so that no update falls between them.
  EXPECT_EQ(selected, (std::vector<uint64_t>{0x0A, 0x0A, 0x0A, 0x0A, 0, 2, 4, 7, 8, 9}));
  EXPECT_TRUE(WrittenValues(p->machine, Space::Io, 0x71).empty()) << "a settled clock is not touched";
}

// Times are listed as seconds, minutes, hours, day, month, year. Values such as 59 catch a missing
// conversion: BCD 0x59 taken as binary would be 89.
INSTANTIATE_TEST_SUITE_P(Times, RtcTest,
                         ::testing::Values(RtcCase{"Year19Minute59", {30, 59, 23, 31, 12, 19}, 2019},
                                           RtcCase{"Zeros", {0, 0, 0, 1, 1, 0}, 2000},
                                           RtcCase{"Year99", {9, 10, 11, 28, 2, 99}, 2099}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemInitServices, AClockThatNeverLeavesItsUpdateIsRestartedThenRead) {
  sim::MachineConfig config;
  config.rtc_update_stuck = true;
  config.rtc_time = {5, 6, 7, 8, 9, 21};
  // Replaces the machine from SetUp, so the clock device has to be looked up after this call.
  Start(config);
  auto* rtc = p->machine.FindAs<sim::RtcCmos>("rtc-cmos");
  ASSERT_NE(rtc, nullptr);
  p->machine.Trace().SetCapacity(0);  // a million polls: count them, do not keep them
  const uint32_t out = Scratch(8);
  // The boot may have read register A already, so the polls are counted as a difference.
  const uint64_t reads_before = rtc->StatusAReads();
  EXPECT_EQ(uint16_t(Call(kReadRtcTime, {out, out + 1, out + 2, out + 3, out + 4, out + 6})), 2021);
  // 0xFFFFF is 1048575 polls, after which the service stops waiting and restarts the clock.
  EXPECT_EQ(rtc->StatusAReads() - reads_before, 0xFFFFFu);
  EXPECT_EQ(Bytes(p->memory, out, 5), (std::vector<uint8_t>{5, 6, 7, 8, 9}));
  // Register B 0x82, A 0x26, C and D read, B 0x02: the restart as the clock saw it.
  EXPECT_EQ(rtc->Lower()[0x0B], 0x02);
  EXPECT_EQ(rtc->Lower()[0x0A], 0x26);
}

TEST_F(MemInitServices, CmosReadUsesTheBankOfTheIndex) {
  auto* rtc = p->machine.FindAs<sim::RtcCmos>("rtc-cmos");
  // The same offset holds a different value in each bank, so reading the wrong one is noticed.
  rtc->Lower()[0x40] = 0x4C;
  rtc->Upper()[0x40] = 0xC4;
  EXPECT_EQ(uint8_t(Call(kCmosRead, {0x40})), 0x4C);
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x74), (std::vector<uint64_t>{0x40}));
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Read, 0x75).size(), 1u);
  p->machine.Trace().Clear();
  // Bit 7 of the index picks the upper bank and is removed before the write: 0xC0 becomes offset
  // 0x40 on ports 0x76 and 0x77.
  EXPECT_EQ(uint8_t(Call(kCmosRead, {0xC0})), 0xC4);
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x76), (std::vector<uint64_t>{0x40}));
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Read, 0x77).size(), 1u);
  EXPECT_TRUE(Accesses(p->machine, Space::Io, Op::Write, 0x74).empty());
}

TEST_F(MemInitServices, CpuTimeIsTheCounterOverRatioTimes100MHz) {
  // 24 x 100 MHz is the machine's 2.4 GHz counter: milliseconds of virtual time.
  p->machine.Clock().Advance(7000000000ull - p->machine.Clock().NowNs() % 1000000ull);
  const uint64_t expected_ms = p->machine.Clock().NowNs() / 1000000ull;
  EXPECT_EQ(Call(kReadCpuTimeMs, {}), expected_ms);
  // Bits 8 to 15 hold the ratio, which goes into the divisor; at zero the service must return 0
  // instead of dividing.
  p->machine.SetMsr(0xCE, 0xFFFF00FFull);  // ratio field zero, neighbours set
  EXPECT_EQ(Call(kReadCpuTimeMs, {}), 0u);
}

// ---- Random numbers. ----

TEST_F(MemInitServices, RandomRetriesUntilTheProcessorHasAValue) {
  // Attempts are counted over the machine's whole life, so the limit is set relative to the
  // present count: the next five fail and the sixth succeeds.
  p->machine.Random().fail_first = p->machine.Random().attempts + 5;
  const uint64_t before = p->machine.Random().attempts;
  const uint32_t value = uint32_t(Call(kGetRandom32, {}));
  EXPECT_EQ(p->machine.Random().attempts - before, 6u);
  // Failed attempts are not draws, so one draw means that the service stopped at its first
  // success.
  EXPECT_EQ(p->machine.Random().draws, 1u);
  EXPECT_NE(value, 0u);
  EXPECT_NE(uint32_t(Call(kGetRandom32, {})), value);
}

TEST_F(MemInitServices, RandomGivesZeroAfter8388608FailedAttempts) {
  p->machine.Random().always_fail = true;
  const uint64_t before = p->machine.Random().attempts;
  // The retries are bounded, so a processor that never delivers leads to a result of 0 rather than
  // an endless loop.
  EXPECT_EQ(uint32_t(Call(kGetRandom32, {})), 0u);
  EXPECT_EQ(p->machine.Random().attempts - before, 0x800000u);
}

// ---- SetPmcConfigBit26. ----

TEST_F(MemInitServices, SetPmcConfigBit26ChangesOnlyThatBitAtPwrmPlus3C) {
  // Firmware placed PWRM at 0xFE000000 (low bits of register 0x48 are not part of the base).
  p->machine.MmioWrite(PciAddr(0, 31, 2, 0x48), 4, 0xFE000000);
  p->machine.MmioWrite(PciAddr(0, 31, 2, 0x44), 2, 0x0180);
  // Bit 26 is already set in 0xA5A5A5A5, so the first call must write the same value back and the
  // second must write 0xA1A5A5A5. The mixed pattern exposes a change to any other bit.
  p->machine.MmioWrite(0xFE00003C, 4, 0xA5A5A5A5);
  p->machine.Trace().Clear();
  // The second argument chooses the direction: 1 sets the bit, 0 clears it.
  Call(kSetPmcConfigBit26, {0xE0000000, 1});
  EXPECT_EQ(WrittenValues(p->machine, Space::Mmio, 0xFE00003C), (std::vector<uint64_t>{0xA5A5A5A5 | (1u << 26)}));
  p->machine.Trace().Clear();
  Call(kSetPmcConfigBit26, {0xE0000000, 0});
  EXPECT_EQ(WrittenValues(p->machine, Space::Mmio, 0xFE00003C), (std::vector<uint64_t>{0xA5A5A5A5 & ~(1u << 26)}));
  // The trace was cleared between the calls, so this read belongs to the second one: the base is
  // looked up again on that call, not remembered from the first.
  EXPECT_EQ(Accesses(p->machine, Space::Pci, Op::Read, PciAddr(0, 31, 2, 0x48)).size(), 1u);
}

}  // namespace
