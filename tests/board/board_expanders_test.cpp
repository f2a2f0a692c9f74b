// The I/O expander programming as the expanders and the I2C controller see
// it: the byte sequences per board, nothing for other boards, the
// controller base, and the ways a transfer fails.
#include "board/BoardExpanders.h"

#include <cstring>
#include <functional>

#include "sim/machine/devices/I2cController.h"
#include "sim/machine/devices/IoExpander.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

// The base that GetI2cControllerBase gives for the default machine (the "bar" case below).
// Register addresses in these tests are written as offsets from it, so a test that moves the
// controller has to use its own base instead.
constexpr uint64_t kBarBase = 0xFE030000;
// One transfer bound in time-stamp-counter ticks, to be compared with Clock().Tsc() and not with
// NowNs(). At 2.4 GHz it is two thirds of a second.
constexpr uint64_t kTicks = 1600000000ull;

// The cast gives null when no I/O expander sits at the address. Callers here dereference the
// result unchecked, so a test that detaches an expander must not look that one up through this
// helper.
sim::IoExpander* Expander(sim::host::HostPlatform& p, uint8_t address) {
  return dynamic_cast<sim::IoExpander*>(p.machine.FindAs<sim::I2cController>("i2c")->Targets().At(address));
}

// Written bytes of each transaction, and whether each ended with a stop.
std::vector<Bytes> Sent(sim::host::HostPlatform& p, uint8_t address) {
  std::vector<Bytes> out;
  for (const auto& t : Expander(p, address)->Transactions()) out.push_back(t.written);
  return out;
}
// True also when there were no transactions at all, so it proves something only next to a check of
// how many were sent.
bool AllStopped(sim::host::HostPlatform& p, uint8_t address) {
  for (const auto& t : Expander(p, address)->Transactions()) {
    if (!t.stopped) return false;
  }
  return true;
}

// Reads and writes in the 0x1000 bytes from base, in the order they happened. The upper bound is
// exclusive.
std::vector<Access> ControllerAccesses(sim::host::HostPlatform& p, uint64_t base) {
  std::vector<Access> out;
  for (const auto& a : p.machine.Trace().Entries()) {
    if (a.space == Space::Mmio && a.address >= base && a.address < base + 0x1000) out.push_back(a);
  }
  return out;
}

// The record is zeroed apart from BoardId, so the board number alone decides what is sent.
void Program(uint16_t board_id) {
  PlatformInfo info{};
  info.BoardId = board_id;
  ProgramBoardExpanders(&info);
}

// Expected bytes of each transaction, in order. The first byte is the command and three data bytes
// follow, low byte first: 0x84 carries the output image, 0x88 the polarity and 0x8C the
// configuration. {0x8C, 0xE0, 0x8C, 0x08} therefore sets configuration 0x088CE0.
struct BoardCase {
  const char* name;
  uint16_t board_id;
  std::vector<Bytes> to_0x22;
  std::vector<Bytes> to_0x23;
};

// Expander 0 for the boards other than 10 in the suite below. The output image is 0xDFBEF7 where
// board 10 has 0xFFFFFF; the configuration, 0x088CE0, is the same for both.
const std::vector<Bytes> kTableA0 = {{0x84, 0xF7, 0xBE, 0xDF}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0xE0, 0x8C, 0x08}};
// Expander 1 for the same boards: output 0x0000FF and configuration 0xFFFF00, exact complements.
// Board 10 splits its pins four bits higher, with 0x000FFF and 0xFFF000.
const std::vector<Bytes> kTableA1 = {{0x84, 0xFF, 0x00, 0x00}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0x00, 0xFF, 0xFF}};

class ExpanderTables : public ::testing::TestWithParam<BoardCase> {};

