// Processor mailboxes, the training event and checkpoints, through the table.
#include "meminit/MemInitSupport.h"
#include "policy/PolicyBlockBuilder.h"
#include "records/PolicyBlockTable.h"
#include "sim/machine/devices/CpuMailboxes.h"

namespace {

using namespace meminit_support;

// What a word from Scratch(4, 0xEE) reads as while no service has stored to it.
constexpr uint32_t kUntouched = 0xEEEEEEEE;

// Makes the answer depend on both inputs: command 0x1234 with data 0x10 gives 0x12340 + 0x10 =
// 0x12350, so a test can tell whether the data word was sent.
uint32_t Respond(uint32_t command, uint32_t data) { return command * 16 + data; }

// Gives every mailbox the same behaviour, so one configuration serves whichever type a
// parameterized test picks.
sim::MachineConfig Mailboxes(const sim::MailboxBehaviour& behaviour) {
  sim::MachineConfig config;
  for (auto& m : config.mailboxes) m = behaviour;
  return config;
}

// The well-behaved baseline; the failure tests copy it and change one property each.
sim::MailboxBehaviour Answering() {
  sim::MailboxBehaviour b;
  b.completion = 0x21;
  b.respond = Respond;
  return b;
}

// Writes to the mailbox registers, in order, as (space, address, value).
std::vector<std::tuple<Space, uint64_t, uint64_t>> MailboxWrites(const sim::Machine& m) {
  std::vector<std::tuple<Space, uint64_t, uint64_t>> out;
  for (const auto& a : m.Trace().Entries()) {
    if (a.op != Op::Write) continue;
    // Compares the low 16 bits alone, so the data register at 0x5DA0 and the interface at 0x5DA4
    // are found wherever the window has been placed.
    const bool mmio = a.space == Space::Mmio && (a.address & 0xFFFF) >= 0x5DA0 && (a.address & 0xFFFF) < 0x5DA8;
    const bool msr = a.space == Space::Msr && (a.address == 0x150 || a.address == 0x607 || a.address == 0x608);
    if (mmio || msr) out.emplace_back(a.space, a.address, a.value);
  }
  return out;
}

struct WriteCase {
  const char* name;
  uint32_t type;
  // Compared with the trace as a whole, so order counts and an extra write fails the test.
  std::vector<std::tuple<Space, uint64_t, uint64_t>> writes;
};

class MailboxWriteTest : public MemInitTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(MailboxWriteTest, SendsTheCommandAndReportsTheCompletionByte) {
  const WriteCase& c = GetParam();
  Start(Mailboxes(Answering()));
  const uint32_t status = Scratch(4, 0xEE);
  // The arguments are the type, the command, the data and the address that receives the status.
  EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {c.type, 0x1234, 0xCAFE, status})), EFI_SUCCESS);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, status), 0x21u);
  EXPECT_EQ(MailboxWrites(p->machine), c.writes);
  auto* boxes = p->machine.FindAs<sim::CpuMailboxes>("cpu-mailboxes");
  // Asserted before indexing, and it also proves that the exchange issued a single command.
  ASSERT_EQ(boxes->Commands().size(), 1u);
  EXPECT_EQ(boxes->Commands()[0].type, c.type);
  EXPECT_EQ(boxes->Commands()[0].command, 0x1234u);
  EXPECT_EQ(boxes->Commands()[0].data, 0xCAFEu);
}

// The interface word is the command with bit 31 set: 0x1234 becomes 0x80001234. Types 1 and 3
// write the data register first, so the data is in place when the command word arrives. Type 2 has
// one 64-bit register and needs one write, with the command word in the upper half and 0xCAFE in
// the lower.
INSTANTIATE_TEST_SUITE_P(
    Types, MailboxWriteTest,
    ::testing::Values(WriteCase{"MchWindow", 1, {{Space::Mmio, 0xFED15DA0, 0xCAFE}, {Space::Mmio, 0xFED15DA4, 0x80001234}}},
                      WriteCase{"Msr150", 2, {{Space::Msr, 0x150, 0x800012340000CAFEull}}},
                      WriteCase{"Msr607And608", 3, {{Space::Msr, 0x608, 0xCAFE}, {Space::Msr, 0x607, 0x80001234}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  uint32_t type;
  uint32_t data;    // expected data word after the exchange
  uint32_t status;  // expected status
};

class MailboxReadTest : public MemInitTest, public ::testing::WithParamInterface<ReadCase> {};

// The mailbox answers command * 16 + its data register; after a command the
// interface holds the command's upper bits and the completion code 0x21.
TEST_P(MailboxReadTest, ReturnsTheAnswerAndTheStatusOfTheType) {
  const ReadCase& c = GetParam();
  Start(Mailboxes(Answering()));
  const uint32_t data = Scratch(4);
  // A nonzero input makes it visible in the answer whether the service passed the caller's word to
  // the mailbox.
  p->memory.WriteValue<uint32_t>(data, 0x10);
  const uint32_t status = Scratch(4, 0xEE);
  EXPECT_EQ(uint32_t(Call(kCpuMailboxRead, {c.type, 0x1234, data, status})), EFI_SUCCESS);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, data), c.data);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, status), c.status);
}

