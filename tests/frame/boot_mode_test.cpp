/*
 * Runs the boot-mode decision on a simulated machine and checks the final mode, the PPIs that
 * announce it and the register writes made on the way. A table of cases goes through one builder
 * that turns inputs into platform state; DetermineBootMode then runs, and the assertions read the
 * platform's I/O trace, call log and PPI list. The expected results show the wake state applied
 * first, a pending capsule then competing by priority, and the fast-boot test acting on what
 * remains. UpdateBootModeByPriority has its own table, which fixes the ranking. The last test runs
 * the main boot sequence to check that the decision precedes the policy notification.
 */
#include "frame/BootMode.h"
#include "platform/FirmwareServices.h"
#include "sim/machine/devices/AcpiPm.h"
#include "sim/machine/devices/Tco.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Absent installs no capsule PPI at all, while None installs one that reports nothing pending.
// Both must leave the mode alone, but they reach that result by different paths.
enum class Capsule { Absent, None, Pending };
// TwoBytes stores two zero bytes, so its first byte equals the Zero case. It must still not allow
// a fast boot, because the variable does not fit the one-byte buffer it is read into.
enum class BootState { Absent, Zero, One, TwoBytes };

// These are raw field values before the shift to bit 10, so S3 appears in the register as 5 << 10
// = 0x1400. Values 3 and 4 have no name here; one case passes a bare 3 to cover a sleep type that
// selects no resume mode.
constexpr uint32_t S0 = 0, S1 = 1, S2 = 2, S3 = 5, S4 = 6, S5 = 7;  // PM1 control sleep-type field
constexpr uint32_t kOtherControlBits = 0x00000001;                  // SCI enable: kept by every write

// The cases fill this struct by position, so the field order must match the rows of the table. The
// fields up to tco are inputs, and the three after it are expectations.
struct BootModeCase {
  const char* name;
  EFI_BOOT_MODE incoming;
  bool wake;
  uint32_t sleep_type;
  uint8_t pmc_flags;  // PMC 0xA4 bits 1 and 2
  Capsule capsule;
  BootState boot_state;
  uint16_t tco;  // port 0x406 at power-on
  EFI_BOOT_MODE expected;
  bool wake_discarded;  // 0x1800 gets 0x8000, 0x1804 the control with the sleep type cleared
  bool tco_read;        // the fast-boot test ran
};

// Turns the input half of a case into a platform that is ready for DetermineBootMode. Nothing here
// runs the decision, so a test can still choose its entry point.
std::unique_ptr<sim::host::HostPlatform> Machine(const BootModeCase& c) {
  sim::MachineConfig machine;
  machine.wake_status = c.wake;
  machine.sleep_type = c.sleep_type;
  machine.pmc_a4 = c.pmc_flags;
  // Earlier firmware placed the TCO block at 0x400, as the early PCH stage does.
  machine.pch.tco_base = 0x400;
  machine.pch.tco_decode = true;
  machine.pch.tco2_status = c.tco;
  sim::FoundationConfig foundation;
  foundation.boot_mode = c.incoming;
  auto p = MakePlatform(machine, foundation);
  // The control register is written whole, so the sleep type needs the other bits beside it: an S3
  // case gives 0x1400 | 1 = 0x1401. The extra bit lets the test tell clearing the sleep field from
  // clearing the register.
  p->machine.FindAs<sim::AcpiPm>("acpi-pm")->Registers().Set(sim::AcpiPm::kPm1Control, 4,
                                                             c.sleep_type << 10 | kOtherControlBits);
  const std::u16string name = u"BootState";
  switch (c.boot_state) {
    case BootState::Absent: break;
    case BootState::Zero: p->foundation.Variables().Set(name, BootStateVariableGuid, {0x00}); break;
    case BootState::One: p->foundation.Variables().Set(name, BootStateVariableGuid, {0x01}); break;
    case BootState::TwoBytes: p->foundation.Variables().Set(name, BootStateVariableGuid, {0x00, 0x00}); break;
  }
  p->foundation.InstallVariablePpi();
  sim::CapsulePpiConfig capsule;
  capsule.present = c.capsule != Capsule::Absent;
  capsule.pending = c.capsule == Capsule::Pending;
  InstallCapsulePpi(p->foundation, capsule);
  // Clearing the trace last drops the accesses made during setup. Without it, the exact counts of
  // reads and writes checked later could include the builder's own.
  p->machine.Trace().Clear();
  return p;
}

