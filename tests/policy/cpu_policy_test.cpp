/*
 * Runs BuildCpuPolicy and QuerySmxCapabilities against a simulated machine and checks the record
 * they lead to, the allocations made and the processor accesses in the trace. A test fills in a
 * MachineConfig, hands it to MakePlatform and only then calls the function under test, which takes
 * no platform argument. CR4 is set on the live machine between those two steps where a test needs
 * a known start value. Records are read back through guest memory, while CR4 and GETSEC use is
 * judged from a filtered trace.
 */
#include <vector>

#include "platform/HardwareAccess.h"
#include "policy/CpuPolicy.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Bit 6 of CPUID leaf 1 ECX reports safer-mode extensions (SMX).
constexpr uint32_t kSmx = 1u << 6;
// Bit 14 of CR4 enables SMX. GETSEC raises an invalid-opcode fault while it is clear, so a query
// has to set it first.
constexpr uint32_t kSmxe = 1u << 14;

std::vector<uint8_t> Bytes(sim::GuestMemory& memory, sim::GuestAddr at, uint32_t size) {
  std::vector<uint8_t> out(size);
  memory.Read(at, out.data(), size);
  return out;
}

// BuildCpuPolicy hands back a pointer whose numeric value is the guest address, so it is converted
// here and not dereferenced by the test.
sim::GuestAddr Address(const void* p) { return static_cast<sim::GuestAddr>(reinterpret_cast<uintptr_t>(p)); }

// Keeps trace order, which lets SmxQuery check the sequence by index. CPUID reads are left out, so
// an empty result still allows the feature check itself.
std::vector<Access> ProcessorStateAccesses(const sim::Machine& m) {
  std::vector<Access> out;
  for (const auto& a : m.Trace().Entries()) {
    if (a.space == Space::ControlRegister || a.space == Space::GetSec) out.push_back(a);
  }
  return out;
}

// The two expectations differ on purpose: GETSEC runs once CPUID reports SMX, but the trusted
// record also needs bit 0 of the capabilities.
struct SmxCase {
  const char* name;
  uint32_t cpuid_ecx;
  uint32_t capabilities;
  bool getsec_runs;
  bool trusted_record;
};

class CpuPolicyBySmx : public ::testing::TestWithParam<SmxCase> {};

TEST_P(CpuPolicyBySmx, RecordHoldsDefaultsAndTrustedRecordOnlyWithSmxAndChipset) {
  const SmxCase& c = GetParam();
  sim::MachineConfig config;
  config.cpuid_leaf1_ecx = c.cpuid_ecx;
  config.getsec_capabilities = c.capabilities;
  auto p = MakePlatform(config);
  // A nonzero start value with bit 14 clear tells a true restore from CR4 merely being zeroed.
  p->machine.Cpu().cr4 = 0x00000620;

  void* record = nullptr;
  ASSERT_EQ(BuildCpuPolicy(&record), EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  const auto bytes = Bytes(p->memory, Address(record), 36);
  EXPECT_EQ(bytes[0], 12) << "Revision";
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, Address(record) + 4), 0x58u) << "CpuFlags";
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, Address(record) + 8), 0u) << "PrmrrSize";
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, Address(record) + 16), 0x18004000u) << "CpuSettings";
  EXPECT_EQ(GuestRead<uint32_t>(p->memory, Address(record) + 28), 0u) << "SgxConfig";
  // Together with the revision byte and the 32-bit fields at 4, 8, 12, 16 and 28, these indices
  // cover all 36 bytes, so a stray store anywhere in the record fails.
  for (unsigned i : {1u, 2u, 3u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 32u, 33u, 34u, 35u}) {
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }

  // Offset 12 holds the 32-bit address of the second record, or zero when there is none; the
  // allocation count below must agree with it.
  const uint32_t trusted = GuestRead<uint32_t>(p->memory, Address(record) + 12);
  EXPECT_EQ(trusted != 0, c.trusted_record);
  EXPECT_EQ(p->foundation.Allocations(), c.trusted_record ? 2u : 1u);
  if (trusted != 0) {
    const auto t = Bytes(p->memory, trusted, 84);
    for (unsigned i = 0; i < 84; ++i) {
      const uint8_t want = i == 2 ? 0x05 : i == 10 ? 0x0E : 0;  // 0x00050000 at 0, 0x000E0000 at 8
      EXPECT_EQ(t[i], want) << "trusted-execution byte " << i;
    }
  }

  EXPECT_EQ(p->machine.GetSecExecutions(), c.getsec_runs ? 1u : 0u);
  EXPECT_EQ(p->machine.Cpu().cr4, 0x00000620u) << "CR4 as it was before the query";
  if (!c.getsec_runs) {
    EXPECT_TRUE(ProcessorStateAccesses(p->machine).empty()) << "CR4 untouched without safer-mode extensions";
  }
}