// Types 1 and 3 answer 0x1234 * 16 = 0x12340, without the caller's 0x10; type 2 sends that word
// and gets 0x12350. Type 1 returns the interface as it stands, 0x1221, which is the command's
// upper byte 0x12 above the completion code, while types 2 and 3 reduce it to the byte 0x21.
INSTANTIATE_TEST_SUITE_P(Types, MailboxReadTest,
                         ::testing::Values(ReadCase{"MchWindowWholeInterface", 1, 0x12340, 0x1221},
                                           ReadCase{"Msr150SendsTheDataWord", 2, 0x12350, 0x21},
                                           ReadCase{"Msr607And608", 3, 0x12340, 0x21}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameter is the mailbox type, so each rule below is checked for all three register layouts.
class MailboxFailureTest : public MemInitTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MailboxFailureTest, AStuckMailboxTimesOutAfter1000PollsAndGetsNoCommand) {
  sim::MailboxBehaviour stuck = Answering();
  stuck.stuck_busy = true;
  Start(Mailboxes(stuck));
  const uint32_t status = Scratch(4, 0xEE);
  // This is the simulated clock, so the wait is measured in machine time and does not depend on
  // the speed of the host.
  const uint64_t start = p->machine.Clock().NowNs();
  EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {GetParam(), 1, 2, status})), EFI_TIMEOUT);
  EXPECT_GE(p->machine.Clock().NowNs() - start, 1000000u) << "1000 polls of at least 1 us";
  // The ready check comes before both register writes, so not even the data register is touched.
  EXPECT_TRUE(MailboxWrites(p->machine).empty());
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, status), kUntouched);
  const uint32_t data = Scratch(4, 0xEE);
  // The read service waits in the same way and gives up before it stores an answer in the caller's
  // word.
  EXPECT_EQ(uint32_t(Call(kCpuMailboxRead, {GetParam(), 1, data, status})), EFI_TIMEOUT);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, data), kUntouched);
}

TEST_P(MailboxFailureTest, ReadBacksThatDisagreeInBothPartsAreInvalidAndLeaveTheStatus) {
  sim::MailboxBehaviour unstable = Answering();
  unstable.unstable = true;
  Start(Mailboxes(unstable));
  const uint32_t status = Scratch(4, 0xEE);
  // Unlike the timeout, this result comes from a mailbox that does read ready; the value it gives
  // back cannot be relied on, so the caller's status word keeps its old content.
  EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {GetParam(), 1, 2, status})), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, status), kUntouched);
  const uint32_t data = Scratch(4, 0xEE);
  EXPECT_EQ(uint32_t(Call(kCpuMailboxRead, {GetParam(), 1, data, status})), EFI_INVALID_PARAMETER);
  // Both calls share this word, so it shows that neither of them stored a status.
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, status), kUntouched);
}

TEST_P(MailboxFailureTest, AMailboxStillBusyAfterTheCommandIsNotReported) {
  sim::MailboxBehaviour slow = Answering();
  // 50 ms of latency. The wait after the command runs out first, and its outcome is not turned
  // into an error: the call still returns success.
  slow.latency_ns = 50000000;  // far beyond the 1000 polls
  Start(Mailboxes(slow));
  const uint32_t status = Scratch(4, 0xEE);
  EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {GetParam(), 1, 2, status})), EFI_SUCCESS);
}

