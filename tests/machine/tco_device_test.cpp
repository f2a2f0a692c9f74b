// The TCO watchdog, SMI status and NMI control models as hardware behaves:
// decoded only where the SMBus function places them, a timer that expires
// in virtual time, write-one-to-clear status.
#include "sim/machine/StandardMachine.h"
#include "sim/machine/devices/Tco.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Virtual time is counted in nanoseconds; this is one millisecond.
constexpr uint64_t kMs = 1000000;

// A bare machine without the boot code, driven only by register accesses and by moving the clock.
// The helpers assume the TCO block sits at 0x400, so PlaceTcoAt0x400 has to run before
// StartTwoTicks unless the configuration already places it there.
struct TcoMachine {
  explicit TcoMachine(sim::MachineConfig config = {}) { sim::BuildStandardMachine(m, config); }
  void PlaceTcoAt0x400() {
    // The base goes in first and decoding is enabled second, by bit 8 of offset 0x54.
    m.MmioWrite(PciAddr(0, 31, 4, 0x50), 2, 0x0400);
    m.MmioWrite(PciAddr(0, 31, 4, 0x54), 2, 0x0100);
  }
  // What FlushTcoTimeout does to start the timer: 2 ticks, reload, unhalt.
  void StartTwoTicks() {
    m.IoWrite(0x412, 2, 2);
    // The write itself reloads the counter. Bit 11 of 0x408 is the halt bit, cleared last so that
    // counting begins with the new value.
    m.IoWrite(0x400, 2, 0);
    m.IoWrite(0x408, 2, m.IoRead(0x408, 2) & ~0x0800u);
  }
  void Wait(uint64_t ns) { m.Clock().Advance(ns); }
  sim::Machine m;
};

TEST(TcoDevice, DecodesOnlyOnceTheSmbusFunctionPlacesAndEnablesTheBase) {
  TcoMachine t;
  EXPECT_EQ(t.m.IoRead(0x406, 1), 0xFFu);
  EXPECT_TRUE(t.m.Trace().Entries().back().unmodelled);
  t.m.MmioWrite(PciAddr(0, 31, 4, 0x50), 2, 0x0400);
  EXPECT_EQ(t.m.IoRead(0x406, 1), 0xFFu) << "base without decode enable";
  t.m.MmioWrite(PciAddr(0, 31, 4, 0x54), 2, 0x0100);
  EXPECT_EQ(t.m.IoRead(0x408, 2), 0x0800u) << "timer halted at reset";
  EXPECT_EQ(t.m.IoRead(0x412, 2), 0x0004u) << "reset count";
}

TEST(TcoDevice, LockedBaseIgnoresFurtherWrites) {
  TcoMachine t;
  t.m.MmioWrite(PciAddr(0, 31, 4, 0x50), 2, 0x0460);
  // Bit 8 enables decoding and bit 0 is the lock, both set by one write. The two writes that
  // follow try to move the base and to take the lock back.
  t.m.MmioWrite(PciAddr(0, 31, 4, 0x54), 2, 0x0101);
  t.m.MmioWrite(PciAddr(0, 31, 4, 0x50), 2, 0x0400);
  t.m.MmioWrite(PciAddr(0, 31, 4, 0x54), 2, 0x0000);
  // The base stays 0x0460, and bit 0 of the register reads as 1 although it was written as 0.
  EXPECT_EQ(t.m.MmioRead(PciAddr(0, 31, 4, 0x50), 2), 0x0461u);
  EXPECT_EQ(t.m.MmioRead(PciAddr(0, 31, 4, 0x54), 2), 0x0101u);
}

TEST(TcoDevice, PresetLockFromTheMachineDescription) {
  sim::MachineConfig config;
  config.pch.tco_base = 0x0400;
  config.pch.tco_decode = true;
  config.pch.tco_locked = true;
  TcoMachine t(config);
  EXPECT_EQ(t.m.MmioRead(PciAddr(0, 31, 4, 0x54), 1) & 1, 1u);
  t.m.MmioWrite(PciAddr(0, 31, 4, 0x50), 2, 0x0500);
  // The mask drops the low five bits, which are not part of the address of this 32-byte block.
  EXPECT_EQ(t.m.MmioRead(PciAddr(0, 31, 4, 0x50), 2) & 0xFFE0, 0x0400u);
  EXPECT_EQ(t.m.IoRead(0x408, 2), 0x0800u) << "decodes at the preset base";
}

