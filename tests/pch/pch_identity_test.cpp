// PCH series, stepping and port counts from the LPC bridge's IDs.
#include "pch/PchIdentity.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Series is 1 for H, 2 for LP and 3 for neither. Known is 1 for yes and 2 for no, so the result
// must be compared with 1 and not used as a truth value. Stepping is 1 to 4 on H, 35 to 38 on LP,
// and 39 when there is no match.
struct IdentityCase {
  const char* name;
  uint16_t device_id;
  uint8_t revision;
  uint32_t series;
  uint32_t known;
  uint32_t stepping;
};

class PchIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(PchIdentity, FollowsTheLpcBridgeIds) {
  const IdentityCase& c = GetParam();
  sim::MachineConfig config;
  config.lpc_device_id = c.device_id;
  config.lpc_revision = c.revision;
  auto p = MakePlatform(config);
  EXPECT_EQ(PchSeries(), c.series);
  EXPECT_EQ(IsKnownPch(), c.known);
  EXPECT_EQ(PchStepping(), c.stepping);
}

// Stepping depends on both IDs. Revision 0x31 gives 4 on an H part, but 39 on LP and on 0xA14C,
// where the series is not recognised; revision 0x11 is listed for LP and gives 39 on H. The rows
// sit on both sides of each range edge, so a widened range check fails here.
INSTANTIATE_TEST_SUITE_P(
    Ids, PchIdentity,
    ::testing::Values(
        // H: 0xA140-0xA14B and 0xA14D-0xA151, four listed revisions.
        IdentityCase{"h_first_rev10", 0xA140, 0x10, 1, 1, 1}, IdentityCase{"h_a14b_rev20", 0xA14B, 0x20, 1, 1, 2},
        IdentityCase{"h_a14d_rev30", 0xA14D, 0x30, 1, 1, 3}, IdentityCase{"h_last_rev31", 0xA151, 0x31, 1, 1, 4},
        IdentityCase{"h_unlisted_rev", 0xA145, 0x11, 1, 1, 39},
        // The gap and the ends just outside the H range.
        IdentityCase{"gap_a14c", 0xA14C, 0x31, 3, 2, 39}, IdentityCase{"below_h_a13f", 0xA13F, 0x10, 3, 2, 39},
        IdentityCase{"above_h_a152", 0xA152, 0x10, 3, 2, 39},
        // LP: six IDs, four listed revisions; 0x31 is an H revision only.
        IdentityCase{"lp_9d40_rev10", 0x9D40, 0x10, 2, 1, 35}, IdentityCase{"lp_9d41_rev11", 0x9D41, 0x11, 2, 1, 36},
        IdentityCase{"lp_9d42_rev20", 0x9D42, 0x20, 2, 1, 37}, IdentityCase{"lp_9d43_rev21", 0x9D43, 0x21, 2, 1, 38},
        IdentityCase{"lp_9d46_rev21", 0x9D46, 0x21, 2, 1, 38}, IdentityCase{"lp_9d48_rev10", 0x9D48, 0x10, 2, 1, 35},
        IdentityCase{"lp_rev31", 0x9D46, 0x31, 2, 1, 39},
        // LP gaps.
        IdentityCase{"lp_gap_9d44", 0x9D44, 0x10, 3, 2, 39}, IdentityCase{"lp_gap_9d45", 0x9D45, 0x21, 3, 2, 39},
        IdentityCase{"lp_gap_9d47", 0x9D47, 0x10, 3, 2, 39},
        // No LPC bridge answering.
        IdentityCase{"all_ones", 0xFFFF, 0xFF, 3, 2, 39}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
  const char* name;
  uint16_t device_id;
  uint8_t pcie, sata, usb3;
};

class PchPortCounts : public ::testing::TestWithParam<PortCase> {};

// Only the device ID is set, because the counts follow the series and not the stepping.
TEST_P(PchPortCounts, ArePerSeries) {
  sim::MachineConfig config;
  config.lpc_device_id = GetParam().device_id;
  auto p = MakePlatform(config);
  EXPECT_EQ(PchMaxPciePorts(), GetParam().pcie);
  EXPECT_EQ(PchMaxSataPorts(), GetParam().sata);
  EXPECT_EQ(PchMaxUsb3Ports(), GetParam().usb3);
}

// An unrecognised series reports zero ports, so a loop bounded by these counts does nothing there.
INSTANTIATE_TEST_SUITE_P(Series, PchPortCounts,
                         ::testing::Values(PortCase{"h", 0xA145, 20, 8, 10}, PortCase{"lp", 0x9D48, 12, 3, 6},
                                           PortCase{"other", 0xA14C, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards against caching: the ID is changed under a running platform and the next call has to
// follow it. The instantiated cases above are registered as "Ids/PchIdentity", so this plain TEST
// can share the name without mixing fixtures.
TEST(PchIdentity, IsReadFromTheLpcBridgeAtEveryCall) {
  auto p = MakePlatform();
  EXPECT_EQ(PchSeries(), 1u);
  p->machine.Pci({0, 31, 0})->Config().Set(0x02, 2, 0x9D46);
  EXPECT_EQ(PchSeries(), 2u);
  EXPECT_EQ(PchMaxSataPorts(), 3u);
  // Two PchSeries calls and one PchMaxSataPorts call make three reads, each call reading the ID
  // afresh.
  EXPECT_EQ(Accesses(p->machine, Space::Pci, Op::Read, PciAddr(0, 31, 0, 0x02)).size(), 3u);
  EXPECT_EQ(Accesses(p->machine, Space::Pci, Op::Read, PciAddr(0, 31, 0, 0x02))[0].width, 2);
  // Called after the device ID reads are counted, since the stepping depends on that ID as well.
  // The revision is the low byte of the dword at 0x08, hence the one-byte read.
  PchStepping();
  const auto revision = Accesses(p->machine, Space::Pci, Op::Read, PciAddr(0, 31, 0, 0x08));
  ASSERT_EQ(revision.size(), 1u);
  EXPECT_EQ(revision[0].width, 1);
}

}  // namespace