TEST_P(MailboxFailureTest, AMailboxBusyAtFirstIsWaitedFor) {
  sim::MailboxBehaviour late = Answering();
  // The boot runs with no initial busy time; the real one is set afterwards, because it is an
  // absolute moment on a clock that the boot itself advances.
  late.busy_at_start_ns = 0;
  Start(Mailboxes(late));
  auto* boxes = p->machine.FindAs<sim::CpuMailboxes>("cpu-mailboxes");
  // 200 us is well inside the limit of 1000 polls of at least 1 us, so the service must wait and
  // then succeed.
  boxes->Behaviour(GetParam()).busy_at_start_ns = p->machine.Clock().NowNs() + 200000;  // 200 us more
  const uint32_t status = Scratch(4, 0xEE);
  EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {GetParam(), 0x55, 2, status})), EFI_SUCCESS);
  ASSERT_EQ(boxes->Commands().size(), 1u);
  // The command must not have reached the mailbox before the moment it became free.
  EXPECT_GE(boxes->Commands()[0].time_ns, boxes->Behaviour(GetParam()).busy_at_start_ns);
}

INSTANTIATE_TEST_SUITE_P(Types, MailboxFailureTest, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

TEST_F(MemInitTest, MailboxType4NeverReadsReadyAndWritesNothing) {
  Start();
  const uint32_t status = Scratch(4, 0xEE);
  const uint64_t start = p->machine.Clock().NowNs();
  // No mailbox belongs to type 4, yet the service runs the full wait and reports a timeout, not a
  // bad parameter.
  EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {4, 1, 2, status})), EFI_TIMEOUT);
  EXPECT_GE(p->machine.Clock().NowNs() - start, 1000000u);
  // Looks at every MMIO and MSR write, not just those MailboxWrites would pick out, since a wrong
  // type could end up at some other register.
  for (const auto& a : Trace()) {
    EXPECT_FALSE(a.op == Op::Write && (a.space == Space::Mmio || a.space == Space::Msr)) << sim::FormatAccess(a);
  }
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, status), kUntouched);
}

TEST_F(MemInitTest, MailboxType1FollowsTheMemoryControllerBaseReadAfresh) {
  Start(Mailboxes(Answering()));
  // Moves the window after the boot. The low bit is not part of the base, so 0xFED20001 gives
  // 0xFED20000 + 0x5DA0 = 0xFED25DA0; a base remembered from the boot would give 0xFED15DA0.
  p->machine.MmioWrite(PciAddr(0, 0, 0, 0x48), 4, 0xFED20001);
  p->machine.Trace().Clear();
  const uint32_t status = Scratch(4);
  EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {1, 0x77, 5, status})), EFI_SUCCESS);
  const auto writes = MailboxWrites(p->machine);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(std::get<1>(writes[0]), 0xFED25DA0u);
  EXPECT_EQ(std::get<1>(writes[1]), 0xFED25DA4u);
}

// 0 and all-ones (an absent host bridge) place no window: base + 0x5DA4
// would wrap into low memory. The mailbox then never reads ready.
TEST_F(MemInitTest, MailboxType1WithAnUnplacedBaseTimesOutWithNoAccessThroughIt) {
  // The middle value has its low bit set but a base of zero, so testing the whole register against
  // 0 would not be enough.
  for (const uint32_t base : {0x00000000u, 0x00000001u, 0xFFFFFFFFu}) {
    // Each round boots a new platform, so nothing from the previous base carries over.
    Start(Mailboxes(Answering()));
    ASSERT_TRUE(p->machine.Preset(Space::Pci, PciAddr(0, 0, 0, 0x48), 4, base));
    // Confirms that the preset value is what a read returns; without this the test could pass with
    // a normal base in place.
    ASSERT_EQ(p->machine.MmioRead(PciAddr(0, 0, 0, 0x48), 4), base);
    p->machine.Trace().Clear();
    const uint32_t status = Scratch(4, 0xEE);
    const uint32_t data = Scratch(4, 0xEE);
    EXPECT_EQ(uint32_t(Call(kCpuMailboxWrite, {1, 0x77, 5, status})), EFI_TIMEOUT) << std::hex << base;
    EXPECT_EQ(uint32_t(Call(kCpuMailboxRead, {1, 0x77, data, status})), EFI_TIMEOUT) << std::hex << base;
    // Reads of the base register are recorded under Space::Pci, so they are allowed here while any
    // access through the window fails.
    for (const auto& a : Trace()) EXPECT_NE(a.space, Space::Mmio) << std::hex << base << ": " << sim::FormatAccess(a);
    EXPECT_EQ(GuestRead<uint32_t>(p->memory, status), kUntouched);
    EXPECT_EQ(GuestRead<uint32_t>(p->memory, data), kUntouched);
  }
}

// ---- Training event and checkpoints. ----