// The second row sets every ECX bit except 6 and the fourth every capability except bit 0, so
// testing the wrong bit would fail there.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuPolicyBySmx,
    ::testing::Values(SmxCase{"no_smx_capable_chipset_reported", 0, 1, false, false},
                      SmxCase{"no_smx_other_ecx_bits", ~kSmx, 0xFFFFFFFF, false, false},
                      SmxCase{"smx_without_chipset", kSmx, 0, true, false},
                      SmxCase{"smx_chipset_bit_clear_others_set", kSmx, 0xFFFFFFFE, true, false},
                      SmxCase{"smx_with_chipset", kSmx, 1, true, true},
                      SmxCase{"smx_with_chipset_and_more", kSmx | 0x80000000u, 0x7F, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct Cr4Case {
  const char* name;
  uint32_t before;
};

class SmxQuery : public ::testing::TestWithParam<Cr4Case> {};

TEST_P(SmxQuery, EnablesSmxeOnlyAroundGetsecAndRestoresCr4) {
  sim::MachineConfig config;
  config.cpuid_leaf1_ecx = kSmx;
  config.getsec_capabilities = 0x0000007F;
  auto p = MakePlatform(config);
  const uint32_t before = GetParam().before;
  p->machine.Cpu().cr4 = before;

  EXPECT_EQ(QuerySmxCapabilities(), 0x7Fu);
  const auto a = ProcessorStateAccesses(p->machine);
  // Exactly four accesses: read CR4, write it with SMXE set, run GETSEC, write the saved value
  // back. A second read before the restore would fail this.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].space, Space::ControlRegister);
  EXPECT_EQ(a[0].op, Op::Read);
  EXPECT_EQ(a[1].space, Space::ControlRegister);
  EXPECT_EQ(a[1].op, Op::Write);
  // From 0x00000620 this is 0x00004620. When SMXE is already set the value does not change, yet
  // the write is still expected.
  EXPECT_EQ(a[1].value, before | kSmxe);
  EXPECT_EQ(a[2].space, Space::GetSec);
  EXPECT_EQ(a[2].address, 0u) << "leaf CAPABILITIES";
  EXPECT_EQ(a[3].space, Space::ControlRegister);
  EXPECT_EQ(a[3].op, Op::Write);
  EXPECT_EQ(a[3].value, before);
  EXPECT_EQ(p->machine.Cpu().cr4, before);
  EXPECT_LT(IndexOf(p->machine, Space::CpuId, Op::Read, 1), IndexOf(p->machine, Space::ControlRegister, Op::Read, 4))
      << "CPUID is asked first";
}

INSTANTIATE_TEST_SUITE_P(Cases, SmxQuery,
                         ::testing::Values(Cr4Case{"smxe_clear", 0x00000620}, Cr4Case{"smxe_already_set", 0x00004620},
                                           Cr4Case{"zero", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The capabilities are all ones, so a zero result has to come from the CPUID check and not from
// GETSEC.
TEST(SmxQuery, WithoutSaferModeExtensionsIsZeroAndNeverRunsGetsec) {
  sim::MachineConfig config;
  config.getsec_capabilities = 0xFFFFFFFF;
  auto p = MakePlatform(config);
  EXPECT_EQ(QuerySmxCapabilities(), 0u);
  EXPECT_EQ(p->machine.GetSecExecutions(), 0u);
  EXPECT_TRUE(ProcessorStateAccesses(p->machine).empty());
}

// fail_at counts allocations from 1: the first is the policy record, the second the
// trusted-execution record, which is requested only with SMX and the chipset bit.
struct AllocationCase {
  const char* name;
  uint32_t cpuid_ecx;
  uint32_t fail_at;
};

class CpuPolicyAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(CpuPolicyAllocation, FailureIsOutOfResourcesAndStoresNothing) {
  const AllocationCase& c = GetParam();
  sim::MachineConfig config;
  config.cpuid_leaf1_ecx = c.cpuid_ecx;
  config.getsec_capabilities = 1;
  sim::FoundationConfig foundation;
  foundation.fail_allocation_at = c.fail_at;
  auto p = MakePlatform(config, foundation);
  // The output pointer starts at a recognisable address, so both a store of null and a store of a
  // half-built record would be noticed.
  int sentinel = 0;
  void* record = &sentinel;
  EXPECT_EQ(BuildCpuPolicy(&record), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(record, &sentinel);
  EXPECT_EQ(p->machine.Cpu().cr4, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CpuPolicyAllocation,
                         ::testing::Values(AllocationCase{"policy_record", 0, 1},
                                           AllocationCase{"policy_record_with_smx", kSmx, 1},
                                           AllocationCase{"trusted_execution_record", kSmx, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