TEST_P(ExpanderTables, SendTheBoardsByteSequencesEachEndingWithAStop) {
  const BoardCase& c = GetParam();
  auto p = MakePlatform();
  Program(c.board_id);
  // Comparing whole vectors checks the number of transfers, their order and their bytes at once,
  // so an extra or repeated write fails too.
  EXPECT_EQ(Sent(*p, 0x22), c.to_0x22);
  EXPECT_EQ(Sent(*p, 0x23), c.to_0x23);
  EXPECT_TRUE(AllStopped(*p, 0x22));
  EXPECT_TRUE(AllStopped(*p, 0x23));

  // At the controller: the last of each four data/command writes carries the stop bit 9, no other does.
  const auto data = WrittenValues(p->machine, Space::Mmio, kBarBase + 0x10);
  // Two expanders, three transfers each, four bytes a transfer. With any other count, i % 4 below
  // would no longer mark the end of a transfer.
  ASSERT_EQ(data.size(), 24u);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i] & 0x200, i % 4 == 3 ? 0x200u : 0u) << i;
  // Expander 0 first, then expander 1.
  EXPECT_EQ(WrittenValues(p->machine, Space::Mmio, kBarBase + 0x04),
            (std::vector<uint64_t>{0x22, 0x22, 0x22, 0x23, 0x23, 0x23}));
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, ExpanderTables,
    ::testing::Values(BoardCase{"board_10",
                                10,
                                {{0x84, 0xFF, 0xFF, 0xFF}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0xE0, 0x8C, 0x08}},
                                {{0x84, 0xFF, 0x0F, 0x00}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0x00, 0xF0, 0xFF}}},
                      BoardCase{"board_4", 4, kTableA0, kTableA1}, BoardCase{"board_5", 5, kTableA0, kTableA1},
                      BoardCase{"board_11", 11, kTableA0, kTableA1}, BoardCase{"board_12", 12, kTableA0, kTableA1},
                      BoardCase{"board_20", 20, kTableA0, kTableA1}, BoardCase{"board_27", 27, kTableA0, kTableA1}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the resulting register state instead of the traffic. Expander 1 receives 0x84, 0xFF,
// 0x0F, 0x00 and must end with output 0x000FFF, which would expose a swapped byte order or a
// command sent to the wrong register.
TEST(BoardExpanders, TheExpandersEndWithTheTableImages) {
  auto p = MakePlatform();
  Program(10);
  sim::IoExpander* e0 = Expander(*p, 0x22);
  sim::IoExpander* e1 = Expander(*p, 0x23);
  EXPECT_EQ(e0->Image(sim::IoExpander::kConfiguration), 0x088CE0u);
  EXPECT_EQ(e0->Image(sim::IoExpander::kOutput), 0xFFFFFFu);
  EXPECT_EQ(e0->Image(sim::IoExpander::kPolarity), 0u);
  EXPECT_EQ(e1->Image(sim::IoExpander::kConfiguration), 0xFFF000u);
  EXPECT_EQ(e1->Image(sim::IoExpander::kOutput), 0x000FFFu);
  EXPECT_EQ(e1->Image(sim::IoExpander::kPolarity), 0u);
}

class BoardsWithoutExpanders : public ::testing::TestWithParam<uint16_t> {};

TEST_P(BoardsWithoutExpanders, SendNothing) {
  auto p = MakePlatform();
  Program(GetParam());
  EXPECT_TRUE(Expander(*p, 0x22)->Transactions().empty());
  EXPECT_TRUE(Expander(*p, 0x23)->Transactions().empty());
  EXPECT_TRUE(ControllerAccesses(*p, kBarBase).empty());
  // Not even the controller's PCI function is read: the board is ruled out before the controller's
  // base is looked up.
  EXPECT_TRUE(Accesses(p->machine, Space::Pci, Op::Read, PciAddr(0, 25, 2, 0)).empty());
}

// 0x42 and 0x54 to 0x58 are the numbers that board identification assigns. 3, 6, 9 and 13 sit
// right beside listed boards, and 0x0104 has 4 as its low byte, so comparing only eight bits would
// mistake it for board 4.
INSTANTIATE_TEST_SUITE_P(BoardIds, BoardsWithoutExpanders,
                         ::testing::Values(0x42, 0x54, 0x55, 0x56, 0x57, 0x58, 0, 3, 6, 9, 13, 0x0104, 0xFFFF),
                         [](const auto& info) { return "board_" + std::to_string(info.param); });

struct BaseCase {
  const char* name;
  std::function<void(sim::I2cControllerConfig&)> setup;
  uint64_t base;
};

class ControllerBase : public ::testing::TestWithParam<BaseCase> {};

