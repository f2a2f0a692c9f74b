/*
 * Checks how the TSC frequency is found and how delays are timed, on a simulated machine whose
 * clock is virtual. A test builds its platform first, sets up any HOB or clock offset next, and
 * only then calls GetTscFrequency, because the first call settles the frequency for that boot. The
 * result lives in a GUID HOB, which later calls read back. Logged reads of port 0x1808, the ACPI
 * timer, show whether a measurement took place. The delay tests ask for the frequency beforehand
 * so that the measurement does not count toward the delay.
 */
#include <cstring>

#include "platform/Delay.h"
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

// Test names may hold only letters, digits and underscores, so the frequency is printed as whole
// megahertz: 2400000000 becomes 2400MHz.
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
  // Offset 2 is the HOB length field. The value itself starts at 24, after the 8-byte generic
  // header and the 16-byte GUID.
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

// HOBs of the TSC-frequency name that earlier firmware left: the first one
// holding a believable 8-byte frequency counts; the others are passed over,
// and when none counts the one measurement of the boot is added after them.
struct PresetHobCase {
  const char* name;
  std::vector<std::vector<uint8_t>> hobs;
  uint64_t frequency;  // 0: measured
};

// Lowest byte first, as the HOB stores it: 3000000000 is 0xB2D05E00 and becomes 00 5E D0 B2
// followed by four zero bytes.
std::vector<uint8_t> Le64(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

class TscFrequencyHobs : public ::testing::TestWithParam<PresetHobCase> {};

TEST_P(TscFrequencyHobs, TheFirstBelievableOneCountsAndAtMostOneMeasurementIsMade) {
  const PresetHobCase& c = GetParam();
  auto p = MakePlatform();
  const EFI_GUID guid = TscFrequencyHobGuid;
  for (const auto& data : c.hobs) {
    std::vector<uint8_t> body(sizeof guid);
    std::memcpy(body.data(), &guid, sizeof guid);
    body.insert(body.end(), data.begin(), data.end());
    ASSERT_NE(p->foundation.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, body.data(), uint16_t(body.size())), 0u);
  }
  const UINT64 first = GetTscFrequency();
  if (c.frequency == 0) {
    EXPECT_NEAR(static_cast<double>(first), 2.4e9, 2.4e7);
  } else {
    EXPECT_EQ(first, c.frequency);
  }
  const size_t timer_reads = Accesses(p->machine, Space::Io, Op::Read, 0x1808).size();
  // Comparing two truth values covers both directions: a measured case must read the timer and a
  // preset one must not.
  EXPECT_EQ(timer_reads > 0, c.frequency == 0);
  const uint64_t time = p->machine.Clock().NowNs();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetTscFrequency(), first);
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Read, 0x1808).size(), timer_reads) << "measured once per boot";
  // One measurement takes about 1 ms, so five calls within 0.1 ms cannot hide another.
  EXPECT_LT(p->machine.Clock().NowNs() - time, 100000u) << "later calls cost no measurement";
  size_t named = 0;
  for (const auto& hob : p->foundation.Hobs()) {
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION && sim::operator==(GuestRead<EFI_GUID>(p->memory, hob.address + 8), guid)) ++named;
  }
  // Passed-over HOBs stay in the list. ShortOne ends with its own and the measured one, two in
  // all, while ShortThenGood also ends with two because nothing is added.
  EXPECT_EQ(named, c.hobs.size() + (c.frequency == 0 ? 1 : 0));
}

// kMaxTscFrequency and the value one above it pin the limit as inclusive. The ThenGood cases show
// that a rejected HOB does not end the search.
INSTANTIATE_TEST_SUITE_P(
    Presets, TscFrequencyHobs,
    ::testing::Values(PresetHobCase{"ShortOne", {{0, 0, 0, 0}}, 0},
                      PresetHobCase{"ZeroFrequency", {Le64(0)}, 0},
                      PresetHobCase{"AboveAnyProcessor", {Le64(kMaxTscFrequency + 1)}, 0},
                      PresetHobCase{"HighestThereIs", {Le64(kMaxTscFrequency)}, kMaxTscFrequency},
                      PresetHobCase{"ShortThenGood", {{0, 0, 0, 0}, Le64(3000000000ull)}, 3000000000ull},
                      PresetHobCase{"ZeroThenGood", {Le64(0), Le64(3000000000ull)}, 3000000000ull}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TscFrequency, ATscThatBarelyMovesGivesTheFallbackAndBoundedDelays) {
  sim::MachineConfig config;
  config.tsc_hz = 1;  // measured as 0 ticks in the millisecond
  auto p = MakePlatform(config);
  EXPECT_EQ(GetTscFrequency(), kFallbackTscFrequency);
  const EFI_GUID guid = TscFrequencyHobGuid;
  auto hob = p->foundation.FindGuidHob(guid);
  ASSERT_TRUE(hob);
  EXPECT_EQ(GuestRead<uint64_t>(p->memory, *hob + 24), kFallbackTscFrequency) << "kept, so measured once";
  for (uint64_t us : {0u, 1u, 1000u}) {
    const uint64_t pauses = p->machine.Pauses();
    EXPECT_EQ(MicroSecondDelay(static_cast<UINTN>(us)), us);
    // The bound allows one extra microsecond's worth of spins, so a zero delay may still pause;
    // without it the limit for 0 would be 0.
    EXPECT_LE(p->machine.Pauses() - pauses, (us + 1) * kMaxDelaySpinsPerMicrosecond) << us;
    EXPECT_GE(p->machine.Pauses() - pauses, us) << "a pause lasts 1 us here: never shorter than asked";
  }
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
  // 0xFFFFF0 is 16 ticks short of the 24-bit wrap and, at 3579545 ticks per second, about 4.687 s.
  // A 1 ms measurement spans about 3580 ticks, so the wrap falls within it. Multiplying before
  // dividing keeps the precision and still fits in 64 bits.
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
    // The 1% slack matches the tolerance of the measured frequency, and two pauses cover loop
    // overshoot. For 10 us the range is 9900 ns to 10100 ns plus two pauses.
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
