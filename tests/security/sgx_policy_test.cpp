/*
 * Drives SgxPolicyStep and EpcToPrmrrSize on a simulated processor and checks which SGX state and
 * PRMRR size end up in the CpuPolicy record. Prepare turns an SgxSetup into a platform with its
 * MSRs, variables and PPIs in place and returns an SgxRun, through which a test calls the step and
 * reads the record back. Sequence condenses the foundation's log, so that the order of variable
 * reads and state-change calls compares as one string. Further tests cover the flag bits, the
 * attached records, failed allocations and the clearing of PMC status bits.
 */
#include <optional>
#include <string>
#include <vector>

#include "platform/HardwareAccess.h"
#include "security/SgxPolicy.h"
#include "sim/foundation/ppis/SgxStateChangePpi.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kSgxVendor = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
// EPCSW is stored under its own vendor GUID, unlike the other two variables; a lookup needs both
// the name and the GUID to match.
constexpr EFI_GUID kEpcVendor = {0xD69A279B, 0x58EB, 0x45D1, {0xA1, 0x48, 0x77, 0x1B, 0xB9, 0xEB, 0x52, 0x51}};

// Bits of the feature control register, MSR 0x3A. Once the lock in bit 0 is set, a write to the
// register faults, so the SGX enable in bit 18 can't be changed directly until a reset.
constexpr uint64_t kLocked = 1ull << 0;
constexpr uint64_t kSgxOn = 1ull << 18;
// Bit 12 of the MTRR capability register reports PRMRR support. The two values differ in that bit
// only, so a case can switch off that one ability.
constexpr uint64_t kPrmrrCap = 0x0D0A | (1ull << 12);
constexpr uint64_t kNoPrmrrCap = 0x0D0A;
// MSR 0x1FB bits: n allows 2^(n+20) bytes.
constexpr uint64_t k1M = 1 << 0, k32M = 1 << 5, k64M = 1 << 6, k128M = 1 << 7;
constexpr uint32_t MiB = 0x100000;

// The mode sits in byte 1 of five: 0 disables SGX, 2 leaves it to the software request, and the
// other values tested, 1 and 0xFF, enable it.
Bytes Mode(uint8_t mode) { return {0, mode, 0, 0, 0}; }
// Low byte first, the order in which the step reads it: 0x3000000 becomes 0, 0, 0, 3.
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A CpuPolicy record as the CPU policy builder leaves it (no trusted-execution record).
sim::GuestAddr NewCpuPolicy(sim::GuestMemory& memory, uint32_t flags = 0x58) {
  // The step writes the PRMRR size at offset 8 and the address of the SGX record at 28; offset 12
  // may point to a trusted-execution record. The default flags 0x58 set bits 3, 4 and 6, which the
  // step has to clear or work out anew.
  const sim::GuestAddr record = memory.Allocate(36, 8, "test CpuPolicy");
  memory.WriteValue<uint8_t>(record, 12);
  memory.WriteValue<uint32_t>(record + 4, flags);
  memory.WriteValue<uint32_t>(record + 16, 0x18004000);
  return record;
}

