// The sideband message write behind the GPIO locks: the register sequence
// on the bridge, the busy and response handling, and hiding.
#include "pch/gpio_support.h"

namespace {

using namespace gpio_support;

// Configuration space is mapped from 0xE0000000: device 31 << 15 is 0xF8000 and function 1 << 12
// is 0x1000.
constexpr uint64_t kBridge = 0xE00F9000;  // 0:31:1

// Returns the register offsets of the bridge writes in trace order. WrittenValues looks at one
// address at a time, so the order between different registers can only be checked through this
// list.
std::vector<uint64_t> BridgeWrites(const sim::Machine& m) {
  std::vector<uint64_t> out;
  for (const auto& a : m.Trace().Entries()) {
    if (a.space == Space::Pci && a.op == Op::Write && a.address >= kBridge && a.address < kBridge + 0x1000) {
      out.push_back(a.address - kBridge);
    }
  }
  return out;
}

TEST(SidebandMessageWrite, LoadsAddressDataOpcodeAndByteEnablesThenStarts) {
  auto p = GpioPlatform();
  Bridge(*p).Config().Set(0xD8, 2, 0xAAF8);  // bits 6:3 kept, bit 7 and the old opcode replaced
  // Drops whatever the setup recorded, so the exact comparisons below see the message write alone.
  p->machine.Trace().Clear();
  EXPECT_EQ(SidebandMessageWrite(0xAE, 0x009C, 0x00800010), EFI_SUCCESS);
  // The second write to 0xD8 has to come last: it sets the start bit, and by then address, data,
  // opcode and byte enables must all be loaded.
  EXPECT_EQ(BridgeWrites(p->machine), (std::vector<uint64_t>{0xD0, 0xDC, 0xD8, 0xDA, 0xD4, 0xD8}));
  // The port ID goes into bits 31:24 and the register offset into the low bits.
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, kBridge + 0xD0), (std::vector<uint64_t>{0xAE00009C}));
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, kBridge + 0xDC), (std::vector<uint64_t>{0}));
  // From the preset 0xAAF8, opcode 0x13 replaces the upper byte and the low byte 0xF8 loses bit 7,
  // giving 0x1378. Setting bit 0 then starts the message.
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, kBridge + 0xD8), (std::vector<uint64_t>{0x1378, 0x1379}));
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, kBridge + 0xDA), (std::vector<uint64_t>{0xF000}));
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, kBridge + 0xD4), (std::vector<uint64_t>{0x00800010}));
  // 0xD8 and 0xDA share a dword, so a 32-bit write to the first would overwrite the second as
  // well.
  for (uint16_t reg : {0xD8, 0xDA}) EXPECT_EQ(Accesses(p->machine, Space::Pci, Op::Write, kBridge + reg)[0].width, 2);
  EXPECT_EQ(Window(*p).Get(0xAE, 0x9C), 0x00800010u) << "the TX lock register took the message";
}

TEST(SidebandMessageWrite, WaitsForTheFabricInVirtualTime) {
  sim::MachineConfig config;
  config.gpio.message.latency_ns = 40000;
  auto p = GpioPlatform(kLpcH, config);
  EXPECT_EQ(SidebandMessageWrite(0xAF, 0x90, 1), EFI_SUCCESS);
  const auto& message = Bridge(*p).Messages().Messages().at(0);
  EXPECT_TRUE(message.completed);
  const auto reads = Accesses(p->machine, Space::Pci, Op::Read, kBridge + 0xD8);
  ASSERT_FALSE(reads.empty());
  // The last poll must have seen the busy bit clear, so the wait ended on completion and not on
  // the poll limit.
  EXPECT_EQ(reads.back().value & 1, 0u);
  EXPECT_GE(reads.back().time_ns - message.start_ns, 40000u);
  // With a pause of 1000 ns between reads, the 40000 ns latency would be covered by about 40
  // polls, well short of this bound.
  EXPECT_GT(reads.size(), 100u) << "polled while busy, without delays between reads";
}

struct MessageCase {
  const char* name;
  bool hidden;
  const char* fault;  // of the bridge, or ""
  EFI_STATUS status;
  bool sent;  // the message was started
};

class MessageOutcome : public ::testing::TestWithParam<MessageCase> {};