TEST(TcoDevice, TimeoutComesAfterTheProgrammedTicksAndRaisesTheSmiTcoStatus) {
  TcoMachine t;
  t.PlaceTcoAt0x400();
  t.StartTwoTicks();
  // A tick lasts 600 ms, so two ticks end at 1200 ms. The checks at 1199 and 1201 ms enclose that
  // moment from both sides.
  t.Wait(1199 * kMs);
  EXPECT_EQ(t.m.IoRead(0x404, 2) & 0x8, 0u);
  EXPECT_EQ(t.m.IoRead(0x1834, 4) & (1u << 13), 0u);
  t.Wait(2 * kMs);
  EXPECT_EQ(t.m.IoRead(0x404, 2) & 0x8, 0x8u);
  EXPECT_EQ(t.m.IoRead(0x1834, 4) & (1u << 13), 1u << 13);

  // The SMI bit follows the TCO status: writing it changes nothing...
  t.m.IoWrite(0x1834, 4, 1u << 13);
  EXPECT_EQ(t.m.IoRead(0x1834, 4) & (1u << 13), 1u << 13);
  // ...writing the TCO status back clears both.
  t.m.IoWrite(0x404, 2, 0x8);
  EXPECT_EQ(t.m.IoRead(0x404, 2) & 0x8, 0u);
  EXPECT_EQ(t.m.IoRead(0x1834, 4) & (1u << 13), 0u);
  // The first timeout was acknowledged in time, so it does not count towards a second one.
  EXPECT_EQ(t.m.FindAs<sim::TcoTimer>("tco")->SecondTimeouts(), 0u);
}

TEST(TcoDevice, ExpiryWithTheTimeoutStillSetIsTheSecondTimeout) {
  TcoMachine t;
  t.PlaceTcoAt0x400();
  t.StartTwoTicks();
  // The timer restarts by itself after expiring at 1200 ms. Nobody clears the status, so the next
  // expiry at 2400 ms finds it still set and raises bit 1 of 0x406.
  t.Wait(2401 * kMs);
  EXPECT_EQ(t.m.IoRead(0x406, 1) & 0x2, 0x2u);
  EXPECT_EQ(t.m.FindAs<sim::TcoTimer>("tco")->SecondTimeouts(), 1u);
}

TEST(TcoDevice, HaltStopsTheCountAndResumingKeepsWhatWasLeft) {
  TcoMachine t;
  t.PlaceTcoAt0x400();
  t.StartTwoTicks();
  // Uses up 1000 of the 1200 ms. The ten seconds spent halted must not count, which leaves 200 ms
  // after resuming; the checks at 199 and 201 ms would both fail if the timer reloaded or kept
  // running.
  t.Wait(1000 * kMs);
  t.m.IoWrite(0x408, 2, 0x0800);
  t.Wait(10000 * kMs);
  EXPECT_EQ(t.m.IoRead(0x404, 2) & 0x8, 0u);
  t.m.IoWrite(0x408, 2, 0x0000);
  t.Wait(199 * kMs);
  EXPECT_EQ(t.m.IoRead(0x404, 2) & 0x8, 0u);
  t.Wait(2 * kMs);
  EXPECT_EQ(t.m.IoRead(0x404, 2) & 0x8, 0x8u);
}

TEST(TcoDevice, ATimerThatNeverExpiresLeavesTheStatusClear) {
  sim::MachineConfig config;
  config.pch.tco_never_expires = true;
  TcoMachine t(config);
  t.PlaceTcoAt0x400();
  t.StartTwoTicks();
  // A minute would be a hundred ticks, far beyond the two programmed.
  t.Wait(60000 * kMs);
  EXPECT_EQ(t.m.IoRead(0x404, 2), 0u);
}

