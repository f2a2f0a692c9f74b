/*
 * Checks the sequence that starts once the variable service appears after the entry point has
 * returned. The machine's trace gives the order, width and value of register accesses, while the
 * foundation's log gives the HOBs and PPIs. Tests configure the machine or foundation first, then
 * call Boot with the MainSequenceOnly plan and read those records afterwards. Parameterised suites
 * vary the wake status and boot mode, which decide whether the PM1 control and host bridge writes
 * happen.
 */
#include "board/PlatformInfo.h"
#include "frame/FrameDescriptors.h"
#include "sim/machine/devices/AcpiPm.h"
#include "sim/machine/devices/LpcBridge.h"
#include "sim/machine/devices/Pmc.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// AfterEntry lets the entry point finish both registrations before the callback fires. Without
// permanent memory the other callback stays silent, so its HOBs and cache calls cannot mix with
// the results.
sim::BootPlan MainSequenceOnly() {
  sim::BootPlan plan;
  plan.variables = sim::VariableService::AfterEntry;
  plan.permanent_memory = false;
  return plan;
}

// Trace index of the first access after the variable service appeared.
long MainSequenceStart(sim::host::HostPlatform& p, const sim::BootOutcome& outcome) {
  // Earlier stages touch some of the same registers, so an ordered search from index 0 could match
  // their accesses. The result is -1 when the phase is missing or no access follows its start;
  // callers have to check for that.
  for (const auto& phase : outcome.phases) {
    if (phase.name != "variable-service") continue;
    const auto& e = p.machine.Trace().Entries();
    for (long i = 0; i < static_cast<long>(e.size()); ++i) {
      if (e[i].time_ns >= phase.start_ns) return i;
    }
  }
  return -1;
}

TEST(MainSequence, HardwareStepsRunInOrderAndTheResetPpiComesLast) {
  auto p = MakePlatform();
  const auto outcome = p->Boot(MainSequenceOnly());
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  const long start = MainSequenceStart(*p, outcome);
  ASSERT_GE(start, 0);

  // The register offset is the lowest part of the address, so adding 0xA4 to the address of
  // register 0 gives the same value as PciAddr with 0xA4.
  const uint64_t pmc = PciAddr(0, 31, 2, 0);
  const struct {
    Space space;
    Op op;
    uint64_t address;
  } order[] = {
      {Space::Pci, Op::Read, PciAddr(0, 31, 0, 0x82)}, {Space::Pci, Op::Read, pmc + 0xA4},
      {Space::Pci, Op::Write, pmc + 0xA4},             {Space::Io, Op::Write, 0x1802},
      {Space::Io, Op::Write, 0x189C},                  {Space::Pci, Op::Read, pmc + 0x00},
      {Space::Pci, Op::Read, pmc + 0x40},              {Space::Io, Op::Read, 0x1800},
      {Space::Io, Op::Read, 0x1804},                   {Space::Io, Op::Write, 0x1804},
  };
  long at = start;
  // Matches a subsequence: other accesses may lie in between, but moving one past each hit keeps a
  // single trace entry from serving two steps and rejects a swapped order.
  for (const auto& step : order) {
    const long found = IndexOf(p->machine, step.space, step.op, step.address, at);
    ASSERT_GE(found, at) << sim::SpaceName(step.space) << " 0x" << std::hex << step.address;
    at = found + 1;
  }
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x1802), (std::vector<uint64_t>{0}));
  // Width matters here: a four-byte write at 0x1802 would run on into the control register at
  // 0x1804.
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Write, 0x1802)[0].width, 2);
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x189C), (std::vector<uint64_t>{0}));
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Write, 0x189C)[0].width, 4);

  // Foundation view: record published, policy callback registered, reset PPI last.
  const long record = LogIndex(p->foundation, "CreateHob", "type 0x4 length 34");
  // The log keeps the requested length, 24 bytes of GUID HOB header plus 10 of data, while the HOB
  // itself stores the rounded length.
  const long policy = LogIndex(p->foundation, "NotifyPpi", "EarlySiliconPolicy");
  const long reset = LogIndex(p->foundation, "InstallPpi", "EFI_PEI_RESET_PPI flags 0x80000010");
  ASSERT_GE(record, 0);
  ASSERT_GT(policy, record);
  ASSERT_GT(reset, policy);
  // The entry right after the install is the callback's return, so no further service call may
  // follow the reset PPI.
  EXPECT_EQ(p->foundation.Log()[reset + 1].service, "NotifyReturned") << "the main sequence ends there";
  EXPECT_EQ(p->foundation.Log()[reset + 1].status, EFI_SUCCESS);
  ASSERT_FALSE(p->foundation.Ppis().empty());
  EXPECT_EQ(sim::KnownGuidName(p->foundation.Ppis().back().guid), "EFI_PEI_RESET_PPI");
}