// Returns the names of the boot-mode PPIs in list order, so that callers can compare both presence
// and sequence. Other PPIs on the platform are passed over, which keeps the comparison independent
// of what else is installed.
std::vector<std::string> BootModePpis(const sim::Foundation& f) {
  std::vector<std::string> out;
  for (const auto& ppi : f.Ppis()) {
    const std::string name = sim::KnownGuidName(ppi.guid);
    if (name != "EFI_PEI_MASTER_BOOT_MODE_PPI" && name != "NonS3BootPpi") continue;
    // The flags combine the PPI descriptor bit 0x10 with the end-of-list bit 0x80000000, so each
    // of these PPIs must be installed through a descriptor list of its own.
    EXPECT_EQ(ppi.flags, 0x80000010u) << name;
    // A null interface is right here because these PPIs are pure signals: being installed is the
    // whole message.
    EXPECT_EQ(ppi.ppi, 0u) << name << " has no interface";
    out.push_back(name);
  }
  return out;
}

class BootModeDecision : public ::testing::TestWithParam<BootModeCase> {};

TEST_P(BootModeDecision, FinalModePpisAndStatusWrites) {
  const BootModeCase& c = GetParam();
  auto p = Machine(c);
  EXPECT_EQ(DetermineBootMode(), EFI_SUCCESS);

  EXPECT_EQ(p->foundation.BootMode(), c.expected);
  const std::vector<std::string> ppis = BootModePpis(p->foundation);
  // An S3 resume announces that the mode is settled but must not release modules waiting for a
  // normal boot, so NonS3BootPpi is absent. Every other final mode, flash update after an S3 wake
  // included, installs both in this order.
  if (c.expected == BOOT_ON_S3_RESUME) {
    EXPECT_EQ(ppis, (std::vector<std::string>{"EFI_PEI_MASTER_BOOT_MODE_PPI"}));
  } else {
    EXPECT_EQ(ppis, (std::vector<std::string>{"EFI_PEI_MASTER_BOOT_MODE_PPI", "NonS3BootPpi"}));
  }

  const auto& m = p->machine;
  // The width loops pass when there were no writes at all; whether a write was due is decided by
  // the value checks that follow.
  for (const auto& a : Accesses(m, Space::Io, Op::Write, 0x1800)) EXPECT_EQ(a.width, 2);
  for (const auto& a : Accesses(m, Space::Io, Op::Write, 0x1804)) EXPECT_EQ(a.width, 4);
  // Bit 15 of the status register is the wake status, which is cleared by writing 1, so 0x8000
  // touches no other status bit. For an S3 case the control value goes from 0x1401 to 0x0001: the
  // sleep type is gone and the SCI enable stays.
  if (c.wake_discarded) {
    EXPECT_EQ(WrittenValues(m, Space::Io, 0x1800), (std::vector<uint64_t>{0x8000}));
    EXPECT_EQ(WrittenValues(m, Space::Io, 0x1804), (std::vector<uint64_t>{kOtherControlBits}));
  } else {
    EXPECT_TRUE(WrittenValues(m, Space::Io, 0x1800).empty());
    EXPECT_TRUE(WrittenValues(m, Space::Io, 0x1804).empty());
  }

  const auto tco_reads = Accesses(m, Space::Io, Op::Read, 0x406);
  // The count must be exact, since a second read would go unnoticed by a mere presence check. It
  // is an ASSERT because the next line indexes the first element.
  ASSERT_EQ(tco_reads.size(), c.tco_read ? 1u : 0u);
  if (c.tco_read) EXPECT_EQ(tco_reads[0].width, 2);
  const auto tco_writes = Accesses(m, Space::Io, Op::Write, 0x406);
  // Only bit 0 triggers the write-back. With 0x0005 the full value 5 is written and both bits
  // clear, while 0x0004 is left in the register and still permits a fast boot.
  if (c.tco_read && (c.tco & 1) != 0) {
    ASSERT_EQ(tco_writes.size(), 1u);
    EXPECT_EQ(tco_writes[0].width, 2);
    EXPECT_EQ(tco_writes[0].value, c.tco) << "the value read goes back, clearing what it holds";
    EXPECT_EQ(p->machine.FindAs<sim::TcoTimer>("tco")->Tco2Status(), 0u) << "every status bit read was cleared";
  } else {
    EXPECT_TRUE(tco_writes.empty());
  }
}

constexpr EFI_BOOT_MODE FULL = BOOT_WITH_FULL_CONFIGURATION;
// FAST is expected where BootState is a single zero byte, bit 0 of port 0x406 is clear and the
// mode so far ranks below it. That is why it replaces full configuration, diagnostics and 0x80 but
// not an S4 resume.
constexpr EFI_BOOT_MODE FAST = BOOT_ASSUMING_NO_CONFIGURATION_CHANGES;
constexpr uint8_t BIT1 = 0x02, BIT2 = 0x04;
using C = Capsule;
using B = BootState;

