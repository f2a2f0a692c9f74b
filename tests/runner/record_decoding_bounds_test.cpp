// The report reads records as the module left them; a record spoiled after
// publication (a wild block offset, a count past its array, an address
// outside foundation memory) is shown as far as it holds together, and
// nothing is read outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "runner/ReportSupport.h"
#include "support/Fixture.h"
#include "tools/boardinit/BootReport.h"

namespace {

using nlohmann::json;

struct SpoilCase {
  const char* label;
  const char* record_guid;
  uint32_t offset;  // into the record
  uint32_t value;
  unsigned width;
  std::function<void(const json& report)> check;
};

json BootAndSpoil(const SpoilCase& c) {
  auto p = testing_support::MakePlatform();
  const sim::BootOutcome outcome = p->Boot();
  for (const auto& ppi : p->foundation.Ppis()) {
    if (sim::FormatGuid(ppi.guid) == c.record_guid) p->memory.Write(ppi.ppi + c.offset, &c.value, c.width);
  }
  return boardinit::BuildReport({p->machine, p->foundation, p->memory, outcome, nullptr});
}

constexpr const char* kTable = "F5621AF5-F70B-4360-84F3-C2CF5143CDB8";
constexpr const char* kPchConfig = "33551CC0-C0F6-4219-9452-C630333615C2";

class SpoiledRecord : public testing::TestWithParam<SpoilCase> {};

TEST_P(SpoiledRecord, IsShownAsFarAsItHoldsTogether) { GetParam().check(BootAndSpoil(GetParam())); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiledRecord,
    testing::Values(
        // BlockCount 200: the 64 offsets there are room for; the first zero
        // offset lands on the reserved, zero header bytes and ends the walk.
        SpoilCase{"BlockCountPastTheOffsets", kTable, 17, 200, 1,
                  [](const json& r) {
                    EXPECT_EQ(report_support::Record(r, "PolicyBlockTable")["blocks"].size(), 10u);
                    EXPECT_EQ(report_support::Field(report_support::Record(r, "PolicyBlockTable"), "BlockOffsets")["count"],
                              64);
                  }},
        // Block 3's offset past the table's end: blocks 0-2 only.
        SpoilCase{"BlockOffsetPastTheEnd", kTable, 24 + 4 * 3, 1300, 4,
                  [](const json& r) { EXPECT_EQ(report_support::Record(r, "PolicyBlockTable")["blocks"].size(), 3u); }},
        // Block 1 claims 60000 bytes: the walk stops before it.
        SpoilCase{"BlockSizePastTheEnd", kTable, 381 + 4, 60000, 2,
                  [](const json& r) { EXPECT_EQ(report_support::Record(r, "PolicyBlockTable")["blocks"].size(), 1u); }},
        // DqByteMap pointing below foundation memory: named, not read.
        SpoilCase{"BufferOutsideFoundationMemory", kTable, 957 + 228, 0x10, 4,
                  [](const json& r) {
                    const json b = report_support::Buffer(report_support::Record(r, "PolicyBlockTable"),
                                                          "MemoryInitCallTable.DqByteMap");
                    EXPECT_EQ(b["buffer_address"], "0x00000010");
                    EXPECT_EQ(b["readable"], false);
                    EXPECT_FALSE(b.contains("bytes"));
                  }},
        // InterruptEntryCount 255: the 64 entries the area holds.
        SpoilCase{"InterruptCountPastTheArea", kPchConfig, 0xBF0, 255, 1, [](const json& r) {
                    const json f = report_support::Field(report_support::Record(r, "PchConfig"), "InterruptEntries.Irq");
                    EXPECT_EQ(f["count"], 64);
                    EXPECT_EQ(f["value"].size(), 64u);
                  }}),
    [](const testing::TestParamInfo<SpoilCase>& info) { return std::string(info.param.label); });

}  // namespace