void* Ptr(sim::GuestAddr a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

// The case table fills this by position, so a new field belongs at the end. feature_control,
// mtrr_cap and valid_sizes share one type, and swapping two of them would compile without notice.
// An unset optional leaves the variable out, while an empty Bytes stores one with no data.
struct SgxSetup {
  std::optional<Bytes> software_guard_tech;
  std::optional<Bytes> sgx_sw_prmrr;
  std::optional<Bytes> epcsw;
  uint64_t feature_control = 0;
  uint64_t mtrr_cap = kPrmrrCap;
  uint64_t valid_sizes = k1M | k32M | k64M | k128M;
  bool ppi_present = true;
  uint32_t cpuid_eax = 0x000906EA;
};

struct SgxRun {
  std::unique_ptr<sim::host::HostPlatform> p;
  std::shared_ptr<sim::SgxStateChangePpiRecord> ppi;
  sim::GuestAddr record = 0;
  uint32_t Flags() const { return GuestRead<uint32_t>(p->memory, record + 4); }
  uint32_t Prmrr() const { return GuestRead<uint32_t>(p->memory, record + 8); }
};

// The MSR values go into the configuration before the platform is built, and the variables and
// PPIs are in place before this returns. The step itself is not run, so a test can still alter the
// record, as SgxStepFlags does with the flags.
SgxRun Prepare(const SgxSetup& s, const sim::FoundationConfig& foundation = {}) {
  sim::MachineConfig config;
  config.cpuid_leaf1_eax = s.cpuid_eax;
  config.msr_feature_control = s.feature_control;
  config.msr_mtrr_cap = s.mtrr_cap;
  config.msr_prmrr_valid_config = s.valid_sizes;
  SgxRun run;
  run.p = MakePlatform(config, foundation);
  auto& vars = run.p->foundation.Variables();
  if (s.software_guard_tech) vars.Set(u"SoftwareGuardTech", kSgxVendor, *s.software_guard_tech);
  if (s.sgx_sw_prmrr) vars.Set(u"SgxSwPrmrr", kSgxVendor, *s.sgx_sw_prmrr);
  if (s.epcsw) vars.Set(u"EPCSW", kEpcVendor, *s.epcsw);
  run.p->foundation.InstallVariablePpi();
  run.ppi = sim::InstallSgxStateChangePpi(run.p->foundation, {s.ppi_present});
  run.record = NewCpuPolicy(run.p->memory);
  return run;
}

// The variable reads and state-change calls, in order: "SoftwareGuardTech", ..., "call".
std::string Sequence(const sim::Foundation& f) {
  std::string out;
  for (const auto& c : f.Log()) {
    std::string item;
    if (c.service == "GetVariable") {
      // The detail starts with the variable name in quotes. For EPCSW the closing quote is at
      // index 6, so five characters are taken from index 1.
      item = c.detail.substr(1, c.detail.find('"', 1) - 1);
    } else if (c.service == "SgxStateChange.StateChange") {
      item = "call";
    } else {
      continue;
    }
    out += (out.empty() ? "" : ",") + item;
  }
  return out;
}

// The sequence must match exactly, so one variable read too many, or in another order, fails a
// case even when the size is right.
struct SelectCase {
  const char* name;
  SgxSetup setup;
  bool sgx_enabled;  // CpuFlags bit 5
  uint32_t prmrr;
  std::string sequence;
};

class SelectSgxPrmrrTable : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectSgxPrmrrTable, DecidesSgxAndPrmrrAndCallsTheStateChangeWhereLockedWrong) {
  const SelectCase& c = GetParam();
  SgxRun run = Prepare(c.setup);
  ASSERT_EQ(SgxPolicyStep(Ptr(run.record)), EFI_SUCCESS);

  EXPECT_EQ((run.Flags() >> 5) & 1, c.sgx_enabled ? 1u : 0u) << "CpuFlags 0x" << std::hex << run.Flags();
  EXPECT_EQ(run.Prmrr(), c.prmrr);
  EXPECT_EQ(Sequence(run.p->foundation), c.sequence);
  for (const auto& call : run.ppi->calls) {
    EXPECT_EQ(call.self, run.ppi->interface) << "first argument: the PPI itself";
    EXPECT_EQ(call.argument, 4u);
  }
  EXPECT_TRUE(Accesses(run.p->machine, Space::Msr, Op::Write, 0x3A).empty()) << "feature control is never written";
}

// SgxSwPrmrr is read in each mode, though only software mode uses its value; EPCSW is read in
// software mode alone.
const std::string kModeVars = "SoftwareGuardTech,SgxSwPrmrr";
const std::string kSwVars = kModeVars + ",EPCSW";

