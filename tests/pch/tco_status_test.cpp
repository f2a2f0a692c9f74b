// The TCO watchdog work of the early stage: the second-timeout status kept
// in TcoStatusHob and cleared, and the flush of a pending TCO status with
// its bounded wait measured in virtual time.
#include "pch/PchInit.h"
#include "pch/PchTestSupport.h"
#include "platform/FirmwareServices.h"
#include "sim/machine/devices/Tco.h"

namespace {

using namespace testing_support;
using pch_test::Io;
using pch_test::Write;
using pch_test::WritesSince;

constexpr uint64_t kMs = 1000000;

struct HobCase {
  const char* name;
  uint16_t tco2_status;  // port 0x406 at power-on
  uint8_t seen;
  uint8_t after;  // port 0x406 after the stage
};

class TcoStatusHobByte : public ::testing::TestWithParam<HobCase> {};

TEST_P(TcoStatusHobByte, IsTheSecondTimeoutBitAtEntryAndThePortBitIsClearedAfter) {
  sim::MachineConfig config;
  config.pch.tco2_status = GetParam().tco2_status;
  auto p = MakePlatform(config);
  EarlyPchInit();

  const auto created = Calls(p->foundation, "CreateHob");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].detail.find("type 0x4 length 28"), std::string::npos) << created[0].detail;
  auto hob = p->foundation.FindGuidHob(TcoStatusHobGuid);
  ASSERT_TRUE(hob);
  EXPECT_EQ(GuestRead<uint16_t>(p->memory, *hob + 0), 4u) << "GUID extension";
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, *hob + 24), GetParam().seen);
  EXPECT_EQ(p->machine.IoRead(0x406, 1), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Port406, TcoStatusHobByte,
                         ::testing::Values(HobCase{"clear", 0x00, 0, 0x00}, HobCase{"second_timeout", 0x02, 1, 0x00},
                                           // Bit 0 belongs to others: it neither counts nor is cleared.
                                           HobCase{"bit_0_only", 0x01, 0, 0x01},
                                           HobCase{"bit_0_and_second_timeout", 0x03, 1, 0x01},
                                           HobCase{"bits_above", 0x1C, 0, 0x1C}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcoStatusHob, FailedCreationSkipsTheFillingAndTheStageGoesOn) {
  sim::FoundationConfig foundation;
  foundation.fail_hob_creation_at = 1;
  sim::MachineConfig config;
  config.pch.tco2_status = 0x02;
  auto p = MakePlatform(config, foundation);
  EarlyPchInit();
  EXPECT_FALSE(p->foundation.FindGuidHob(TcoStatusHobGuid));
  const auto writes = WritesSince(p->machine);
  const std::vector<Write> tail(writes.end() - 3, writes.end());
  // The second-timeout status is cleared all the same, NMI sources off, 0xC4 bit 17 back off.
  EXPECT_EQ(tail, (std::vector<Write>{Io(0x406, 1, 0x02), Io(0x61, 1, 0x0C), pch_test::Sb(0xC4, 0x31FC, 4, 0)}));
  EXPECT_EQ(p->machine.IoRead(0x406, 1), 0u);
}

// FlushTcoTimeout on a machine whose TCO and ACPI blocks are already placed.
class Flush : public ::testing::Test {
 protected:
  explicit Flush() {}
  void Make(uint16_t tco1_status, bool never_expires) {
    sim::MachineConfig config;
    config.pch.tco_base = 0x400;
    config.pch.tco_decode = true;
    config.pch.tco1_status = tco1_status;
    config.pch.tco_never_expires = never_expires;
    p = MakePlatform(config);
    GetTscFrequency();  // calibrated once up front, so the wait alone is timed
    p->machine.Trace().Clear();
  }
  uint64_t TimedFlush() {
    const uint64_t start = p->machine.Clock().NowNs();
    FlushTcoTimeout();
    return p->machine.Clock().NowNs() - start;
  }
  std::unique_ptr<sim::host::HostPlatform> p;
};

TEST_F(Flush, NothingPendingMeansOneReadOfTheSmiStatusAndNothingElse) {
  Make(0, false);
  FlushTcoTimeout();
  const auto& e = p->machine.Trace().Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].address, 0x1834u);
  EXPECT_EQ(e[0].width, 4);
}

TEST_F(Flush, PendingStatusRunsTheTimerOutOnceThenClearsAndHaltsIt) {
  Make(0x0080, false);  // a TCO1 status other than the timeout raises the SMI TCO bit
  const uint64_t elapsed = TimedFlush();
  // Two 0.6 s ticks, seen at the next 10 ms poll.
  EXPECT_GE(elapsed, 1200 * kMs);
  EXPECT_LT(elapsed, 1215 * kMs);
  const auto writes = WritesSince(p->machine);
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0], Io(0x412, 2, 2));
  EXPECT_EQ(writes[1], Io(0x400, 2, 0));
  EXPECT_EQ(writes[2], Io(0x408, 2, 0x0000)) << "halt bit cleared: the timer runs";
  EXPECT_EQ(writes[3], Io(0x404, 2, 0x0088)) << "the status written back with the timeout bit";
  EXPECT_EQ(writes[4], Io(0x408, 2, 0x0800)) << "halted again";
  auto& tco = *p->machine.FindAs<sim::TcoTimer>("tco");
  EXPECT_EQ(tco.Tco1Status(), 0u);
  EXPECT_TRUE(tco.Halted());
  EXPECT_EQ(tco.SecondTimeouts(), 0u);
  EXPECT_EQ(p->machine.IoRead(0x1834, 4) & (1u << 13), 0u);
}

TEST_F(Flush, ATimeoutThatNeverComesEndsAfter150WaitsOf10MsAndStillHalts) {
  Make(0x0080, true);
  const uint64_t elapsed = TimedFlush();
  EXPECT_GE(elapsed, 1500 * kMs);
  EXPECT_LT(elapsed, 1510 * kMs);
  EXPECT_EQ(Accesses(p->machine, Space::Io, Op::Read, 0x404).size(), 151u) << "one test, then one per wait";
  const auto writes = WritesSince(p->machine);
  ASSERT_EQ(writes.size(), 4u) << "no status write-back";
  EXPECT_EQ(writes.back(), Io(0x408, 2, 0x0800));
  EXPECT_TRUE(p->machine.FindAs<sim::TcoTimer>("tco")->Halted());
}

}  // namespace
