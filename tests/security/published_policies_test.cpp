// The CpuPolicy and MePolicy as the silicon code finds them after the main sequence.
#include <vector>

#include "records/PolicyRecords.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kSgxVendor = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
constexpr EFI_GUID kMebxVendor = {0xAF013532, 0xC828, 0x4FBD, {0x20, 0xAE, 0xFE, 0xE6, 0xAF, 0xBE, 0xDD, 0x4E}};
constexpr EFI_GUID kMeInfoHob = {0xACC8E1E4, 0x9F9F, 0x4E40, {0xA5, 0x7E, 0xF9, 0x9E, 0x52, 0xF3, 0x4C, 0xA5}};

sim::BootPlan MainSequenceOnly(bool state_change_ppi) {
  sim::BootPlan plan;
  plan.permanent_memory = false;
  plan.sgx_state_change.present = state_change_ppi;
  return plan;
}

// Index in the PPI database of the module's PPI of that GUID, or -1.
long PublishedIndex(const sim::Foundation& f, const EFI_GUID& guid) {
  // The first match wins, and entries not marked by_module are passed over. Callers must rule out
  // -1 before they index Ppis() with the result.
  for (size_t i = 0; i < f.Ppis().size(); ++i) {
    if (f.Ppis()[i].by_module && sim::operator==(f.Ppis()[i].guid, guid)) return static_cast<long>(i);
  }
  return -1;
}

Bytes Read(sim::GuestMemory& memory, sim::GuestAddr at, uint32_t size) {
  Bytes out(size);
  memory.Read(at, out.data(), size);
  return out;
}

// ECX bit 6 reports SMX, which GETSEC depends on, and bit 12 of 0x1D0A reports PRMRR support. Byte
// 1 of SoftwareGuardTech asks for SGX, so the step picks 128 MiB, listed as bit 7 of 0xE1, and
// offset 8 holds 2^27 = 0x8000000.
TEST(PublishedPolicies, SgxEnabledOnALockedProcessorWithTrustedExecution) {
  sim::MachineConfig config;
  config.cpuid_leaf1_eax = 0x000906EA;
  config.cpuid_leaf1_ecx = 1u << 6;
  config.getsec_capabilities = 1;
  config.msr_feature_control = 1;  // locked, SGX off
  config.msr_mtrr_cap = 0x1D0A;
  config.msr_prmrr_valid_config = 0xE1;  // 1, 32, 64, 128 MiB
  auto p = MakePlatform(config);
  auto& vars = p->foundation.Variables();
  vars.Set(u"SoftwareGuardTech", kSgxVendor, {0, 1, 0, 0, 0});
  Bytes options(42, 0);
  for (unsigned at : {0u, 9u, 2u, 6u, 10u, 11u}) options[at] = 1;
  options[12] = 2;
  options[13] = 4;
  vars.Set(u"MeOptions", kSgxVendor, options);
  Bytes mebx(26, 0);
  mebx[8] = mebx[10] = 1;
  vars.Set(u"MeBiosExtensionSetup", kMebxVendor, mebx);

  const auto outcome = p->Boot(MainSequenceOnly(true));
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  const long cpu = PublishedIndex(p->foundation, CpuPolicyGuid);
  const long me = PublishedIndex(p->foundation, MePolicyGuid);
  ASSERT_GE(cpu, 0);
  // As cpu is at least 0 here, this also rules out -1 for me, besides requiring that the CpuPolicy
  // comes first in the database.
  ASSERT_GT(me, cpu);

  const sim::GuestAddr record = p->foundation.Ppis()[cpu].ppi;
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, record), 12);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, record + 4), 0x30u) << "bit 4 (not the one stepping) and bit 5 (SGX)";
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, record + 8), 0x8000000u);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, record + 16), 0x18004000u);
  const uint32_t trusted = GuestRead<uint32_t>(p->memory, record + 12);
  // Offset 12 holds the address of a separate record; with a zero there, the reads below would
  // land at addresses 0, 8 and 80.
  ASSERT_NE(trusted, 0u);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, trusted), 0x50000u);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, trusted + 8), 0xE0000u);
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, trusted + 80), 0u);
  const uint32_t sgx = GuestRead<uint32_t>(p->memory, record + 28);
  ASSERT_NE(sgx, 0u);
  EXPECT_NE(GuestRead<uint32_t>(p->memory, sgx + 4), 0u);

  ASSERT_EQ(outcome.sgx_state_change->calls.size(), 1u) << "locked off while SGX is wanted";
  EXPECT_EQ(outcome.sgx_state_change->calls[0].argument, 4u);
  // GETSEC needs the SMX enable bit in CR4, so a zero here shows that the bit was not left set
  // after the boot.
  EXPECT_EQ(p->machine.Cpu().cr4, 0u);

  // The same settings as all_options_set in the MePolicy table, now seen through the published
  // PPI: the six flag bits make 0x3F, and interval codes 2 and 4 give 900 and 1500.
  EXPECT_EQ(Read(p->memory, p->foundation.Ppis()[me].ppi, 8), (Bytes{2, 0x3F, 0, 0, 0x84, 0x03, 0xDC, 0x05}));
  EXPECT_TRUE(p->foundation.FindGuidHob(kMeInfoHob));
}

// With no variables stored, SGX counts as disabled and the MePolicy falls back to flags 0x15 with
// both intervals at zero.
TEST(PublishedPolicies, DefaultMachineWithoutVariables) {
  auto p = MakePlatform();
  const auto outcome = p->Boot(MainSequenceOnly(false));
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  const long cpu = PublishedIndex(p->foundation, CpuPolicyGuid);
  const long me = PublishedIndex(p->foundation, MePolicyGuid);
  ASSERT_GE(cpu, 0);
  ASSERT_GE(me, 0);
  const sim::GuestAddr record = p->foundation.Ppis()[cpu].ppi;
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, record + 4), 0u) << "the one stepping, SGX off";
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, record + 8), 0u) << "no PRMRR size listed";
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, record + 12), 0u) << "no safer-mode extensions";
  // A processor without SMX raises an invalid-opcode fault on GETSEC, so the instruction must not
  // run here at all.
  EXPECT_EQ(p->machine.GetSecExecutions(), 0u);
  EXPECT_EQ(Read(p->memory, p->foundation.Ppis()[me].ppi, 8), (Bytes{2, 0x15, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(p->foundation.FindGuidHob(kMeInfoHob));
}

}  // namespace