// In software mode the larger of the rounded EPC size and SgxSwPrmrr counts, and zero turns SGX
// off: 48 MiB in EPCSW gives 64 MiB, or 128 MiB if that was requested. With the register locked,
// raising the request makes one call and a lock in the wrong state another, so
// locked_disabled_software_calls_twice has both. Short variables read as zero past their end:
// EPCSW bytes 0, 0, 0x30 are 3 MiB, which rounds up to 4 MiB and, as that isn't listed, ends at 32
// MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectSgxPrmrrTable,
    ::testing::Values(
        // Enabled: 128 MiB whenever the processor has a PRMRR and lists the size.
        SelectCase{"enabled_128m_listed", {Mode(1), {}, {}, 0, kPrmrrCap, k128M}, true, 128 * MiB, kModeVars},
        SelectCase{"enabled_128m_not_listed", {Mode(1), {}, {}, 0, kPrmrrCap, k1M | k64M}, true, 0, kModeVars},
        SelectCase{"enabled_request_ignored", {Mode(1), U32(32 * MiB), {}, 0, kPrmrrCap, k32M | k128M}, true,
                   128 * MiB, kModeVars},
        SelectCase{"other_mode_value_acts_as_enabled", {Mode(0xFF), {}, {}, 0, kPrmrrCap, k128M}, true, 128 * MiB,
                   kModeVars},
        SelectCase{"enabled_without_prmrr_capability_takes_1m", {Mode(1), {}, {}, 0, kNoPrmrrCap, k1M | k128M}, true,
                   1 * MiB, kModeVars},
        // Disabled: 1 MiB when listed, else nothing.
        SelectCase{"disabled_1m_listed", {Mode(0), U32(64 * MiB), {}, 0, kPrmrrCap, k1M}, false, 1 * MiB, kModeVars},
        SelectCase{"disabled_1m_not_listed", {Mode(0), {}, {}, 0, kPrmrrCap, k32M | k64M | k128M}, false, 0,
                   kModeVars},
        SelectCase{"no_variables", {{}, {}, {}, 0, kPrmrrCap, k1M | k128M}, false, 1 * MiB, kModeVars},
        // Software-controlled: the EPC request rounded up to a listed size.
        SelectCase{"software_48m_rounds_to_64m", {Mode(2), U32(0), U32(0x3000000), 0, kPrmrrCap, k32M | k64M | k128M},
                   true, 64 * MiB, kSwVars},
        SelectCase{"software_48m_larger_request_kept",
                   {Mode(2), U32(128 * MiB), U32(0x3000000), 0, kPrmrrCap, k32M | k64M | k128M}, true, 128 * MiB,
                   kSwVars},
        SelectCase{"software_1m_takes_smallest_listed_above", {Mode(2), {}, U32(1 * MiB), 0, kPrmrrCap, k32M | k64M},
                   true, 32 * MiB, kSwVars},
        SelectCase{"software_exact_size", {Mode(2), {}, U32(64 * MiB), 0, kPrmrrCap, k32M | k64M}, true, 64 * MiB,
                   kSwVars},
        SelectCase{"software_epc_too_large", {Mode(2), {}, U32(256 * MiB), 0, kPrmrrCap, k1M | k128M}, false, 1 * MiB,
                   kSwVars},
        SelectCase{"software_epc_above_2g", {Mode(2), {}, U32(0x80000001), 0, kPrmrrCap, k1M | k32M}, false, 1 * MiB,
                   kSwVars},
        SelectCase{"software_epc_zero", {Mode(2), {}, U32(0), 0, kPrmrrCap, k1M | k32M}, false, 1 * MiB, kSwVars},
        SelectCase{"software_no_epcsw", {Mode(2), U32(0), {}, 0, kPrmrrCap, k1M | k64M}, false, 1 * MiB, kSwVars},
        SelectCase{"software_no_epcsw_request_enables", {Mode(2), U32(64 * MiB), {}, 0, kPrmrrCap, k1M | k64M}, true,
                   64 * MiB, kSwVars},
        SelectCase{"software_unsupported_epc_request_enables",
                   {Mode(2), U32(64 * MiB), U32(512 * MiB), 0, kPrmrrCap, k64M}, true, 64 * MiB, kSwVars},
        // A request that is no single listed size, though it overlaps one.
        SelectCase{"software_request_not_a_listed_size", {Mode(2), U32(0x3000000), {}, 0, kPrmrrCap, k1M | k32M},
                   true, 0, kSwVars},
        // Locked feature control: the state-change PPI where the lock holds the other state.
        SelectCase{"locked_enabled_but_disabled_wanted", {Mode(0), {}, {}, kLocked | kSgxOn, kPrmrrCap, k1M}, false,
                   1 * MiB, kModeVars + ",call"},
        SelectCase{"locked_disabled_but_enabled_wanted", {Mode(1), {}, {}, kLocked, kPrmrrCap, k128M}, true, 128 * MiB,
                   kModeVars + ",call"},
        SelectCase{"locked_enabled_and_enabled_wanted", {Mode(1), {}, {}, kLocked | kSgxOn, kPrmrrCap, k128M}, true,
                   128 * MiB, kModeVars},
        SelectCase{"locked_disabled_and_disabled_wanted", {Mode(0), {}, {}, kLocked, kPrmrrCap, k1M}, false, 1 * MiB,
                   kModeVars},
        SelectCase{"unlocked_enabled_disabled_wanted", {Mode(0), {}, {}, kSgxOn, kPrmrrCap, k1M}, false, 1 * MiB,
                   kModeVars},
        SelectCase{"locked_disabled_software_calls_twice",
                   {Mode(2), U32(0), U32(64 * MiB), kLocked, kPrmrrCap, k64M}, true, 64 * MiB,
                   kSwVars + ",call,call"},
        SelectCase{"locked_enabled_software_request_raised",
                   {Mode(2), U32(0), U32(64 * MiB), kLocked | kSgxOn, kPrmrrCap, k64M}, true, 64 * MiB,
                   kSwVars + ",call"},
        SelectCase{"locked_enabled_software_request_large_enough",
                   {Mode(2), U32(128 * MiB), U32(64 * MiB), kLocked | kSgxOn, kPrmrrCap, k64M | k128M}, true,
                   128 * MiB, kSwVars},
        SelectCase{"locked_enabled_software_no_epcsw", {Mode(2), U32(0), {}, kLocked | kSgxOn, kPrmrrCap, k1M}, false,
                   1 * MiB, kSwVars + ",call"},
        SelectCase{"locked_wrong_state_ppi_absent",
                   {Mode(0), {}, {}, kLocked | kSgxOn, kPrmrrCap, k1M, /*ppi_present=*/false}, false, 1 * MiB,
                   kModeVars},
        // Variables of the wrong size.
        SelectCase{"mode_variable_too_long_is_absent", {Bytes{0, 1, 0, 0, 0, 0}, {}, {}, 0, kPrmrrCap, k1M | k128M},
                   false, 1 * MiB, kModeVars},
        SelectCase{"mode_variable_short_still_read", {Bytes{0, 1}, {}, {}, 0, kPrmrrCap, k1M | k128M}, true,
                   128 * MiB, kModeVars},
        SelectCase{"mode_variable_without_byte_1_is_disabled", {Bytes{1}, {}, {}, 0, kPrmrrCap, k1M | k128M}, false,
                   1 * MiB, kModeVars},
        SelectCase{"mode_variable_empty_is_disabled", {Bytes{}, {}, {}, 0, kPrmrrCap, k1M}, false, 1 * MiB, kModeVars},
        SelectCase{"request_too_long_is_zero", {Mode(2), Bytes{0, 0, 0, 4, 0}, {}, 0, kPrmrrCap, k1M | k64M}, false,
                   1 * MiB, kSwVars},
        SelectCase{"request_short_reads_low_bytes", {Mode(2), Bytes{0, 0, 0x20}, {}, 0, kPrmrrCap, k1M | 1 << 1}, true,
                   2 * MiB, kSwVars},
        SelectCase{"epcsw_too_long_is_absent", {Mode(2), U32(0), Bytes{0, 0, 0, 4, 0}, 0, kPrmrrCap, k1M | k64M},
                   false, 1 * MiB, kSwVars},
        SelectCase{"epcsw_short_reads_low_bytes", {Mode(2), U32(0), Bytes{0, 0, 0x30}, 0, kPrmrrCap, k1M | k32M | k64M},
                   true, 32 * MiB, kSwVars}),
    [](const auto& info) { return std::string(info.param.name); });