// The rows pair inputs that pull in different directions. A recovery mode with an S3 wake and a
// pending capsule ends as a flash update: the wake replaces recovery outright, then the capsule
// outranks S3. Incoming 0x07 survives a pending capsule because it has no rank to compare, yet a
// wake or PMC bit 2 still replaces it. An S5 mode without a capsule becomes full configuration
// with no fast-boot test, so those rows set bit 0 of the TCO value and expect it neither read nor
// cleared.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootModeDecision,
    ::testing::Values(
        // name, incoming, wake, sleep, pmc, capsule, BootState, 0x406 -> final, discarded, 0x406 read
        BootModeCase{"s3_wake", FULL, true, S3, 0, C::None, B::Zero, 0, BOOT_ON_S3_RESUME, false, true},
        BootModeCase{"s3_wake_capsule_pending", FULL, true, S3, 0, C::Pending, B::Zero, 0, BOOT_ON_FLASH_UPDATE,
                     false, true},
        BootModeCase{"s3_wake_with_power_loss_bit1_is_discarded", FULL, true, S3, BIT1, C::None, B::Zero, 0, FAST,
                     true, true},
        BootModeCase{"s3_wake_with_power_loss_bit2_gives_default_settings", FULL, true, S3, BIT2, C::None, B::Zero, 0,
                     BOOT_WITH_DEFAULT_SETTINGS, true, true},
        BootModeCase{"default_settings_beat_the_capsule", FULL, true, S3, BIT1 | BIT2, C::Pending, B::Zero, 0,
                     BOOT_WITH_DEFAULT_SETTINGS, true, true},
        BootModeCase{"pmc_bit2_without_wake", FAST, false, S0, BIT2, C::None, B::Zero, 0, BOOT_WITH_DEFAULT_SETTINGS,
                     false, true},
        BootModeCase{"pmc_bit1_without_wake_discards_nothing", FULL, false, S3, BIT1, C::None, B::Zero, 0, FAST,
                     false, true},
        BootModeCase{"s5_wake_becomes_full_configuration", FULL, true, S5, 0, C::None, B::Zero, 1, FULL, false,
                     false},
        BootModeCase{"s5_wake_capsule_pending", FULL, true, S5, 0, C::Pending, B::Zero, 0, BOOT_ON_FLASH_UPDATE,
                     false, true},
        BootModeCase{"s4_wake_survives_fast_boot", FULL, true, S4, 0, C::None, B::Zero, 0, BOOT_ON_S4_RESUME, false,
                     true},
        BootModeCase{"s4_wake_without_fast_boot", FULL, true, S4, 0, C::None, B::One, 0, BOOT_ON_S4_RESUME, false,
                     true},
        BootModeCase{"sleep_type_s0_keeps_the_incoming_mode", BOOT_WITH_MINIMAL_CONFIGURATION, true, S0, 0, C::None,
                     B::One, 0, BOOT_WITH_MINIMAL_CONFIGURATION, false, true},
        BootModeCase{"sleep_type_s1_keeps_the_incoming_mode", BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, true,
                     S1, 0, C::None, B::One, 0, BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, false, true},
        BootModeCase{"sleep_type_2_keeps_the_incoming_mode", BOOT_ON_S2_RESUME, true, S2, 0, C::None, B::Zero, 0,
                     BOOT_ON_S2_RESUME, false, true},
        BootModeCase{"sleep_type_3_keeps_the_incoming_mode", FULL, true, 3, 0, C::None, B::Zero, 0, FAST, false,
                     true},
        BootModeCase{"cold_boot_state_0_is_fast", FULL, false, S0, 0, C::None, B::Zero, 0, FAST, false, true},
        BootModeCase{"cold_boot_state_1", FULL, false, S0, 0, C::None, B::One, 0, FULL, false, true},
        BootModeCase{"cold_boot_state_absent", FULL, false, S0, 0, C::None, B::Absent, 0, FULL, false, true},
        BootModeCase{"cold_boot_state_longer_than_a_byte", FULL, false, S0, 0, C::None, B::TwoBytes, 0, FULL, false,
                     true},
        BootModeCase{"cold_tco_flag_set_is_cleared_and_not_fast", FULL, false, S0, 0, C::None, B::Zero, 0x0005, FULL,
                     false, true},
        BootModeCase{"cold_tco_other_bits_only_is_fast", FULL, false, S0, 0, C::None, B::Zero, 0x0004, FAST, false,
                     true},
        BootModeCase{"cold_capsule_pending", FULL, false, S0, 0, C::Pending, B::Zero, 0, BOOT_ON_FLASH_UPDATE, false,
                     true},
        BootModeCase{"capsule_ppi_absent", FULL, false, S0, 0, C::Absent, B::One, 0, FULL, false, true},
        BootModeCase{"diagnostics_become_fast", BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, false, S0, 0, C::None,
                     B::Zero, 0, FAST, false, true},
        BootModeCase{"mode_0x80_becomes_fast", 0x80, false, S0, 0, C::None, B::Zero, 0, FAST, false, true},
        BootModeCase{"mode_0x80_becomes_full", 0x80, false, S0, 0, C::None, B::One, 0, FULL, false, true},
        BootModeCase{"incoming_0x07_is_kept", BOOT_WITH_MFG_MODE_SETTINGS, false, S0, 0, C::Pending, B::Zero, 0,
                     BOOT_WITH_MFG_MODE_SETTINGS, false, true},
        BootModeCase{"incoming_0x07_replaced_by_an_s3_wake", BOOT_WITH_MFG_MODE_SETTINGS, true, S3, 0, C::None,
                     B::Zero, 0, BOOT_ON_S3_RESUME, false, true},
        BootModeCase{"incoming_0x07_replaced_by_pmc_bit2", BOOT_WITH_MFG_MODE_SETTINGS, false, S0, BIT2, C::None,
                     B::Zero, 0, BOOT_WITH_DEFAULT_SETTINGS, false, true},
        BootModeCase{"recovery_stays_whatever_capsule_and_fast_boot_say", BOOT_IN_RECOVERY_MODE, false, S0, 0,
                     C::Pending, B::Zero, 0, BOOT_IN_RECOVERY_MODE, false, true},
        BootModeCase{"recovery_replaced_by_an_s3_wake", BOOT_IN_RECOVERY_MODE, true, S3, 0, C::Pending, B::Zero, 0,
                     BOOT_ON_FLASH_UPDATE, false, true},
        BootModeCase{"incoming_s3_without_wake_stays", BOOT_ON_S3_RESUME, false, S0, 0, C::None, B::Zero, 0,
                     BOOT_ON_S3_RESUME, false, true},
        BootModeCase{"incoming_s5_without_wake_becomes_full", BOOT_ON_S5_RESUME, false, S0, 0, C::None, B::Zero, 1,
                     FULL, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootModeDecision, ReadsBootStateAsOneByteAndSetsTheModeTwice) {
  // An S3 wake with a capsule pending is used because the intermediate and final modes differ,
  // which makes both SetBootMode calls recognisable in the log.
  BootModeCase c{"", FULL, true, S3, 0, C::Pending, B::Zero, 0, BOOT_ON_FLASH_UPDATE, false, true};
  auto p = Machine(c);
  DetermineBootMode();
  const auto reads = Calls(p->foundation, "GetVariable");
  ASSERT_EQ(reads.size(), 1u);
  // The requested size of 1 is what makes a longer BootState fail to be read, as the two-byte case
  // of the table relies on.
  EXPECT_EQ(reads[0].detail, "\"BootState\" {60B5E939-0FCF-4227-BA83-6BBED45BC0E3} size 1");
  const auto sets = Calls(p->foundation, "SetBootMode");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].detail, "0x11") << "the wake state first";
  EXPECT_EQ(sets[1].detail, "0x12") << "then the capsule";
  // The capsule is asked between the two.
  const long check = LogIndex(p->foundation, "Capsule.CheckCapsuleUpdate");
  // LogIndex gives -1 for an entry that is not found, so the order check below would pass for a
  // missing capsule call without this assertion.
  ASSERT_GE(check, 0);
  EXPECT_LT(check, LogIndex(p->foundation, "SetBootMode", "0x12"));
}