TEST_P(ControllerBase, IsTheBarOrTheFixedDefault) {
  sim::MachineConfig config;
  // The controller's settings must be changed before MakePlatform, which builds the machine from
  // them.
  GetParam().setup(config.i2c);
  auto p = MakePlatform(config);
  EXPECT_EQ(GetI2cControllerBase(), GetParam().base);
  Program(10);
  EXPECT_EQ(Sent(*p, 0x22).size(), 3u) << "the transfers reach the controller there";
  // All 24 data bytes have to arrive at the expected base, which shows that the transfers use the
  // address GetI2cControllerBase returned.
  EXPECT_EQ(WrittenValues(p->machine, Space::Mmio, GetParam().base + 0x10).size(), 24u);
}

// In the second case the BAR reads 0xFE050004. The low bits of a memory BAR describe its type and
// are not part of the address, so the base must come out as 0xFE050000.
INSTANTIATE_TEST_SUITE_P(
    Functions, ControllerBase,
    ::testing::Values(BaseCase{"bar", [](sim::I2cControllerConfig&) {}, kBarBase},
                      BaseCase{"bar_type_bits_dropped", [](sim::I2cControllerConfig& c) { c.base = 0xFE050004; },
                               0xFE050000},
                      BaseCase{"hidden_function",
                               [](sim::I2cControllerConfig& c) {
                                 // A hidden function offers no BAR to read, so the fixed default
                                 // is expected. The simulated controller is placed at that address
                                 // so that the transfers find something to answer them.
                                 c.pci_present = false;
                                 c.base = 0xFE028000;
                               },
                               0xFE028000},
                      BaseCase{"other_vendor",
                               [](sim::I2cControllerConfig& c) {
                                 c.vendor_id = 0x8087;
                                 c.base = 0xFE028000;
                               },
                               0xFE028000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(I2cWriteTransfer, ProgramsTheControllerThenSendsAndDisables) {
  auto p = MakePlatform();
  const UINT8 bytes[4] = {0x84, 0x01, 0x02, 0x03};
  // Drops what building the platform left in the trace, so that the first match of each search
  // below belongs to this transfer.
  p->machine.Trace().Clear();
  EXPECT_EQ(I2cWrite(kBarBase, 0x22, bytes), EFI_SUCCESS);
  // Before the enable: disable, the two clearing reads, then SDA hold, counts, target, control.
  using Writes = std::vector<std::pair<uint64_t, uint64_t>>;
  Writes writes;
  for (const auto& a : ControllerAccesses(*p, kBarBase)) {
    // Stored relative to the base, so the expected list reads as register offsets.
    if (a.op == Op::Write) writes.push_back({a.address - kBarBase, a.value});
  }
  // Guards begin() + 8 below, which would run past the end of a shorter list.
  ASSERT_GE(writes.size(), 8u);
  // The settings are written between the 0 and the 1 at 0x6C, that is, while the controller is
  // disabled. The first data byte, 0x84, goes to 0x10 only after the enable.
  EXPECT_EQ(Writes(writes.begin(), writes.begin() + 8),
            (Writes{{0x6C, 0},
                                                        {0x7C, 0x001C001C},
                                                        {0x14, 0x210},
                                                        {0x18, 0x280},
                                                        {0x04, 0x22},
                                                        {0x00, 0x65},
                                                        {0x6C, 1},
                                                        {0x10, 0x84}}));
  EXPECT_EQ(writes.back().first, 0x6Cu) << "disabled at the end";
  EXPECT_EQ(writes.back().second, 0u);
  // The first write to 0x6C, the disable that opens the sequence. A search that finds nothing
  // gives a negative index, so the two comparisons below also fail if a clearing read is left out.
  const long disable = IndexOf(p->machine, Space::Mmio, Op::Write, kBarBase + 0x6C);
  EXPECT_GT(IndexOf(p->machine, Space::Mmio, Op::Read, kBarBase + 0x40), disable);
  EXPECT_GT(IndexOf(p->machine, Space::Mmio, Op::Read, kBarBase + 0x54), disable);
  EXPECT_EQ(p->machine.MmioRead(kBarBase + 0x9C, 4), 0u) << "enable status followed";
  EXPECT_EQ(Expander(*p, 0x22)->Transactions().size(), 1u);
}

TEST(I2cWriteTransfer, TakesItsBitTimesOnTheBus) {
  auto p = MakePlatform();
  const UINT8 bytes[4] = {0x88, 0, 0, 0};
  const uint64_t start = p->machine.Clock().NowNs();
  EXPECT_EQ(I2cWrite(kBarBase, 0x22, bytes), EFI_SUCCESS);
  // Control 0x65 selects fast mode: 300 controller clocks a bit, 2.5 us; start and
  // address 10 bits, four bytes 9 each, stop 1.
  const uint64_t elapsed = p->machine.Clock().NowNs() - start;
  // 10 + 4 * 9 + 1 = 47 bit times, or 117,500 ns. The upper limit adds 50 us for register accesses
  // and polling.
  EXPECT_GE(elapsed, 47 * 2500u);
  EXPECT_LT(elapsed, 47 * 2500u + 50000u);
}

// The two counts are the transactions each expander recorded. An expander that is absent or does
// not acknowledge its address records none.
struct FailureCase {
  const char* name;
  std::function<void(sim::host::HostPlatform&)> setup;
  size_t to_0x22;
  size_t to_0x23;
};

class ExpanderFailures : public ::testing::TestWithParam<FailureCase> {};

// ProgramBoardExpanders does not stop at a failed transfer: with expander 0 gone, the three
// transfers to expander 1 must still go out.
TEST_P(ExpanderFailures, EveryTransferIsStillAttempted) {
  const FailureCase& c = GetParam();
  auto p = MakePlatform();
  c.setup(*p);
  PlatformInfo info{};
  info.BoardId = 4;
  ProgramBoardExpanders(&info);
  auto* i2c = p->machine.FindAs<sim::I2cController>("i2c");
  // Unlike Expander(), this accepts a detached address and counts it as zero.
  auto count = [&](uint8_t address) {
    auto* e = dynamic_cast<sim::IoExpander*>(i2c->Targets().At(address));
    return e == nullptr ? 0 : e->Transactions().size();
  };
  EXPECT_EQ(count(0x22), c.to_0x22);
  EXPECT_EQ(count(0x23), c.to_0x23);
  // Each transfer reads register 0 once before anything else, so these reads count attempts,
  // including those that no expander saw.
  EXPECT_EQ(Accesses(p->machine, Space::Mmio, Op::Read, kBarBase + 0x00).size(), 6u) << "six transfers";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExpanderFailures,
    ::testing::Values(
        FailureCase{"expander_1_absent",
                    [](sim::host::HostPlatform& p) { p.machine.FindAs<sim::I2cController>("i2c")->Targets().Detach(0x23); },
                    3, 0},
        FailureCase{"expander_0_absent",
                    [](sim::host::HostPlatform& p) { p.machine.FindAs<sim::I2cController>("i2c")->Targets().Detach(0x22); },
                    0, 3},
        FailureCase{"expander_0_naks",
                    [](sim::host::HostPlatform& p) {
                      dynamic_cast<sim::IoExpander*>(p.machine.FindAs<sim::I2cController>("i2c")->Targets().At(0x22))
                          ->SetNoAcknowledge(true);
                    },
                    0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Expander 0 still answers, as the second call shows, so the error comes from the transfers to the
// detached expander 1, which are the last ones sent.
TEST(ExpanderFailureStatus, TheTableReturnsTheLastTransfersStatus) {
  auto p = MakePlatform();
  p->machine.FindAs<sim::I2cController>("i2c")->Targets().Detach(0x23);
  const ExpanderPinEntry entries[] = {0x00, 0x01};
  EXPECT_EQ(ProgramExpanderTable(entries, 2), EFI_DEVICE_ERROR);
  EXPECT_EQ(WriteExpanderRegisters(0, 0xFFFFFF, 0, 0), EFI_SUCCESS);
}

TEST(I2cWriteTransfer, ANotAcknowledgedAddressAbortsClearsTheAbortAndDisables) {
  auto p = MakePlatform();
  const UINT8 bytes[4] = {0x84, 0, 0, 0};
  // No target sits at 0x30; the expanders answer at 0x22 and 0x23.
  EXPECT_EQ(I2cWrite(kBarBase, 0x30, bytes), EFI_DEVICE_ERROR);
  const long abort_seen = IndexOf(p->machine, Space::Mmio, Op::Read, kBarBase + 0x2C);
  ASSERT_GE(abort_seen, 0);
  long last_clear = -1;
  // Walks through all the matches: each search starts at i, and ++i steps past the one just found.
  // The failed search that ends the loop overwrites i, so the last hit is kept separately.
  for (long i = 0; (i = IndexOf(p->machine, Space::Mmio, Op::Read, kBarBase + 0x54, i)) >= 0; ++i) last_clear = i;
  const long last_disable_write = [&] {
    long last = -1;
    for (long i = 0; (i = IndexOf(p->machine, Space::Mmio, Op::Write, kBarBase + 0x6C, i)) >= 0; ++i) last = i;
    return last;
  }();
  // The last accesses are compared because setup also disables the controller and reads 0x54; the
  // first ones would say nothing about the cleanup after the abort.
  EXPECT_GT(last_disable_write, last_clear) << "abort cleared, then disabled";
  EXPECT_EQ(p->machine.Trace().Entries()[last_disable_write].value, 0u);
  EXPECT_EQ(p->machine.MmioRead(kBarBase + 0x80, 4), 0u) << "abort source cleared";
  EXPECT_EQ(p->machine.MmioRead(kBarBase + 0x9C, 4), 0u);
}

struct NoControllerCase {
  const char* name;
  std::function<void(sim::host::HostPlatform&)> setup;
};

class NoController : public ::testing::TestWithParam<NoControllerCase> {};

// A register 0 that reads as zero or as all ones means there is no controller. The transfer must
// then give up before its first write, the disable included.
TEST_P(NoController, EveryTransferIsADeviceErrorAndNothingIsWritten) {
  auto p = MakePlatform();
  GetParam().setup(*p);
  p->machine.Trace().Clear();
  const UINT8 bytes[4] = {0x84, 0, 0, 0};
  EXPECT_EQ(I2cWrite(kBarBase, 0x22, bytes), EFI_DEVICE_ERROR);
  EXPECT_EQ(WriteExpanderRegisters(1, 0, 0, 0), EFI_DEVICE_ERROR);
  for (const auto& a : ControllerAccesses(*p, kBarBase)) EXPECT_EQ(a.op, Op::Read);
  // One read for I2cWrite and three for WriteExpanderRegisters, which goes on to its next transfer
  // after an error.
  EXPECT_EQ(ControllerAccesses(*p, kBarBase).size(), 4u) << "register 0 once per transfer";
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, NoController,
    ::testing::Values(
        NoControllerCase{"reads_all_ones",
                         [](sim::host::HostPlatform& p) { p.machine.FindAs<sim::I2cController>("i2c")->Settings().present = false; }},
        NoControllerCase{"reads_zero",
                         [](sim::host::HostPlatform& p) {
                           // A failed ASSERT leaves only this lambda, not the test that called it,
                           // though the test is still reported as failed.
                           ASSERT_TRUE(p.machine.Preset(Space::Mmio, kBarBase + 0x00, 4, 0));
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

// Virtual time is what these tests measure; a slow register makes the
// deadline loops short on the host.
std::unique_ptr<sim::host::HostPlatform> SlowRegisters(const std::function<void(sim::I2cControllerConfig&)>& setup) {
  sim::MachineConfig config;
  setup(config.i2c);
  auto p = MakePlatform(config);
  // At 20 us an access, a bound of 1,600,000,000 ticks is reached after about 33,000 register
  // reads.
  p->machine.Costs().mmio_ns = 20000;
  // The polls get no room in the trace, so tests on this platform must judge by the clock and the
  // devices, not by trace searches.
  p->machine.Trace().SetCapacity(0);
  return p;
}

// Limits are in time-stamp ticks. enable_left is what register 0x6C holds afterwards: 1 if the
// call returned without writing the disable, 0 if it wrote one, even one that never took effect.
struct TimeoutCase {
  const char* name;
  std::function<void(sim::I2cControllerConfig&)> setup;
  EFI_STATUS status;
  uint64_t min_ticks, max_ticks;
  uint32_t enable_left;
};

class TransferBounds : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TransferBounds, EveryWaitEndsAtItsDeadline) {
  const TimeoutCase& c = GetParam();
  auto p = SlowRegisters(c.setup);
  const UINT8 bytes[4] = {0x84, 0, 0, 0};
  const uint64_t start = p->machine.Clock().Tsc();
  EXPECT_EQ(I2cWrite(kBarBase, 0x22, bytes), c.status);
  const uint64_t ticks = p->machine.Clock().Tsc() - start;
  EXPECT_GE(ticks, c.min_ticks);
  EXPECT_LE(ticks, c.max_ticks);
  EXPECT_EQ(p->machine.MmioRead(kBarBase + 0x6C, 4), c.enable_left);
}

// 20 us a register read is 48,000 ticks at 2.4 GHz; a few of them of slack.
constexpr uint64_t kSlack = 2000000;

// The slack of 2,000,000 ticks is about 41 register accesses, far less than another bound, so a
// wait that runs twice or is skipped falls outside the limits.
INSTANTIATE_TEST_SUITE_P(
    Faults, TransferBounds,
    ::testing::Values(
        // Enable status never follows: EFI_TIMEOUT after one transfer bound, the controller left enabled.
        TimeoutCase{"enable_never_shows", [](sim::I2cControllerConfig& c) { c.enable_never_sets = true; }, EFI_TIMEOUT,
                    kTicks, kTicks + kSlack, 1},
        // The transfer never finishes: its deadline, then the disable that never completes is bounded too.
        TimeoutCase{"bus_hangs", [](sim::I2cControllerConfig& c) { c.hang = true; }, EFI_TIMEOUT, 2 * kTicks,
                    2 * kTicks + kSlack, 0},
        // The bytes went out; only the disable never completes: success after the bound.
        TimeoutCase{"disable_never_completes", [](sim::I2cControllerConfig& c) { c.disable_never_completes = true; },
                    EFI_SUCCESS, kTicks, kTicks + kSlack, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults by target address, as the wire sees them: a part that does not
// acknowledge its address or its bytes fails only its own transfers; one
// that holds the clock keeps the whole bus, so the other expander's
// transfers time out too.
struct TargetFaultCase {
  const char* name;
  uint8_t address;
  sim::I2cTargetFault fault;
  EFI_STATUS status_0x22, status_0x23;  // WriteExpanderRegisters: its last transfer
  size_t transactions_0x22, transactions_0x23;  // what each expander saw start
  uint64_t aborts;
  bool bus_held;
  // A transfer that times out costs two bounds, its own and that of the disable: six such
  // transfers make 12, three make 6.
  uint64_t deadlines;  // transfer bounds the two calls wait out
};

class TargetFaults : public ::testing::TestWithParam<TargetFaultCase> {};

// Expander 0 is always written first. A clock held by 0x22 therefore spoils both calls, while one
// held by 0x23 comes too late to affect the first.
TEST_P(TargetFaults, FailTheTransfersTheyReach) {
  const TargetFaultCase& c = GetParam();
  auto p = SlowRegisters([&c](sim::I2cControllerConfig& config) { config.target_faults[c.address] = c.fault; });
  const uint64_t start = p->machine.Clock().Tsc();
  // The arguments are configuration, polarity and output, here board 10's images, although the
  // output image is sent first.
  EXPECT_EQ(WriteExpanderRegisters(0, 0x088CE0, 0, 0xFFFFFF), c.status_0x22);
  EXPECT_EQ(WriteExpanderRegisters(1, 0xFFF000, 0, 0x000FFF), c.status_0x23);
  const uint64_t ticks = p->machine.Clock().Tsc() - start;
  auto* i2c = p->machine.FindAs<sim::I2cController>("i2c");
  EXPECT_EQ(Expander(*p, 0x22)->Transactions().size(), c.transactions_0x22);
  EXPECT_EQ(Expander(*p, 0x23)->Transactions().size(), c.transactions_0x23);
  EXPECT_EQ(i2c->Aborts(), c.aborts);
  EXPECT_EQ(i2c->BusHeld(), c.bus_held);
  EXPECT_GE(ticks, c.deadlines * kTicks);
  // One slack for each of the six transfers.
  EXPECT_LE(ticks, c.deadlines * kTicks + 6 * kSlack);
}

// An unacknowledged address or byte raises an abort and ends the transfer early, so those cases
// wait out no deadline. A held clock raises no abort at all, and only the deadline ends the
// transfer.
INSTANTIATE_TEST_SUITE_P(
    ByAddress, TargetFaults,
    ::testing::Values(
        TargetFaultCase{"address_not_acknowledged", 0x23, sim::I2cTargetFault::NoAck, EFI_SUCCESS, EFI_DEVICE_ERROR, 3,
                        0, 3, false, 0},
        // The address is taken, the command byte is not: the expander saw each transfer start, and nothing written.
        TargetFaultCase{"bytes_not_acknowledged", 0x22, sim::I2cTargetFault::DataNoAck, EFI_DEVICE_ERROR, EFI_SUCCESS,
                        3, 3, 3, false, 0},
        // Every transfer waits out its deadline, then the disable its own.
        TargetFaultCase{"first_holds_the_clock", 0x22, sim::I2cTargetFault::HoldsClock, EFI_TIMEOUT, EFI_TIMEOUT, 0, 0,
                        0, true, 12},
        TargetFaultCase{"second_holds_the_clock", 0x23, sim::I2cTargetFault::HoldsClock, EFI_SUCCESS, EFI_TIMEOUT, 3, 0,
                        0, true, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardExpanders, AnEarlierPlatformInfoRecordDrivesTheMainSequencesExpanderStep) {
  auto p = MakePlatform();
  // A 16-byte GUID followed by the 10-byte record. The zero fill also supplies the high byte of
  // BoardId, so setting its low byte below gives board 10.
  std::vector<uint8_t> body(16 + 10, 0);
  std::memcpy(body.data(), &PlatformInfoHobGuid, 16);
  body[16 + 2] = 10;  // BoardId
  // The record must be in place before Boot, because the sequence started there is what picks it
  // up.
  p->foundation.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, body.data(), static_cast<uint16_t>(body.size()));
  sim::BootPlan plan;
  plan.permanent_memory = false;
  const auto outcome = p->Boot(plan);
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  EXPECT_EQ(Sent(*p, 0x22).size(), 3u);
  EXPECT_EQ(Sent(*p, 0x23).size(), 3u);
}

TEST(BoardExpanders, TheMainSequenceSendsNothingForAnIdentifiedBoard) {
  sim::MachineConfig config;
  // Board identification maps this product name to 0x56, one of the boards without expanders.
  config.fru.fields.product_name = "Tessel ULT";
  auto p = MakePlatform(config);
  sim::BootPlan plan;
  plan.permanent_memory = false;
  p->Boot(plan);
  EXPECT_TRUE(Expander(*p, 0x22)->Transactions().empty());
  EXPECT_TRUE(ControllerAccesses(*p, kBarBase).empty());
}

}  // namespace

namespace {

// Wherever in the polling loop the abort lands, it is reported: the loop
// never takes the end of activity that an abort causes for a finished transfer.
class AbortTiming : public ::testing::TestWithParam<uint64_t> {};

TEST_P(AbortTiming, ANotAcknowledgingExpanderIsAlwaysADeviceError) {
  auto p = MakePlatform();
  // The cost of a register access sets how far apart the polls are, and so at which point of the
  // loop the abort becomes visible.
  p->machine.Costs().mmio_ns = GetParam();
  p->machine.FindAs<sim::I2cController>("i2c")->Targets().Detach(0x22);
  const UINT8 bytes[4] = {0x84, 0, 0, 0};
  EXPECT_EQ(I2cWrite(kBarBase, 0x22, bytes), EFI_DEVICE_ERROR);
}

// Unevenly spaced costs, so that the abort falls at different points between two polls. The value
// itself becomes the test name, such as "60ns".
INSTANTIATE_TEST_SUITE_P(RegisterCosts, AbortTiming, ::testing::Values(60, 90, 100, 110, 130, 170, 230, 310),
                         [](const auto& info) { return std::to_string(info.param) + "ns"; });

}  // namespace