TEST(MainSequence, PublishesTheTenBytePlatformInfoHob) {
  auto p = MakePlatform();
  p->Boot(MainSequenceOnly());
  auto hob = p->foundation.FindGuidHob(PlatformInfoHobGuid);
  ASSERT_TRUE(hob);
  // Offset 2 is the length field of the generic HOB header, after the two-byte type. 34 rounds up
  // to 40, so readers must not take the padding for data.
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, *hob + 2), 40u) << "24 + 10 bytes, rounded to 8";
}

TEST(MainSequence, PmcA4ClearsBit1AndSetsBit0KeepingTheRest) {
  sim::MachineConfig config;
  config.pmc_a4 = 0xC6;
  auto p = MakePlatform(config);
  const auto outcome = p->Boot(MainSequenceOnly());
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  // The sleep-register step is the last byte write to 0xA4, right after its read.
  const uint64_t a4 = PciAddr(0, 31, 2, 0xA4);
  const auto& e = p->machine.Trace().Entries();
  // Keeps overwriting the index so that it ends on the last matching write; earlier stages may
  // write this register too.
  long write = -1;
  for (long i = 0; i < static_cast<long>(e.size()); ++i) {
    if (e[i].space == Space::Pci && e[i].op == Op::Write && e[i].address == a4) write = i;
  }
  ASSERT_GT(write, 0);
  const sim::Access& before = e[write - 1];
  ASSERT_EQ(before.op, Op::Read);
  ASSERT_EQ(before.address, a4);
  EXPECT_EQ(before.width, 1);
  EXPECT_EQ(e[write].width, 1);
  // The expectation comes from the value actually read, because an earlier stage may have changed
  // the configured 0xC6. If 0xC6 is read, clearing bit 1 gives 0xC4 and setting bit 0 gives 0xC5.
  EXPECT_EQ(e[write].value, (before.value & ~0x02u) | 0x01u);
  EXPECT_EQ(e[write].value & 0xC0u, 0xC0u) << "other bits kept";
}

// control_after is compared only when control_written is true, so the 0 in the \"set\" row is a
// filler.
struct Pm1Case {
  const char* name;
  bool wake_status;
  uint32_t control_before;
  bool control_written;
  uint32_t control_after;
};

class Pm1Control : public ::testing::TestWithParam<Pm1Case> {};