TEST(BootModeDecision, CapsuleCheckGetsThePeiServicesPointer) {
  sim::MachineConfig machine;
  auto p = MakePlatform(machine);
  sim::CapsulePpiConfig config;
  config.present = true;
  config.pending = true;
  const auto capsule = InstallCapsulePpi(p->foundation, config);
  // FinishBootMode is called directly, so no wake or PMC handling comes before the capsule check.
  // The recorded argument must be the platform's own services pointer, not merely some non-null
  // value.
  EXPECT_EQ(FinishBootMode(GetPeiServices()), EFI_SUCCESS);
  ASSERT_EQ(capsule->checks.size(), 1u);
  EXPECT_EQ(capsule->checks[0].pei_services, p->foundation.PeiServices());
}

// The field after holds the expected mode even when status is an error, since a refused update
// must leave the caller's mode as it was.
struct PriorityCase {
  const char* name;
  EFI_BOOT_MODE mode;
  EFI_BOOT_MODE proposed;
  EFI_STATUS status;
  EFI_BOOT_MODE after;
};

class BootModePriorityUpdate : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(BootModePriorityUpdate, ReplacesOnlyWithAHigherPriority) {
  const PriorityCase& c = GetParam();
  EFI_BOOT_MODE mode = c.mode;
  EXPECT_EQ(UpdateBootModeByPriority(&mode, c.proposed), c.status);
  EXPECT_EQ(mode, c.after);
}