struct EpcCase {
  const char* name;
  uint32_t requested;
  uint64_t valid_sizes;
  uint32_t expected;
};

class EpcRounding : public ::testing::TestWithParam<EpcCase> {};

// The request is rounded up to a power of two and then moved on to the next size whose bit is set:
// 2 MiB with only 1 and 64 MiB listed gives 64 MiB. The result is 0 for a zero request and when no
// listed size is large enough.
TEST_P(EpcRounding, SmallestListedSizeThatHoldsTheRequest) {
  const EpcCase& c = GetParam();
  sim::MachineConfig config;
  config.msr_prmrr_valid_config = c.valid_sizes;
  // EpcToPrmrrSize is given only the request and takes the listed sizes from the processor, so the
  // platform must stay alive during the call although p isn't used again.
  auto p = MakePlatform(config);
  EXPECT_EQ(EpcToPrmrrSize(c.requested), c.expected);
}

// The highest bit that counts is 11, for 2^31 bytes. The next power doesn't fit in 32 bits, so
// 0x80000001 gives 0 even with bits 0 to 11 listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EpcRounding,
    ::testing::Values(EpcCase{"zero", 0, k1M | k128M, 0}, EpcCase{"one_byte", 1, k1M, 1 * MiB},
                      EpcCase{"exact_power", 64 * MiB, k32M | k64M | k128M, 64 * MiB},
                      EpcCase{"one_above_power", 64 * MiB + 1, k32M | k64M | k128M, 128 * MiB},
                      EpcCase{"one_below_power", 64 * MiB - 1, k32M | k64M | k128M, 64 * MiB},
                      EpcCase{"48m", 0x3000000, k32M | k64M | k128M, 64 * MiB},
                      EpcCase{"gap_takes_next_listed", 2 * MiB, k1M | k64M, 64 * MiB},
                      EpcCase{"above_every_listed", 129 * MiB, k1M | k32M | k64M | k128M, 0},
                      EpcCase{"nothing_listed", 1 * MiB, 0, 0},
                      EpcCase{"bits_shifted_out_list_nothing", 0x80000, 1ull << 63, 0},
                      EpcCase{"high_bits_of_register_ignored", 1 * MiB, 0xFFFFF000ull, 0},
                      EpcCase{"2g_listed", 0x80000000u, 1ull << 11, 0x80000000u},
                      EpcCase{"above_2g", 0x80000001u, 0xFFF, 0}, EpcCase{"max", 0xFFFFFFFFu, 0xFFF, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagsCase {
  const char* name;
  uint32_t cpuid_eax;
  uint32_t flags_before;
  uint32_t flags_after;
};

class SgxStepFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(SgxStepFlags, Bit4FollowsTheOneSteppingBits0236ClearedBit1Kept) {
  const FlagsCase& c = GetParam();
  SgxSetup s;
  s.cpuid_eax = c.cpuid_eax;
  SgxRun run = Prepare(s);
  run.p->memory.WriteValue<uint32_t>(run.record + 4, c.flags_before);
  ASSERT_EQ(SgxPolicyStep(Ptr(run.record)), EFI_SUCCESS);
  EXPECT_EQ(run.Flags(), c.flags_after);
}

// No mode variable is stored, so bit 5 ends clear as well. From 0xFFFFFFFF that leaves 0x82 in the
// low byte, bits 1 and 7; for a processor other than 0x906E9 bit 4 is added, giving 0x92.
INSTANTIATE_TEST_SUITE_P(Cases, SgxStepFlags,
                         ::testing::Values(FlagsCase{"stepping_906e9", 0x000906E9, 0x58, 0x00},
                                           FlagsCase{"stepping_906ea", 0x000906EA, 0x58, 0x10},
                                           FlagsCase{"stepping_906e8", 0x000906E8, 0x58, 0x10},
                                           FlagsCase{"other_model", 0x000506E3, 0x58, 0x10},
                                           FlagsCase{"all_bits_before_906e9", 0x000906E9, 0xFFFFFFFF, 0xFFFFFF82},
                                           FlagsCase{"all_bits_before_other", 0x000806EA, 0xFFFFFFFF, 0xFFFFFF92}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SgxPolicyStep, AttachesTheSgxRecordsZeroFilled) {
  SgxRun run = Prepare({});
  const uint32_t before = run.p->foundation.Allocations();
  ASSERT_EQ(SgxPolicyStep(Ptr(run.record)), EFI_SUCCESS);
  // One allocation is the SGX record at offset 28, the other the 20-byte settings record that its
  // offset 4 points to.
  EXPECT_EQ(run.p->foundation.Allocations() - before, 2u);
  const uint32_t sgx = GuestRead<uint32_t>(run.p->memory, run.record + 28);
  ASSERT_NE(sgx, 0u);
  EXPECT_EQ(GuestRead<uint32_t>(run.p->memory, sgx), 0u);
  const uint32_t settings = GuestRead<uint32_t>(run.p->memory, sgx + 4);
  ASSERT_NE(settings, 0u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(GuestRead<uint8_t>(run.p->memory, settings + i), 0) << i;
  EXPECT_EQ(GuestRead<uint32_t>(run.p->memory, run.record + 12), 0u) << "no trusted-execution record appears";
  EXPECT_EQ(GuestRead<uint32_t>(run.p->memory, run.record + 16), 0x18004000u) << "CpuSettings kept";
  EXPECT_EQ(GuestRead<uint8_t>(run.p->memory, run.record), 12) << "Revision kept";
}

// Starting from 0xFF in all 84 bytes makes any cleared bit show. Byte 80 alone may change, to
// 0xFE, so the other bits of that byte have to survive too.
TEST(SgxPolicyStep, ClearsBit0OfTheTrustedExecutionFlagsOnly) {
  SgxRun run = Prepare({});
  const sim::GuestAddr trusted = run.p->memory.Allocate(84, 8, "test trusted-execution record");
  for (uint32_t i = 0; i < 84; ++i) run.p->memory.WriteValue<uint8_t>(trusted + i, 0xFF);
  run.p->memory.WriteValue<uint32_t>(run.record + 12, trusted);
  ASSERT_EQ(SgxPolicyStep(Ptr(run.record)), EFI_SUCCESS);
  for (uint32_t i = 0; i < 84; ++i) {
    EXPECT_EQ(GuestRead<uint8_t>(run.p->memory, trusted + i), i == 80 ? 0xFE : 0xFF) << "byte " << i;
  }
}

class SgxStepAllocation : public ::testing::TestWithParam<uint32_t> {};

// Mode 1 with the register locked and SGX off leads to a state-change call when the step runs
// through, so the empty call list shows that it stopped at the failed allocation.
TEST_P(SgxStepAllocation, FailureIsOutOfResourcesWithTheRecordUntouched) {
  sim::FoundationConfig foundation;
  // The CpuPolicy record is taken straight from guest memory, so that 1 and 2 fall on the step's
  // own two allocations.
  foundation.fail_allocation_at = GetParam();
  SgxSetup s;
  s.software_guard_tech = Mode(1);
  s.feature_control = kLocked;
  SgxRun run = Prepare(s, foundation);
  std::vector<uint8_t> before(36), after(36);
  run.p->memory.Read(run.record, before.data(), 36);
  run.p->machine.Trace().Clear();
  EXPECT_EQ(SgxPolicyStep(Ptr(run.record)), EFI_OUT_OF_RESOURCES);
  run.p->memory.Read(run.record, after.data(), 36);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(run.ppi->calls.empty());
  EXPECT_EQ(run.p->machine.Trace().Total(), 0u) << "no hardware touched";
}

INSTANTIATE_TEST_SUITE_P(Cases, SgxStepAllocation, ::testing::Values(1u, 2u),
                         [](const auto& info) { return info.param == 1 ? "sgx_record" : "settings_record"; });

struct PmcCase {
  const char* name;
  uint8_t a4, a5;
  std::vector<std::pair<uint16_t, uint8_t>> writes;  // register offset, byte written
  uint16_t after;
};

class SgxStepPmc : public ::testing::TestWithParam<PmcCase> {};

// The status bits are bit 1 of 0xA4 and bit 14, which is bit 6 of 0xA5; writing a 1 clears them. A
// byte is written only if its status bit is set: 0x03 in 0xA4 is written back whole and leaves
// 0x01, while 0x42 in 0xA5 is written as 0x40, so bit 9 ends at 0.
TEST_P(SgxStepPmc, StatusBitsAreClearedByteWise) {
  const PmcCase& c = GetParam();
  sim::MachineConfig config;
  config.pmc_a4 = c.a4;
  config.pmc_a5 = c.a5;
  auto p = MakePlatform(config);
  p->foundation.InstallVariablePpi();
  const sim::GuestAddr record = NewCpuPolicy(p->memory);
  ASSERT_EQ(SgxPolicyStep(Ptr(record)), EFI_SUCCESS);

  const uint64_t base = PciAddr(0, 31, 2, 0);
  std::vector<Access> pmc;
  for (const auto& a : p->machine.Trace().Entries()) {
    // The range spans the four bytes from 0xA4, so a write that strays into 0xA6 or 0xA7 is caught
    // too.
    if (a.space == Space::Pci && a.address >= base + 0xA4 && a.address < base + 0xA8) pmc.push_back(a);
  }
  ASSERT_FALSE(pmc.empty());
  EXPECT_EQ(pmc[0].op, Op::Read);
  EXPECT_EQ(pmc[0].width, 4) << "first a 32-bit read";
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const auto& a : pmc) {
    if (a.op == Op::Write) {
      EXPECT_EQ(a.width, 1);
      writes.push_back({static_cast<uint16_t>(a.address - base), static_cast<uint8_t>(a.value)});
    }
  }
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(p->machine.Pci({0, 31, 2})->Config().Get(0xA4, 2), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SgxStepPmc,
    ::testing::Values(PmcCase{"nothing_set", 0x00, 0x00, {}, 0x0000},
                      PmcCase{"setting_bits_only", 0x01, 0x02, {}, 0x0201},
                      PmcCase{"bit1", 0x03, 0x00, {{0xA4, 0x03}}, 0x0001},
                      PmcCase{"bit14", 0x00, 0x42, {{0xA5, 0x40}}, 0x0000},
                      PmcCase{"bit14_without_bit9", 0x01, 0x40, {{0xA5, 0x40}}, 0x0001},
                      PmcCase{"both", 0x02, 0x42, {{0xA4, 0x02}, {0xA5, 0x40}}, 0x0000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
