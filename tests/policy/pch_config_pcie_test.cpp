// PCI Express in the PCH policy record: root-port entries and pairs per
// series, the two setup variables, the fallback board's clock requests.
#include "policy/PchConfigSupport.h"

namespace {

using namespace pch_config_test;

// ---- PchSetup variables ----

struct VariableCase {
  const char* name;
  bool variable_ppi;
  // An empty optional means the variable does not exist; a present but empty vector means it
  // exists with no data. The two can end in different statuses, as the EarlyEmpty row shows.
  std::optional<std::vector<uint8_t>> power;  // "PciePwrMgmt"
  std::optional<std::vector<uint8_t>> early;  // "Quorin_EarlyPcie"
  uint32_t power_flags;                       // 0xB9C
  uint8_t port_power_mode;                    // entry + 0x10 of every port
  uint16_t early_value;                       // 0x83C
  EFI_STATUS status;                          // of the completion: the second read
};

class PcieSetupVariables : public testing::TestWithParam<VariableCase> {};

// Compares the defaults, taken before the variables have any effect, with the completed record, so
// a change in power management is pinned to completion.
TEST_P(PcieSetupVariables, DecidePowerManagementAndTheEarlyValue) {
  const VariableCase& c = GetParam();
  PchSetup setup;
  setup.machine = Machine(kH);
  setup.variable_ppi = c.variable_ppi;
  // Only variables that the case supplies are registered, so a lookup of the other one reports
  // EFI_NOT_FOUND.
  if (c.power) setup.variables.push_back({u"PciePwrMgmt", *c.power});
  if (c.early) setup.variables.push_back({u"Quorin_EarlyPcie", *c.early});
  const PchRun run = BuildAndComplete(setup);
  EXPECT_EQ(run.defaults.U32(0xB9C), 1u);
  EXPECT_EQ(run.record.U32(0xB9C), c.power_flags);
  // The mode applies to all 20 H ports alike: a power variable of 0 turns 4 into 0 in each entry
  // and clears the flag at 0xB9C.
  for (unsigned port = 0; port < 20; ++port) {
    EXPECT_EQ(run.defaults.U8(RootPort(port) + 0x10), 4) << "port " << port;
    EXPECT_EQ(run.record.U8(RootPort(port) + 0x10), c.port_power_mode) << "port " << port;
  }
  EXPECT_EQ(run.record.U16(0x83C), c.early_value);
  EXPECT_EQ(run.complete_status, c.status);
}

using V = std::vector<uint8_t>;
// Power management changes only for a single byte of 0; two zero bytes have the wrong size and
// leave the defaults. The early value becomes 1000 only for a single byte of 1. The completion
// status follows the early read alone, so PowerZero still ends in EFI_NOT_FOUND, and two bytes of
// early data end in EFI_BUFFER_TOO_SMALL. Without the variable PPI, both stored values go unseen.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcieSetupVariables,
    testing::Values(VariableCase{"BothAbsent", true, {}, {}, 1, 4, 0, EFI_NOT_FOUND},
                    VariableCase{"PowerZero", true, V{0}, {}, 0, 0, 0, EFI_NOT_FOUND},
                    VariableCase{"PowerOne", true, V{1}, {}, 1, 4, 0, EFI_NOT_FOUND},
                    VariableCase{"PowerTwo", true, V{2}, {}, 1, 4, 0, EFI_NOT_FOUND},
                    VariableCase{"PowerEmpty", true, V{}, {}, 1, 4, 0, EFI_NOT_FOUND},
                    VariableCase{"PowerTwoBytesOfZero", true, V{0, 0}, {}, 1, 4, 0, EFI_NOT_FOUND},
                    VariableCase{"EarlyOne", true, {}, V{1}, 1, 4, 1000, EFI_SUCCESS},
                    VariableCase{"EarlyTwo", true, {}, V{2}, 1, 4, 0, EFI_SUCCESS},
                    VariableCase{"EarlyZero", true, {}, V{0}, 1, 4, 0, EFI_SUCCESS},
                    VariableCase{"EarlyEmpty", true, {}, V{}, 1, 4, 0, EFI_SUCCESS},
                    VariableCase{"EarlyTwoBytes", true, {}, V{1, 0}, 1, 4, 0, EFI_BUFFER_TOO_SMALL},
                    VariableCase{"BothSet", true, V{0}, V{1}, 0, 0, 1000, EFI_SUCCESS},
                    VariableCase{"NoVariablePpi", false, V{0}, V{1}, 1, 4, 0, EFI_NOT_FOUND}),
    [](const testing::TestParamInfo<VariableCase>& info) { return std::string(info.param.name); });