// Runs one write per combination of bridge visibility and fabric answer. The bridge must end in
// the visibility it started with even when the answer is an error, so hiding again cannot depend
// on success.
TEST_P(MessageOutcome, ReportsTheFabricsAnswerAndLeavesTheBridgeAsItFoundIt) {
  const MessageCase& c = GetParam();
  sim::MachineConfig config;
  config.gpio.bridge_hidden = c.hidden;
  auto p = GpioPlatform(kLpcH, config);
  // An empty string means no fault. The assertion stops the case if the bridge refuses the fault
  // name, since it would otherwise run as a fault-free one.
  if (*c.fault != 0) ASSERT_TRUE(Bridge(*p).SetFault(c.fault));
  EXPECT_EQ(SidebandMessageWrite(0xAF, 0x90, 0x00001000), c.status);
  EXPECT_EQ(Bridge(*p).Messages().Messages().size(), c.sent ? 1u : 0u);
  // An error answer must leave the target register at its initial 0.
  EXPECT_EQ(Window(*p).Get(0xAF, 0x90), c.status == EFI_SUCCESS ? 0x00001000u : 0u);
  EXPECT_EQ(Bridge(*p).Hidden(), c.hidden);
  const auto writes = BridgeWrites(p->machine);
  if (c.hidden) {
    ASSERT_GE(writes.size(), 2u);
    // Writing 0 to 0xE1 unhides and 1 hides again. These must enclose all other bridge writes,
    // because the message registers are used in between.
    EXPECT_EQ(writes.front(), 0xE1u);
    EXPECT_EQ(writes.back(), 0xE1u);
    EXPECT_EQ(WrittenValues(p->machine, Space::Pci, kBridge + 0xE1), (std::vector<uint64_t>{0, 1}));
  } else {
    EXPECT_TRUE(WrittenValues(p->machine, Space::Pci, kBridge + 0xE1).empty());
  }
  // The first access is the vendor-ID test of hiding.
  const long vendor = IndexOf(p->machine, Space::Pci, Op::Read, kBridge + 0x00);
  // Guards the index into the trace on the next line.
  ASSERT_GE(vendor, 0);
  EXPECT_EQ(p->machine.Trace().Entries()[vendor].width, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageOutcome,
                         ::testing::Values(MessageCase{"visible", false, "", EFI_SUCCESS, true},
                                           MessageCase{"hidden", true, "", EFI_SUCCESS, true},
                                           MessageCase{"error_response", false, "message-error", EFI_DEVICE_ERROR, true},
                                           MessageCase{"hidden_error_response", true, "message-error",
                                                       EFI_DEVICE_ERROR, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A busy bit that never clears costs 0x0FFFFFFF reads of 0xD8, then the write fails.
struct StuckCase {
  const char* name;
  const char* fault;
  bool hidden;
  // False when the interface is busy from the outset: the wait before loading runs out, so no
  // message is ever started.
  bool sent;
};

class StuckBusy : public ::testing::TestWithParam<StuckCase> {};

// Counts every access to prove the poll limit exactly; one read more or less fails the test.
TEST_P(StuckBusy, GivesUpAfterTheBoundAndHidesTheBridgeAgain) {
  const StuckCase& c = GetParam();
  sim::MachineConfig config;
  config.gpio.bridge_hidden = c.hidden;
  auto p = GpioPlatform(kLpcH, config);
  ASSERT_TRUE(Bridge(*p).SetFault(c.fault));
  // Storing about 268 million reads would exhaust memory, so only a few entries are kept. Total()
  // goes on counting past the capacity.
  p->machine.Trace().SetCapacity(64);
  const uint64_t before = p->machine.Trace().Total();
  EXPECT_EQ(SidebandMessageWrite(0xAF, 0x90, 1), EFI_DEVICE_ERROR);
  const uint64_t accesses = p->machine.Trace().Total() - before;
  // The vendor-ID test, unhide and hide, and the polls that ran out; a started
  // message adds the one poll that found the interface idle and its loading:
  // six writes, two of them read-modify-writes.
  const uint64_t hide = c.hidden ? 2 : 0;
  // The hidden case that never starts comes to 1 + 2 + 268435455 = 268435458 accesses, the visible
  // one that never completes to 1 + 268435455 + 9 = 268435465.
  EXPECT_EQ(accesses, 1 + hide + 0x0FFFFFFFull + (c.sent ? 1 + 6 + 2 : 0));
  EXPECT_EQ(Bridge(*p).Messages().Messages().size(), c.sent ? 1u : 0u);
  EXPECT_EQ(Bridge(*p).Hidden(), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(Faults, StuckBusy,
                         ::testing::Values(StuckCase{"busy_before_the_message", "message-stuck-busy", true, false},
                                           StuckCase{"message_never_completes", "message-never-completes", false,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
