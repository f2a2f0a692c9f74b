// The memory-clear request end to end: where it comes from (the TCG
// variable first, then CMOS 0x40 bit 0), what the published policy-block
// table carries (MemoryInitFlags bit 0 in block 5), and what CMOS holds
// afterwards, with the writes in order.
#include <vector>

#include "sim/machine/devices/RtcCmos.h"
#include "tests/e2e/ScenarioBoot.h"

namespace {

using testing_support::GuestRead;
using sim::Op;
using sim::Space;

struct CmosWrite {
  uint8_t index;
  uint8_t value;
  bool operator==(const CmosWrite& o) const { return index == o.index && value == o.value; }
};
std::ostream& operator<<(std::ostream& out, const CmosWrite& w) {
  return out << "[0x" << std::hex << int(w.index) << "] = 0x" << int(w.value);
}

struct OverwriteFacts {
  const char* scenario;
  uint32_t memory_init_flags;     // block 5, offset 264
  std::vector<CmosWrite> writes;  // data writes through 0x70/0x71, in order
  bool index_0x40_selected;       // whether CMOS 0x40 is looked at at all
};

// Lower-bank writes as (index, value): the index is the last one written to 0x70, without the NMI bit.
std::vector<CmosWrite> CmosWrites(const sim::Machine& m, bool& selected_0x40) {
  std::vector<CmosWrite> out;
  uint8_t index = 0;
  selected_0x40 = false;
  for (const auto& a : m.Trace().Entries()) {
    if (a.space != Space::Io || a.op != Op::Write) continue;
    if (a.address == 0x70) {
      index = static_cast<uint8_t>(a.value & 0x7F);
      selected_0x40 = selected_0x40 || index == 0x40;
    }
    if (a.address == 0x71) out.push_back({index, static_cast<uint8_t>(a.value)});
  }
  return out;
}

// Block `id` of the published policy-block table, found through the table's own offsets.
sim::GuestAddr PolicyBlock(sim::GuestMemory& memory, sim::GuestAddr table, uint16_t id) {
  const uint8_t count = GuestRead<uint8_t>(memory, table + 17);
  for (uint8_t i = 0; i < count && i < 64; ++i) {
    const uint32_t offset = GuestRead<uint32_t>(memory, table + 24 + 4u * i);
    if (GuestRead<uint16_t>(memory, table + offset) == id) return table + offset;
  }
  return 0;
}

class MemoryOverwrite : public ::testing::TestWithParam<OverwriteFacts> {};

TEST_P(MemoryOverwrite, RequestReachesTheMemoryInitFlagsAndCmosAsDescribed) {
  const OverwriteFacts& f = GetParam();
  e2e::BootedScenario b = e2e::BootScenarioFile(f.scenario);
  ASSERT_TRUE(b.platform);
  auto& memory = b.platform->memory;

  const sim::GuestAddr table = e2e::PublishedRecord(b.platform->foundation, "F5621AF5-F70B-4360-84F3-C2CF5143CDB8");
  ASSERT_NE(table, 0u) << "EarlySiliconPolicy";
  const sim::GuestAddr block5 = PolicyBlock(memory, table, 5);
  ASSERT_NE(block5, 0u);
  EXPECT_EQ(GuestRead<uint16_t>(memory, block5 + 4), 272) << "BlockSize of the MemoryInitCallTable";
  EXPECT_EQ(GuestRead<uint32_t>(memory, block5 + 264), f.memory_init_flags) << "MemoryInitFlags";

  bool selected = false;
  EXPECT_EQ(CmosWrites(b.platform->machine, selected), f.writes);
  EXPECT_EQ(selected, f.index_0x40_selected);

  // What CMOS holds after the boot: the written bytes, and nothing else changed.
  auto* rtc = b.platform->machine.FindAs<sim::RtcCmos>("rtc-cmos");
  ASSERT_NE(rtc, nullptr);
  for (const auto& w : f.writes) EXPECT_EQ(rtc->Lower()[w.index], w.value) << w;
}

INSTANTIATE_TEST_SUITE_P(
    Library, MemoryOverwrite,
    ::testing::Values(
        // No variable, CMOS 0x40 = 0: no request, CMOS only read.
        OverwriteFacts{"default.toml", 0, {}, true},
        // No variable, CMOS 0x40 = 0x03: request; 0x40 becomes 0x02, then the sum of 0x40-0x6D
        // (0x02 + 0xF0 + 0x77 + 0xA5 = 0x020E; 0x3F is outside) goes to 0x6E high byte, 0x6F low byte.
        OverwriteFacts{"memory-overwrite-cmos.toml", 1, {{0x40, 0x02}, {0x6E, 0x02}, {0x6F, 0x0E}}, true},
        // The variable's bit 0 decides; CMOS 0x40 (bit 0 set too) is not consulted and nothing is written.
        OverwriteFacts{"memory-overwrite-variable.toml", 1, {}, false},
        // The variable without bit 0: CMOS 0x40 = 0x81 decides; 0x80 + 0xFF + 0xFF = 0x027E.
        OverwriteFacts{"memory-overwrite-variable-clear.toml", 1, {{0x40, 0x80}, {0x6E, 0x02}, {0x6F, 0x7E}}, true}),
    [](const auto& info) { return e2e::ScenarioTestName(info.param.scenario); });

// The bytes a scenario set and the module had no business changing.
TEST(MemoryOverwrite, CmosBytesOutsideTheRequestKeepTheirValues) {
  e2e::BootedScenario cmos = e2e::BootScenarioFile("memory-overwrite-cmos.toml");
  ASSERT_TRUE(cmos.platform);
  const auto& lower = cmos.platform->machine.FindAs<sim::RtcCmos>("rtc-cmos")->Lower();
  EXPECT_EQ(lower[0x3F], 0x99);
  EXPECT_EQ(lower[0x50], 0xF0);
  EXPECT_EQ(lower[0x51], 0x77);
  EXPECT_EQ(lower[0x6D], 0xA5);

  e2e::BootedScenario variable = e2e::BootScenarioFile("memory-overwrite-variable.toml");
  ASSERT_TRUE(variable.platform);
  const auto& kept = variable.platform->machine.FindAs<sim::RtcCmos>("rtc-cmos")->Lower();
  EXPECT_EQ(kept[0x40], 0x01) << "the CMOS request stays for a later boot";
  EXPECT_EQ(kept[0x6E], 0x12);
  EXPECT_EQ(kept[0x6F], 0x34);
}

}  // namespace