// The first rows compare neighbours in the ranking, which together fix the whole order: 0x20,
// 0x04, 0x12, 0x10, 0x11, 0x05, 0x01, 0x02, 0x03, 0x00, 0x06, 0x80. The numbers themselves carry
// no rank, as 0x04 beats 0x12. A mode outside that list gives EFI_NOT_FOUND on either side, so
// 0x07 is not replaced even by recovery.
INSTANTIATE_TEST_SUITE_P(
    Table, BootModePriorityUpdate,
    ::testing::Values(PriorityCase{"recovery_beats_default", 0x04, 0x20, EFI_SUCCESS, 0x20},
                      PriorityCase{"default_beats_flash", 0x12, 0x04, EFI_SUCCESS, 0x04},
                      PriorityCase{"flash_loses_to_default", 0x04, 0x12, EFI_SUCCESS, 0x04},
                      PriorityCase{"flash_beats_s2", 0x10, 0x12, EFI_SUCCESS, 0x12},
                      PriorityCase{"s2_beats_s3", 0x11, 0x10, EFI_SUCCESS, 0x10},
                      PriorityCase{"s3_beats_s4", 0x05, 0x11, EFI_SUCCESS, 0x11},
                      PriorityCase{"s4_beats_minimal", 0x01, 0x05, EFI_SUCCESS, 0x05},
                      PriorityCase{"minimal_beats_fast", 0x02, 0x01, EFI_SUCCESS, 0x01},
                      PriorityCase{"fast_beats_diagnostics", 0x03, 0x02, EFI_SUCCESS, 0x02},
                      PriorityCase{"diagnostics_beat_full", 0x00, 0x03, EFI_SUCCESS, 0x03},
                      PriorityCase{"full_beats_s5", 0x06, 0x00, EFI_SUCCESS, 0x00},
                      PriorityCase{"s5_beats_0x80", 0x80, 0x06, EFI_SUCCESS, 0x06},
                      PriorityCase{"same_mode_unchanged", 0x11, 0x11, EFI_SUCCESS, 0x11},
                      PriorityCase{"absent_current_is_kept", 0x07, 0x20, EFI_NOT_FOUND, 0x07},
                      PriorityCase{"absent_proposal_is_refused", 0x00, 0x07, EFI_NOT_FOUND, 0x00},
                      PriorityCase{"value_above_the_table", 0x21, 0x20, EFI_NOT_FOUND, 0x21}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootModeDecision, TheMainSequenceDecidesBeforeThePoliciesAreBuilt) {
  sim::MachineConfig machine;
  machine.wake_status = true;
  machine.sleep_type = S3;
  auto p = MakePlatform(machine);
  sim::BootPlan plan;
  // The facts checked here all come before memory is installed, so the boot plan leaves permanent
  // memory out.
  plan.permanent_memory = false;
  p->Boot(plan);
  EXPECT_EQ(p->foundation.BootMode(), BOOT_ON_S3_RESUME);
  const long master = LogIndex(p->foundation, "InstallPpi", "EFI_PEI_MASTER_BOOT_MODE_PPI");
  ASSERT_GE(master, 0);
  EXPECT_EQ(LogIndex(p->foundation, "InstallPpi", "NonS3BootPpi"), -1);
  // Since master is known to be at least 0, this also fails when the policy notification was never
  // registered and its index is -1.
  EXPECT_GT(LogIndex(p->foundation, "NotifyPpi", "EarlySiliconPolicy"), master);
  // The S3 host-bridge step of the main sequence sees the decided mode.
  EXPECT_EQ(WrittenValues(p->machine, Space::Pci, PciAddr(0, 0, 0, 0x80)), (std::vector<uint64_t>{0x30}));
}

}  // namespace