// The sleep type sits in bits 10 to 12, and 0x1C00 fills them with 7. From 0x0401, type 1 is
// replaced and bit 0 survives, giving 0x1C01. With a wake pending, 0x1401 has to keep its type 5,
// so no write at all is accepted.
TEST_P(Pm1Control, SleepTypeIsSetUnlessAWakeIsPending) {
  const Pm1Case& c = GetParam();
  sim::MachineConfig config;
  config.wake_status = c.wake_status;
  auto p = MakePlatform(config);
  p->machine.FindAs<sim::AcpiPm>("acpi-pm")->Registers().Set(sim::AcpiPm::kPm1Control, 4, c.control_before);
  p->Boot(MainSequenceOnly());
  const auto writes = Accesses(p->machine, Space::Io, Op::Write, 0x1804);
  ASSERT_EQ(writes.size(), c.control_written ? 1u : 0u);
  if (c.control_written) {
    EXPECT_EQ(writes[0].width, 4);
    EXPECT_EQ(writes[0].value, c.control_after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WakeStatus, Pm1Control,
    ::testing::Values(Pm1Case{"clear", false, 0x00000001, true, 0x00001C01},
                      Pm1Case{"clear_other_sleep_type", false, 0x00000401, true, 0x00001C01},
                      Pm1Case{"set", true, 0x00001401, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the device its base register at 0x40 must not be read; status and control are then
// reached at 0x1800 and 0x1804.
TEST(MainSequence, AbsentPmcUsesTheFixedAcpiBase) {
  sim::MachineConfig config;
  config.pmc_present = false;
  auto p = MakePlatform(config);
  p->Boot(MainSequenceOnly());
  EXPECT_TRUE(Accesses(p->machine, Space::Pci, Op::Read, PciAddr(0, 31, 2, 0x40)).empty());
  EXPECT_FALSE(Accesses(p->machine, Space::Io, Op::Read, 0x1800).empty());
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x1804).size(), 1u);
}

TEST(MainSequence, ProgrammedAcpiBaseIsFollowed) {
  // With the DMI lock set the early PCH stage leaves the PMC's base where it is.
  sim::MachineConfig config;
  config.pch.dmi_locked = true;
  auto p = MakePlatform(config);
  // Bit 0 is not part of the address: 0x0501 gives base 0x0500, so status is read at 0x0500 and
  // control written at 0x0504.
  p->machine.FindAs<sim::Pmc>("pmc")->Config().Set(0x40, 4, 0x0501);
  p->Boot(MainSequenceOnly());
  EXPECT_FALSE(Accesses(p->machine, Space::Io, Op::Read, 0x0500).empty());
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x0504).size(), 1u);
  EXPECT_TRUE(Accesses(p->machine, Space::Io, Op::Write, 0x1804).empty());
}

struct S3Case {
  const char* name;
  EFI_BOOT_MODE mode;
  bool wake;
  uint32_t sleep_type;
  bool writes;
};

class S3HostBridge : public ::testing::TestWithParam<S3Case> {};

TEST_P(S3HostBridge, AttributeMapIsWrittenOnlyOnS3Resume) {
  const S3Case& c = GetParam();
  sim::MachineConfig machine;
  machine.wake_status = c.wake;
  machine.sleep_type = c.sleep_type;
  // The foundation's boot mode is set to agree with the machine's wake status and sleep type, so
  // the row describes one consistent boot.
  sim::FoundationConfig foundation;
  foundation.boot_mode = c.mode;
  auto p = MakePlatform(machine, foundation);
  p->Boot(MainSequenceOnly());
  std::vector<std::pair<uint64_t, uint64_t>> writes;
  for (const auto& a : p->machine.Trace().Entries()) {
    // The range also covers 0x81 to 0x84, so a stray write there shows up as an extra pair and
    // fails the comparison.
    if (a.space == Space::Pci && a.op == Op::Write && a.address >= PciAddr(0, 0, 0, 0x80) &&
        a.address <= PciAddr(0, 0, 0, 0x86)) {
      EXPECT_EQ(a.width, 1);
      writes.push_back({a.address - PciAddr(0, 0, 0, 0), a.value});
    }
  }
  if (c.writes) {
    // Comparing whole vectors fixes the order and the number of writes as well as their values.
    EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint64_t>>{{0x80, 0x30}, {0x85, 0x33}, {0x86, 0x33}}));
  } else {
    EXPECT_TRUE(writes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BootModes, S3HostBridge,
                         ::testing::Values(S3Case{"s3_resume", BOOT_ON_S3_RESUME, true, 5, true},
                                           S3Case{"full_configuration", BOOT_WITH_FULL_CONFIGURATION, false, 0, false},
                                           S3Case{"flash_update", BOOT_ON_FLASH_UPDATE, false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainSequence, EmbeddedControllerDecodeStaysOnWhenNoBoardNameMatched) {
  auto p = MakePlatform();
  p->Boot(MainSequenceOnly());
  EXPECT_NE(p->machine.FindAs<sim::LpcBridge>("lpc")->IoDecodeEnables() & 0x0800, 0);
}

TEST(MainSequence, MissingPlatformInfoHobSkipsOnlyTheBoardStep) {
  // Find which HOB creation publishes the record, then fail exactly that one.
  uint32_t record_creation = 0;
  {
    auto p = MakePlatform();
    p->Boot(MainSequenceOnly());
    for (const auto& c : p->foundation.Log()) {
      // Pool allocations are counted too because the foundation's creation counter includes them.
      // The increment comes before the break, so the count includes the record itself and can be
      // used directly as the 1-based failure position.
      if (c.service == "CreateHob" || c.service == "AllocatePool") ++record_creation;
      if (c.service == "CreateHob" && c.detail.find("type 0x4 length 34") != std::string::npos) break;
    }
  }
  sim::FoundationConfig config;
  // This works because both boots make the same creations up to the record; a configuration that
  // differs earlier would shift the position.
  config.fail_hob_creation_at = record_creation;
  auto p = MakePlatform({}, config);
  const auto outcome = p->Boot(MainSequenceOnly());
  ASSERT_FALSE(outcome.stopped);
  EXPECT_FALSE(p->foundation.FindGuidHob(PlatformInfoHobGuid));
  // The rest of the sequence still ran, down to the reset PPI.
  EXPECT_GE(LogIndex(p->foundation, "InstallPpi", "EFI_PEI_RESET_PPI"), 0);
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0x1802).size(), 1u);
}

}  // namespace
