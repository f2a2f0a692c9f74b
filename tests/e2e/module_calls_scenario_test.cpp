// Calls into the module from outside it, as the scenarios script them: the
// reset service after the boot, and call-table services one by one, with
// what each answered, wrote and cost the machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/ScenarioBoot.h"

namespace {

using Bytes = std::vector<uint8_t>;

const sim::ModuleCall& Call(const std::vector<sim::ModuleCall>& calls, const std::string& name, size_t nth = 0) {
  for (const auto& c : calls) {
    if (c.name == name && nth-- == 0) return c;
  }
  static const sim::ModuleCall none;
  ADD_FAILURE() << "no call " << name;
  return none;
}

uint64_t Word(const sim::CallArgument& a) {
  uint64_t v = 0;
  for (size_t i = a.after.size(); i-- > 0;) v = v << 8 | a.after[i];
  return v;
}

TEST(AfterBootScenario, TheResetServiceWritesTheFullResetAndNeverReturns) {
  e2e::BootedScenario b;
  {
    auto loaded = sim::scenario::LoadMachineDescription(BOARDINIT_SOURCE_DIR "/scenarios/after-boot-reset.toml");
    const auto& s = std::get<sim::scenario::Scenario>(loaded);
    b.platform = testing_support::MakePlatform(s.machine, s.foundation);
    ASSERT_TRUE(std::holds_alternative<std::monostate>(
        sim::scenario::ApplyScenario(s, b.platform->machine, b.platform->foundation)));
    b.outcome = b.platform->Boot(s.plan);
  }
  // The boot ran to its end first: permanent memory, then the call.
  ASSERT_GE(b.outcome.phases.size(), 3u);
  EXPECT_EQ(b.outcome.phases.back().name, "permanent-memory");
  ASSERT_TRUE(b.outcome.stopped);
  EXPECT_EQ(b.outcome.stop_reason, sim::StopReason::Reset);
  ASSERT_TRUE(b.outcome.after_boot);
  ASSERT_EQ(b.outcome.after_boot->size(), 1u);
  const sim::ModuleCall& reset = b.outcome.after_boot->front();
  EXPECT_EQ(reset.name, "EFI_PEI_RESET_PPI.ResetSystem");
  EXPECT_TRUE(reset.not_called.empty());
  EXPECT_FALSE(reset.returned);
  EXPECT_NE(reset.ended.find("0xCF9"), std::string::npos) << reset.ended;
  ASSERT_EQ(reset.accesses, 1u);
  ASSERT_EQ(reset.first_accesses.size(), 1u);
  const sim::Access& a = reset.first_accesses[0];
  EXPECT_EQ(a.space, sim::Space::Io);
  EXPECT_EQ(a.op, sim::Op::Write);
  EXPECT_EQ(a.address, 0xCF9u);
  EXPECT_EQ(a.value, 0x0Eu);
  EXPECT_EQ(b.platform->machine.Resets().size(), 1u);
  EXPECT_EQ(reset.arguments.at(0).value, b.platform->foundation.PeiServices());
}

TEST(MemoryInitCallsScenario, EachServiceAnswersAsTheTableSays) {
  e2e::BootedScenario b = e2e::BootScenarioFile("memory-init-calls.toml");
  ASSERT_TRUE(b.platform);
  ASSERT_TRUE(b.outcome.memory_init_calls);
  const auto& r = *b.outcome.memory_init_calls;
  EXPECT_TRUE(r.failure.empty()) << r.failure;
  ASSERT_EQ(r.calls.size(), 14u);
  for (const auto& c : r.calls) EXPECT_TRUE(c.returned) << c.name << ": " << c.not_called << c.ended;
  EXPECT_EQ(Call(r.calls, "PciExpressOffset").result, 0xFC020u);
  // The SMBus host placed and enabled through the table reads the DDR4 type byte.
  const sim::ModuleCall& spd = Call(r.calls, "SmbusReadByte");
  EXPECT_EQ(spd.result & 0xFF, 0x0Cu);
  EXPECT_EQ(Word(spd.arguments[1]), EFI_SUCCESS);
  EXPECT_GT(spd.accesses, 4u);
  EXPECT_GT(spd.end_ns, spd.start_ns);
  // 2019-12-31 23:59:58, read back in binary.
  const sim::ModuleCall& rtc = Call(r.calls, "ReadRtcTime");
  EXPECT_EQ(rtc.result, 2019u);
  std::vector<uint64_t> fields;
  for (const auto& a : rtc.arguments) fields.push_back(Word(a));
  EXPECT_EQ(fields, (std::vector<uint64_t>{58, 59, 23, 31, 12, 2019}));
  // Upper-bank CMOS through ports 0x76/0x77.
  const sim::ModuleCall& cmos = Call(r.calls, "CmosRead");
  ASSERT_EQ(cmos.first_accesses.size(), 2u);
  EXPECT_EQ(cmos.first_accesses[0].address, 0x76u);
  EXPECT_EQ(cmos.first_accesses[0].value, 0x40u);
  const sim::ModuleCall& divide = Call(r.calls, "Divide64By64");
  EXPECT_EQ(divide.result, 14u);
  EXPECT_EQ(Word(divide.arguments[2]), 2u);
  EXPECT_EQ(Call(r.calls, "ShiftLeft64").result, 1u) << "the count is taken modulo 64";
  // Destination = source + 1: the bytes move up by one, uncorrupted.
  const sim::ModuleCall& copy = Call(r.calls, "CopyBytes");
  EXPECT_EQ(copy.arguments[1].after, (Bytes{0x11, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(copy.result, copy.arguments[0].value) << "returns the destination";
  EXPECT_EQ(Call(r.calls, "FillWords16").arguments[0].after, (Bytes{0xEF, 0xBE, 0xEF, 0xBE, 0xEF, 0xBE, 0, 0}));
  // The checkpoint lands in the context, on ports 0x81/0x80 and in the memory-controller window.
  const sim::ModuleCall& checkpoint = Call(r.calls, "ReportCheckpoint");
  const Bytes& context = checkpoint.arguments[0].after;
  ASSERT_GE(context.size(), 9414u);
  EXPECT_EQ(context[9412], 0x10);
  EXPECT_EQ(context[9413], 0xDD);
  ASSERT_EQ(checkpoint.first_accesses.size(), 3u);
  EXPECT_EQ(checkpoint.first_accesses[0].address, 0x81u);
  EXPECT_EQ(checkpoint.first_accesses[2].address, 0xFED15428u);
  EXPECT_EQ(Call(r.calls, "DebugMessage").accesses, 0u);
}

TEST(MemoryInitCallsScenario, ServicesOnDevicesThatNeverBecomeReadyEndAtTheirBounds) {
  e2e::BootedScenario b = e2e::BootScenarioFile("memory-init-call-faults.toml");
  ASSERT_TRUE(b.platform);
  ASSERT_TRUE(b.outcome.memory_init_calls);
  const auto& calls = b.outcome.memory_init_calls->calls;
  // The clock stuck in update: 0xFFFFF polls of register A (an index write and a read each), then re-initialised and read.
  const sim::ModuleCall& rtc = Call(calls, "ReadRtcTime");
  EXPECT_TRUE(rtc.returned);
  EXPECT_GE(rtc.accesses, 2u * 0xFFFFF);
  EXPECT_EQ(rtc.result, 2000u);
  const sim::ModuleCall& busy = Call(calls, "CpuMailboxRead");
  EXPECT_EQ(busy.result, EFI_TIMEOUT);
  EXPECT_GE(busy.end_ns - busy.start_ns, 1000u * 1000u) << "1,000 polls 1 us apart";
  EXPECT_EQ(Call(calls, "CpuMailboxWrite").result, EFI_INVALID_PARAMETER);
  const sim::ModuleCall& random = Call(calls, "GetRandom32");
  EXPECT_EQ(random.result, 0u);
  EXPECT_EQ(b.platform->machine.Random().attempts, 0x800000u);
}

}  // namespace
