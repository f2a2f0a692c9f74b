// SGX in each setup mode end to end: the CpuPolicy fields the SGX step sets
// (CpuFlags, PrmrrSize, the SGX record), the calls to the SGX state-change
// PPI when feature control is locked in the other state, and the processor
// registers, which are only read.
#include <vector>

#include "tests/e2e/ScenarioBoot.h"

namespace {

using testing_support::GuestRead;
using testing_support::WrittenValues;
using sim::Op;
using sim::Space;

struct SgxFacts {
  const char* scenario;
  uint32_t cpu_flags;        // CpuPolicy + 4
  uint32_t prmrr_size;       // CpuPolicy + 8
  bool state_change_ppi;     // the PPI exists in the scenario
  unsigned state_changes;    // calls to it
};

class SgxOutcome : public ::testing::TestWithParam<SgxFacts> {};

TEST_P(SgxOutcome, CpuPolicyAndStateChangesFollowTheModeAndTheProcessor) {
  const SgxFacts& f = GetParam();
  e2e::BootedScenario b = e2e::BootScenarioFile(f.scenario);
  ASSERT_TRUE(b.platform);
  auto& memory = b.platform->memory;

  const sim::GuestAddr cpu = e2e::PublishedRecord(b.platform->foundation, "F8D5438E-26E1-481D-B63C-30D6EFF4A420");
  ASSERT_NE(cpu, 0u) << "CpuPolicy";
  EXPECT_EQ(GuestRead<uint8_t>(memory, cpu), 12) << "Revision";
  EXPECT_EQ(GuestRead<uint32_t>(memory, cpu + 4), f.cpu_flags) << "CpuFlags";
  EXPECT_EQ(GuestRead<uint32_t>(memory, cpu + 8), f.prmrr_size) << "PrmrrSize";
  EXPECT_EQ(GuestRead<uint32_t>(memory, cpu + 12), 0u) << "no trusted-execution record without safer-mode extensions";
  EXPECT_EQ(GuestRead<uint32_t>(memory, cpu + 16), 0x18004000u) << "CpuSettings";

  // The SGX record: 8 zero bytes but for the address of a 20-byte zero record at offset 4.
  const uint32_t sgx = GuestRead<uint32_t>(memory, cpu + 28);
  ASSERT_NE(sgx, 0u) << "SgxConfig";
  EXPECT_EQ(GuestRead<uint32_t>(memory, sgx), 0u);
  const uint32_t inner = GuestRead<uint32_t>(memory, sgx + 4);
  ASSERT_NE(inner, 0u);
  for (uint32_t at = 0; at < 20; at += 4) EXPECT_EQ(GuestRead<uint32_t>(memory, inner + at), 0u) << at;

  ASSERT_TRUE(b.outcome.sgx_state_change);
  const auto& record = *b.outcome.sgx_state_change;
  if (f.state_change_ppi) EXPECT_NE(record.interface, 0u);
  ASSERT_EQ(record.calls.size(), f.state_changes);
  for (const auto& call : record.calls) {
    EXPECT_EQ(call.self, record.interface) << "the PPI's own address first";
    EXPECT_EQ(call.argument, 4u);
  }

  // Feature control, PRMRR support and the PRMRR sizes are read, never written.
  const auto& machine = b.platform->machine;
  for (uint32_t msr : {0x3Au, 0x1FBu}) {
    EXPECT_FALSE(testing_support::Accesses(machine, Space::Msr, Op::Read, msr).empty()) << std::hex << msr;
  }
  for (uint32_t msr : {0x3Au, 0xFEu, 0x1FBu}) {
    EXPECT_TRUE(WrittenValues(machine, Space::Msr, msr).empty()) << std::hex << msr;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Library, SgxOutcome,
    ::testing::Values(
        // No "SoftwareGuardTech": mode 0. PRMRR unsupported and no size listed: the 1 MiB fallback is not allowed.
        // CPUID 0x906E9 clears bit 4; bits 0, 2, 3, 5 and 6 clear.
        SgxFacts{"default.toml", 0x00, 0, false, 0},
        // Mode 0, locked with SGX on: one state change; the 1 MiB fallback is a listed size.
        SgxFacts{"sgx-disabled.toml", 0x00, 0x100000, true, 1},
        // Mode 1: bit 5 and 128 MiB; locked with SGX on is the wanted state. CPUID 0x906EA sets bit 4.
        SgxFacts{"sgx-enabled.toml", 0x30, 0x8000000, true, 0},
        // Mode 2: 48 MiB rounds up to 64 MiB, a listed size, which outgrows the 0 of "SgxSwPrmrr";
        // locked with SGX off: asked when the size is found and again when the state is compared.
        SgxFacts{"sgx-software-controlled.toml", 0x20, 0x4000000, true, 2}),
    [](const auto& info) { return e2e::ScenarioTestName(info.param.scenario); });

}  // namespace