class TrainingHooksTest : public MemInitTest {
 protected:
  void SetUp() override {
    Start();
    // Exported after Start because the call table belongs to the platform Start creates. The
    // handler returns all-ones so that a hook passing this result on would be noticed: the tests
    // expect 0.
    handler = p->calls.Export("TestTrainingEventHandler", 1, [this](const uint32_t* a) {
      contexts.push_back(a[0]);
      return uint64_t{0xFFFFFFFF};
    });
  }
  sim::GuestAddr handler = 0;
  std::vector<uint32_t> contexts;
};

TEST_F(TrainingHooksTest, Event43CallsTheHandlerWithTheContext) {
  // Offset 220 is position 53 of the table (8 + 4 * 53), which publication leaves empty for the
  // handler's address.
  p->memory.WriteValue<uint32_t>(block + 220, handler);
  EXPECT_EQ(uint32_t(Call(kTrainingEventHook, {0xABCD0000, 0x43})), 0u);
  EXPECT_EQ(contexts, (std::vector<uint32_t>{0xABCD0000}));
  EXPECT_EQ(uint32_t(Call(kTrainingEventHook, {0xABCD0000, 0x42})), 0u);
  EXPECT_EQ(contexts.size(), 1u) << "other events call nothing";
}

TEST_F(TrainingHooksTest, AnEmptyHandlerPositionCallsNothing) {
  // An address of zero must be skipped rather than called; the hook still returns 0.
  EXPECT_EQ(uint32_t(Call(kTrainingEventHook, {0xABCD0000, 0x43})), 0u);
  EXPECT_TRUE(contexts.empty());
}

TEST_F(TrainingHooksTest, ReportCheckpointWritesContextPortsAndMchBar) {
  // The checkpoint occupies bytes 9412 and 9413; the 0xEE fill lets the neighbours 9411 and 9414
  // show that just two bytes were written.
  const uint32_t context = Scratch(9416, 0xEE);
  EXPECT_EQ(uint16_t(Call(kReportCheckpoint, {context, 0xB7D5})), 0xB7D5);
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, context + 9412), 0xB7D5);
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, context + 9411), 0xEE);
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, context + 9414), 0xEE);
  const long high = IndexOf(p->machine, Space::Io, Op::Write, 0x81);
  const long low = IndexOf(p->machine, Space::Io, Op::Write, 0x80);
  // Needed before the comparison: if port 0x81 were never written, a negative index would still
  // count as lower than that of port 0x80.
  ASSERT_GE(high, 0);
  ASSERT_GT(low, high) << "port 0x81 first";
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x81), (std::vector<uint64_t>{0xB7}));
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x80), (std::vector<uint64_t>{0xD5}));
  // The third copy is one 16-bit write, whereas the ports take the value as two bytes, 0xB7 and
  // then 0xD5.
  const auto mch = Accesses(p->machine, Space::Mmio, Op::Write, 0xFED10000 + 0x5428);
  ASSERT_EQ(mch.size(), 1u);
  EXPECT_EQ(mch[0].width, 2);
  EXPECT_EQ(mch[0].value, 0xB7D5u);
}

TEST(ReportCheckpoint, WithoutAPublishedPolicyWritesPortsAndContextOnly) {
  // Uses no fixture because MemInitTest's Start boots and publishes. The platform must still exist
  // first, since building the table allocates from it.
  auto p = MakePlatform();
  PolicyBlockTable* table = nullptr;
  ASSERT_EQ(BuildPolicyBlockTable(&table), EFI_SUCCESS);  // built, never published
  void* block = nullptr;
  ASSERT_EQ(GetPolicyBlock(table, 5, &block), EFI_SUCCESS);
  // Slot 37 is kReportCheckpoint, at offset 8 + 4 * 37 = 156. The block's pointer value doubles as
  // its guest address, which is why it can be cast and read this way.
  const uint32_t service = GuestRead<uint32_t>(p->memory, uint32_t(reinterpret_cast<uintptr_t>(block)) + 8 + 4 * 37);
  const uint32_t context = p->memory.Allocate(9416, 8, "context");
  p->machine.Trace().Clear();
  // Both port writes and the context write happen even though the call reports failure; just the
  // write that needs the policy is left out.
  EXPECT_EQ(uint32_t(p->calls.Call(service, {context, 0x1234})), EFI_NOT_FOUND);
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, context + 9412), 0x1234);
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x81), (std::vector<uint64_t>{0x12}));
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x80), (std::vector<uint64_t>{0x34}));
  for (const auto& a : p->machine.Trace().Entries()) EXPECT_NE(a.space, Space::Mmio) << sim::FormatAccess(a);
}

}  // namespace