TEST(TcoDevice, SecondTimeoutStatusBitsArePresettableAndEachClearsOnlyWithItsOwnOne) {
  sim::MachineConfig config;
  config.pch.tco2_status = 0x0003;  // bit 0 and the second timeout
  TcoMachine t(config);
  t.PlaceTcoAt0x400();
  EXPECT_EQ(t.m.IoRead(0x406, 1), 0x03u);
  // Writes 1 to the second timeout only; bit 0 was written as 0 and has to survive.
  t.m.IoWrite(0x406, 1, 0x02);
  EXPECT_EQ(t.m.IoRead(0x406, 1), 0x01u);
  t.m.IoWrite(0x406, 1, 0x01);
  EXPECT_EQ(t.m.IoRead(0x406, 1), 0x00u);
}

TEST(SmiStatusDevice, OtherStatusBitsArePresetAndWriteOneToClear) {
  sim::MachineConfig config;
  config.pch.smi_status = 0x00000021;
  TcoMachine t(config);
  // Readable without placing the TCO block, because this register does not depend on that base.
  EXPECT_EQ(t.m.IoRead(0x1834, 4), 0x21u);
  t.m.IoWrite(0x1834, 4, 0x01);
  EXPECT_EQ(t.m.IoRead(0x1834, 4), 0x20u);
}

TEST(SmiStatusDevice, ReportsAPresetTco1Status) {
  sim::MachineConfig config;
  config.pch.tco1_status = 0x0008;
  TcoMachine t(config);
  // The bit is derived from the TCO status, so a preset there shows up here without any timeout
  // having happened.
  EXPECT_EQ(t.m.IoRead(0x1834, 4), 1u << 13);
}

// Bits 6 and 7 are status, and bits 2 and 3 disable their sources. Writing 0x04 to 0xC0 clears bit
// 7 only and gives 0x44; writing 0x08 clears bit 6 only and gives 0x88.
struct NmiCase {
  const char* name;
  uint8_t status;
  uint8_t write;
  uint8_t expected;
};

class NmiControl : public ::testing::TestWithParam<NmiCase> {};

TEST_P(NmiControl, DisablingASourceClearsItsStatus) {
  sim::MachineConfig config;
  config.pch.nmi_status = GetParam().status;
  TcoMachine t(config);
  t.m.IoWrite(0x61, 1, GetParam().write);
  EXPECT_EQ(t.m.IoRead(0x61, 1), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Port61, NmiControl,
                         ::testing::Values(NmiCase{"both_disabled", 0xC0, 0x0C, 0x0C},
                                           NmiCase{"serr_only", 0xC0, 0x04, 0x44},
                                           NmiCase{"iochk_only", 0xC0, 0x08, 0x88},
                                           NmiCase{"status_read_only", 0x00, 0xC3, 0x03}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace testing_support;

// A machine description presets by address before the boot, when nothing is placed yet.
TEST(TcoDevice, DescriptionPresetsLandAtThePlatformBaseBeforeItIsPlaced) {
  sim::Machine m;
  sim::BuildStandardMachine(m, {});
  EXPECT_TRUE(m.Preset(sim::Space::Io, 0x406, 1, 0x01));
  EXPECT_TRUE(m.Preset(sim::Space::Io, 0x1834, 4, 0x40));
  EXPECT_TRUE(m.Preset(sim::Space::Io, 0x61, 1, 0x80));
  // The block covers 0x400 to 0x41F, so this is the first port beyond it.
  EXPECT_FALSE(m.Preset(sim::Space::Io, 0x420, 1, 0x01)) << "past the TCO block";
  // Placing the block afterwards must not reset it; the preset status is still there once it
  // decodes.
  m.MmioWrite(PciAddr(0, 31, 4, 0x50), 2, 0x0400);
  m.MmioWrite(PciAddr(0, 31, 4, 0x54), 2, 0x0100);
  EXPECT_EQ(m.IoRead(0x406, 1), 0x01u);
  EXPECT_EQ(m.IoRead(0x1834, 4), 0x40u);
  EXPECT_EQ(m.IoRead(0x61, 1), 0x80u);
}

TEST(TcoDevice, NeverExpiresIsAFaultModeOfTheTcoDevice) {
  sim::Machine m;
  sim::BuildStandardMachine(m, {});
  EXPECT_TRUE(m.Find("tco")->SetFault("never-expires"));
  // The timer does not know every mode that other devices accept, and it says so by returning
  // false.
  EXPECT_FALSE(m.Find("tco")->SetFault("absent"));
}

}  // namespace