TEST(PcieSetupVariables, AFailingReadCountsAsAbsent) {
  PchSetup setup;
  setup.machine = Machine(kH);
  // Both values would change the record if they were read, so unchanged defaults show that data
  // from a failed read is not used.
  setup.variables = {{u"PciePwrMgmt", {0}}, {u"Quorin_EarlyPcie", {1}}};
  setup.variable_fail_status = EFI_DEVICE_ERROR;
  const PchRun run = BuildAndComplete(setup);
  // The error of the second read is passed on as it is and not turned into EFI_NOT_FOUND.
  EXPECT_EQ(run.complete_status, EFI_DEVICE_ERROR);
  EXPECT_EQ(run.record.U32(0xB9C), 1u);
  EXPECT_EQ(run.record.U8(RootPort(0) + 0x10), 4);
  EXPECT_EQ(run.record.U16(0x83C), 0);
}

// ---- Root-port entries ----

struct RootPortCase {
  PchPart pch;
  Board board;
  // Ports from this number up to 19 must stay without port data.
  unsigned ports;          // entries that carry port data
  uint32_t series_value;   // entry + 0x14
};

class RootPortEntries : public testing::TestWithParam<RootPortCase> {};

// RootPortFlags of the fallback board's clock-request ports, whatever the series.
uint32_t FallbackClockBits(unsigned port) {
  // Each value sets bit 11 and puts a number from 1 to 7 at bit 12 upwards: port 4 has number 2,
  // so 0x2000 | 0x0800 = 0x2800. The numbers rise with the port, but port 16 follows port 8
  // directly.
  switch (port) {
    case 3: return 0x1800;
    case 4: return 0x2800;
    case 5: return 0x3800;
    case 6: return 0x4800;
    case 7: return 0x5800;
    case 8: return 0x6800;
    case 16: return 0x7800;
    default: return 0;
  }
}

TEST_P(RootPortEntries, CarryDefaultsAndBuiltInValuesForTheSeriesPorts) {
  const RootPortCase& c = GetParam();
  PchSetup setup;
  setup.machine = Machine(c.pch);
  setup.board = c.board;
  const PchRun run = BuildAndComplete(setup);
  // 0x42 is the board id that selects the clock-request expectations; for other boards the clock
  // bits are zero.
  const bool fallback = c.board.id == 0x42;
  for (unsigned port = 0; port < 20; ++port) {
    SCOPED_TRACE(testing::Message() << "root port " << port);
    const uint32_t entry = RootPort(port);
    const uint32_t clock = fallback ? FallbackClockBits(port) : 0;
    if (port >= c.ports) {
      // Only the board rule reaches entries beyond the series' count.
      std::vector<uint8_t> expected(0x64, 0);
      // Spreads the flags over the entry's first four bytes in little-endian order. For port 16 on
      // LP, 0x7800 gives 0x78 in byte 1 and zeros elsewhere.
      for (int b = 0; b < 4; ++b) expected[b] = uint8_t(clock >> (8 * b));
      EXPECT_EQ(run.record.Span(entry, 0x64), expected);
      // The defaults are empty even where the record has clock bits, so the board rule acts during
      // completion.
      EXPECT_EQ(run.defaults.Span(entry, 0x64), std::vector<uint8_t>(0x64, 0));
      // One 32-bit word per port, separate from the entry; the board rule does not reach it.
      EXPECT_EQ(run.record.U32(0x7E8 + 4 * port), 0u);
      continue;
    }
    EXPECT_EQ(run.defaults.U32(entry + 0x00), 0x02000025u);
    EXPECT_EQ(run.defaults.U8(entry + 0x05), 0);
    EXPECT_EQ(run.defaults.U8(entry + 0x06), port);
    EXPECT_EQ(run.defaults.U8(entry + 0x10), 4);
    EXPECT_EQ(run.defaults.U8(entry + 0x11), 3);
    EXPECT_EQ(run.defaults.U8(entry + 0x12), 1);
    EXPECT_EQ(run.defaults.U32(entry + 0x20), 0x4EA00000u);

    // Completion adds bit 17 to the default 0x02000025, and the clock bits are combined on top:
    // port 3 of the fallback board ends as 0x02021825.
    EXPECT_EQ(run.record.U32(entry + 0x00), 0x02020025u | clock);
    EXPECT_EQ(run.record.U8(entry + 0x04), 0);
    EXPECT_EQ(run.record.U8(entry + 0x05), 4);
    EXPECT_EQ(run.record.U8(entry + 0x06), port);
    EXPECT_EQ(run.record.U8(entry + 0x10), 4);
    EXPECT_EQ(run.record.U8(entry + 0x11), 3);
    EXPECT_EQ(run.record.U8(entry + 0x12), 1);
    EXPECT_EQ(run.record.U8(entry + 0x13), 0);
    // The one field here that depends on the series: H and LP expect different values.
    EXPECT_EQ(run.record.U32(entry + 0x14), c.series_value);
    EXPECT_EQ(run.record.U16(entry + 0x18), 0x0202);
    EXPECT_EQ(run.record.U16(entry + 0x1A), 60);
    EXPECT_EQ(run.record.U16(entry + 0x1C), 0x0202);
    EXPECT_EQ(run.record.U16(entry + 0x1E), 60);
    EXPECT_EQ(run.record.U32(entry + 0x20), 0x4EA00000u);
    // Nothing else in the entry.
    EXPECT_EQ(run.record.Span(entry + 0x07, 9), std::vector<uint8_t>(9, 0));
    // With this span, the checks on the record cover the entry's full 0x64 bytes.
    EXPECT_EQ(run.record.Span(entry + 0x24, 0x64 - 0x24), std::vector<uint8_t>(0x64 - 0x24, 0));
    EXPECT_EQ(run.record.U32(0x7E8 + 4 * port), 0x00000206u);
  }
  // Directly follows the per-port words, since 0x7E8 + 4 * 20 = 0x838. It is checked outside the
  // loop because it is the same for every series, even one with no ports.
  EXPECT_EQ(run.defaults.U32(0x838), 0x00000400u);
  EXPECT_EQ(run.record.U32(0x838), 0x00000400u);
}

