/*
 * Runs the policy-ready callback and the reset service on a simulated platform and judges both by
 * what the machine recorded. The callback tests clear the trace after setup, so a total of zero
 * speaks for the callback alone. The reset tests expect a sim::MachineStop exception, whose reason
 * tells a real reset from a dead loop. In both, the write to I/O port 0xCF9 must appear exactly
 * once.
 */
#include "board/PlatformInfo.h"
#include "frame/FrameDescriptors.h"
#include "platform/FirmwareServices.h"
#include "sim/machine/devices/ResetControl.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

TEST(PolicyCallback, WithoutPlatformInfoReturnsNotFoundAndTouchesNothing) {
  sim::FoundationConfig config;
  config.boot_mode = BOOT_ON_FLASH_UPDATE;
  auto p = MakePlatform({}, config);
  p->machine.Trace().Clear();
  EXPECT_EQ(OnPolicyPpiReady(GetPeiServices(), nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(p->machine.Trace().Total(), 0u);
}

TEST(PolicyCallback, FlashUpdateWithoutAPolicyWritesNothing) {
  sim::FoundationConfig config;
  config.boot_mode = BOOT_ON_FLASH_UPDATE;
  auto p = MakePlatform({}, config);
  // A zeroed HOB is enough to get the callback past its EFI_NOT_FOUND exit.
  const PlatformInfo info{};
  BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info);
  p->machine.Trace().Clear();
  EXPECT_EQ(OnPolicyPpiReady(GetPeiServices(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(p->machine.Trace().Total(), 0u) << "no policy block, so no MchBar to write";
}

// Reads the first 32-bit word of the installed reset PPI from guest memory, which the caller uses
// as the guest address to call. Returns 0 when no such PPI is installed, so check it first.
sim::GuestAddr ResetMember(sim::host::HostPlatform& p) {
  for (const auto& ppi : p.foundation.Ppis()) {
    if (sim::KnownGuidName(ppi.guid) == "EFI_PEI_RESET_PPI") return GuestRead<uint32_t>(p.memory, ppi.ppi);
  }
  return 0;
}

TEST(ResetSystem, WritesFullResetOnceAndNeverReturns) {
  auto p = MakePlatform();
  sim::BootPlan plan;
  plan.permanent_memory = false;
  p->Boot(plan);
  const sim::GuestAddr member = ResetMember(*p);
  ASSERT_NE(member, 0u) << "the reset PPI is installed at the end of the main sequence";
  try {
    p->calls.Call(member, {p->foundation.PeiServices()});
    FAIL() << "ResetSystem returned";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::Reset);
  }
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0xCF9), (std::vector<uint64_t>{0x0E}));
  ASSERT_EQ(p->machine.Resets().size(), 1u);
}

TEST(ResetSystem, DeadLoopsWhenTheResetLineDoesNothing) {
  sim::MachineConfig config;
  // With resets ignored the write has no effect, and execution carries on into the code behind it.
  config.ignore_resets = true;
  auto p = MakePlatform(config);
  try {
    ResetSystem(GetPeiServices());
    FAIL() << "ResetSystem returned";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::DeadLoop);
  }
  EXPECT_EQ(WrittenValues(p->machine, Space::Io, 0xCF9), (std::vector<uint64_t>{0x0E}));
}

}  // namespace
