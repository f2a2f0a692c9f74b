#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

struct TscCase {
  uint64_t tsc_hz;
};

class TscCalibration : public ::testing::TestWithParam<TscCase> {};

TEST_P(TscCalibration, MeasuresAgainstTheAcpiTimerWithinOnePercent) {
  sim::MachineConfig config;
  config.tsc_hz = GetParam().tsc_hz;
  auto p = MakePlatform(config);
  const UINT64 measured = GetTscFrequency();
  EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(config.tsc_hz), config.tsc_hz * 0.01);
  // About one millisecond of virtual time for the measurement.
  EXPECT_GT(p->machine.Clock().NowNs(), 990000u);
  EXPECT_LT(p->machine.Clock().NowNs(), 1100000u);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, TscCalibration,
                         ::testing::Values(TscCase{1000000000ull}, TscCase{2400000000ull}, TscCase{4700000000ull}),
                         [](const auto& info) { return std::to_string(info.param.tsc_hz / 1000000) + "MHz"; });

TEST(TscFrequency, MeasuredOnceThenReadFromItsHob) {
  auto p = MakePlatform();
  const UINT64 first = GetTscFrequency();
  const uint64_t timer_reads = Accesses(p->machine, Space::Io, Op::Read, 0x1808).size();
  EXPECT_GT(timer_reads, 10u);
  const UINT64 second = GetTscFrequency();
  EXPECT_EQ(first, second);
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Read, 0x1808).size(), timer_reads) << "no second measurement";

  const EFI_GUID guid = TscFrequencyHobGuid;
  auto hob = p->foundation.FindGuidHob(guid);
  ASSERT_TRUE(hob);
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, *hob + 2), 32u) << "24-byte GUID HOB header + 8 data bytes";
  EXPECT_EQ(GuestRead<uint64_t>(p->memory, *hob + 24), first);
}

TEST(TscFrequency, AnExistingHobIsTrustedWithoutMeasuring) {
  auto p = MakePlatform();
  const UINT64 preset = 3000000000ull;
  BuildGuidDataHob(&TscFrequencyHobGuid, &preset, sizeof preset);
  EXPECT_EQ(GetTscFrequency(), preset);
  EXPECT_TRUE(Accesses(p->machine, Space::Io, Op::Read, 0x1808).empty());
}

TEST(TscFrequency, StoppedTimerEndsAtTheReadBoundWithTheFallbackFrequency) {
  sim::MachineConfig config;
  config.acpi_timer_stopped = true;
  auto p = MakePlatform(config);
  EXPECT_EQ(GetTscFrequency(), kFallbackTscFrequency);
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Read, 0x1808).size(), kTscCalibrationMaxReads + 1);
  // Kept, so the stall happens once per boot.
  EXPECT_EQ(GetTscFrequency(), kFallbackTscFrequency);
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Read, 0x1808).size(), kTscCalibrationMaxReads + 1);
}

TEST(TscFrequency, TimerWrapAroundDuringMeasurementIsHandled) {
  // Start just below the 24-bit wrap: the target lies past zero.
  auto p = MakePlatform();
  p->machine.Clock().Advance((0xFFFFF0ull * 1000000000ull) / 3579545);
  const UINT64 measured = GetTscFrequency();
  EXPECT_NEAR(static_cast<double>(measured), 2.4e9, 2.4e7);
}

TEST(MicroSecondDelay, WaitsAtLeastTheRequestedTimeAndNotMuchMore) {
  auto p = MakePlatform();
  GetTscFrequency();
  for (uint64_t us : {1u, 10u, 1000u, 150000u}) {
    const uint64_t start = p->machine.Clock().NowNs();
    EXPECT_EQ(MicroSecondDelay(static_cast<UINTN>(us)), us);
    const uint64_t elapsed = p->machine.Clock().NowNs() - start;
    EXPECT_GE(elapsed, us * 1000 * 99 / 100) << us;
    EXPECT_LE(elapsed, us * 1000 * 101 / 100 + 2 * p->machine.Costs().pause_ns) << us;
  }
}

TEST(MicroSecondDelay, ZeroDelaySpinsNoLongerThanOnePause) {
  auto p = MakePlatform();
  GetTscFrequency();
  const uint64_t pauses = p->machine.Pauses();
  MicroSecondDelay(0);
  EXPECT_LE(p->machine.Pauses() - pauses, 1u);
}

}  // namespace