// The fallback board appears with each series, so its clock bits are tested on full entries, on LP
// port 16 beyond the count, and on a series where no entry has port data.
INSTANTIATE_TEST_SUITE_P(
    SeriesAndBoards, RootPortEntries,
    testing::Values(RootPortCase{kH, kTesselX0, 20, 0x08460846}, RootPortCase{kH, kAmberQuarry, 20, 0x08460846},
                    RootPortCase{kH, kFallback, 20, 0x08460846}, RootPortCase{kLp, kTesselUlt, 12, 0x10031003},
                    RootPortCase{kLp, kFallback, 12, 0x10031003}, RootPortCase{kOther, kTesselX0, 0, 0},
                    RootPortCase{kOther, kFallback, 0, 0}),
    [](const testing::TestParamInfo<RootPortCase>& info) {
      return std::string(info.param.pch.name) + "_" + info.param.board.name;
    });

TEST(RootPortEntries, FallbackBoardOnHHasTheDescribedFlags) {
  PchSetup setup;
  setup.machine = Machine(kH);
  setup.board = kFallback;
  const PchRun run = BuildAndComplete(setup);
  // The final flags are written out in full, so this test does not depend on FallbackClockBits
  // being right.
  const uint32_t expected[20] = {0x02020025, 0x02020025, 0x02020025, 0x02021825, 0x02022825, 0x02023825, 0x02024825,
                                 0x02025825, 0x02026825, 0x02020025, 0x02020025, 0x02020025, 0x02020025, 0x02020025,
                                 0x02020025, 0x02020025, 0x02027825, 0x02020025, 0x02020025, 0x02020025};
  for (unsigned port = 0; port < 20; ++port) EXPECT_EQ(run.record.U32(RootPort(port)), expected[port]) << port;
}

TEST(RootPortEntries, WithoutABoardRecordNoClockRequestIsAssigned) {
  PchSetup setup;
  setup.machine = Machine(kH);
  setup.board.reset();
  const PchRun run = BuildAndComplete(setup);
  // Ports 3-8 and 16 keep the plain value too, so the clock bits come from the board and not from
  // the series.
  for (unsigned port = 0; port < 20; ++port) EXPECT_EQ(run.record.U32(RootPort(port)), 0x02020025u) << port;
}

}  // namespace
