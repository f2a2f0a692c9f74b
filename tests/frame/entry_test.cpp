/*
 * Boots a simulated platform and checks what the module's entry point does, using the machine's
 * trace for hardware writes and the foundation's log for service calls. The boot plan decides when
 * the variable service appears, and so whether the main sequence stays idle or runs nested inside
 * the entry point. Each test builds its own platform, so no state carries over.
 */
#include "frame/FrameDescriptors.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

TEST(PeimEntry, WritesMeWindowsThenTimerThenRegistersBothNotifications) {
  auto p = MakePlatform();
  sim::BootPlan plan;
  plan.variables = sim::VariableService::Never;
  plan.permanent_memory = false;
  const auto outcome = p->Boot(plan);
  ASSERT_TRUE(outcome.entry_returned);
  EXPECT_EQ(outcome.entry_status, EFI_SUCCESS);

  // ME windows: BAR then command, for functions 0, 1, 4 in turn.
  const struct {
    uint8_t fn;
    uint32_t bar;
  } windows[] = {{0, 0xFED1A001}, {1, 0xFED1B001}, {4, 0xFED1C001}};
  // Each search starts at the previous hit, so the windows have to be written in table order, not
  // merely somewhere in the trace.
  long at = 0;
  for (const auto& w : windows) {
    const long bar = IndexOf(p->machine, Space::Pci, Op::Write, PciAddr(0, 22, w.fn, 0x10), at);
    ASSERT_GE(bar, 0) << unsigned(w.fn);
    EXPECT_EQ(p->machine.Trace().Entries()[bar].value, w.bar);
    EXPECT_EQ(p->machine.Trace().Entries()[bar].width, 4);
    const long cmd = IndexOf(p->machine, Space::Pci, Op::Write, PciAddr(0, 22, w.fn, 0x04), bar);
    // No other access may fall between setting the BAR and writing 6 (memory space and bus
    // master), or the function could decode a stale address.
    ASSERT_EQ(cmd, bar + 1);
    EXPECT_EQ(p->machine.Trace().Entries()[cmd].value, 6u);
    at = cmd;
  }
  const long control = IndexOf(p->machine, Space::Io, Op::Write, 0x43, at);
  ASSERT_GT(control, at);
  // 0x54 selects counter 1, low byte only, mode 2, so a single count byte has to follow on port
  // 0x41.
  EXPECT_EQ(p->machine.Trace().Entries()[control].value, 0x54u);
  const long count = IndexOf(p->machine, Space::Io, Op::Write, 0x41, control);
  EXPECT_EQ(count, control + 1);
  EXPECT_EQ(p->machine.Trace().Entries()[count].value, 0x12u);

  const auto notifications = p->foundation.Notifications();
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(sim::KnownGuidName(notifications[0].guid), "EFI_PEI_READ_ONLY_VARIABLE2_PPI");
  EXPECT_EQ(sim::KnownGuidName(notifications[1].guid), "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI");
  // 0x80000000 ends a descriptor list and 0x20 marks a notify callback, so each descriptor is a
  // complete list of one.
  EXPECT_EQ(notifications[0].flags, 0x80000020u);
  EXPECT_EQ(notifications[1].flags, 0x80000020u);
  // With no variable service, nothing else happened.
  EXPECT_TRUE(p->foundation.Ppis().empty());
}

// fail_at counts registrations from 1; 0 means that none fails.
struct NotifyFailure {
  uint32_t fail_at;
  uint32_t expected_status;
};

class EntryStatus : public ::testing::TestWithParam<NotifyFailure> {};

// With fail_at 1 the entry point still returns EFI_SUCCESS, the status of its second registration;
// the first one's failure does not show in the result.
TEST_P(EntryStatus, IsTheStatusOfTheSecondRegistration) {
  sim::FoundationConfig config;
  config.fail_notify_at = GetParam().fail_at;
  auto p = MakePlatform({}, config);
  sim::BootPlan plan;
  plan.variables = sim::VariableService::Never;
  plan.permanent_memory = false;
  const auto outcome = p->Boot(plan);
  EXPECT_EQ(outcome.entry_status, GetParam().expected_status);
}

INSTANTIATE_TEST_SUITE_P(Registrations, EntryStatus,
                         ::testing::Values(NotifyFailure{0, EFI_SUCCESS}, NotifyFailure{1, EFI_SUCCESS},
                                           NotifyFailure{2, EFI_OUT_OF_RESOURCES}),
                         [](const auto& info) {
                           return info.param.fail_at == 0 ? std::string("none_failed")
                                                          : "registration_" + std::to_string(info.param.fail_at) + "_failed";
                         });

// Registering for a PPI that is already installed runs the callback at once, so the reset PPI is
// logged before the second registration is made.
TEST(PeimEntry, VariableServiceAlreadyPresentRunsTheMainSequenceInsideTheFirstRegistration) {
  auto p = MakePlatform();
  sim::BootPlan plan;
  plan.variables = sim::VariableService::AtEntry;
  plan.permanent_memory = false;
  p->Boot(plan);
  const long reset = LogIndex(p->foundation, "InstallPpi", "EFI_PEI_RESET_PPI");
  const long memory_notify = LogIndex(p->foundation, "NotifyPpi", "PERMANENT_MEMORY");
  ASSERT_GE(reset, 0);
  ASSERT_GE(memory_notify, 0);
  EXPECT_LT(reset, memory_notify);
  EXPECT_GT(p->foundation.Log()[reset].depth, 1u) << "inside the entry's NotifyPpi callback";
}

}  // namespace
