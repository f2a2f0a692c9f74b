// The report's "records": each published record and the buffers it points
// to, as bytes and decoded field by field, with the values the module
// publishes on the built-in default machine (the fallback board, 0x42, on
// an H-series PCH, cold boot, no setup variables).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "runner/ReportSupport.h"

namespace {

using nlohmann::json;
using report_support::Block;
using report_support::Buffer;
using report_support::ByteAt;
using report_support::Field;
using report_support::Record;

// Builds the text the report uses for n zero bytes: two digits each, with single spaces between
// and none at the ends. Zeros(2) is "00 00", and n bytes take 3n - 1 characters.
std::string Zeros(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? " 00" : "00";
  return out;
}

// Boots the default machine on the first call and keeps the report for the rest of the process, so
// the tests share one boot. It is returned const because a change by one test would reach the
// others. On a const json, operator[] must not be given a missing key, as nlohmann leaves that
// undefined.
const json& DefaultReport() {
  static const json report = report_support::BootJson("");
  return report;
}

TEST(RecordsReport, EveryPublishedRecordInPublicationOrderWithItsSize) {
  const json& records = DefaultReport()["records"];
  // The order is part of the check: records are listed as they were published, so moving a
  // publication in the module changes this list.
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"EarlyResourcePolicy", 20}, {"PchConfig", 5160}, {"CpuPolicy", 36},        {"FlagsPolicy", 4},
      {"PolicyBlockTable", 1305},  {"MePolicy", 8},     {"EFI_PEI_RESET_PPI", 4},
  };
  // The loop below indexes both lists with the same i, so a differing count has to stop the test
  // here. The dump is cut to keep the failure message readable.
  ASSERT_EQ(records.size(), expected.size()) << records.dump(1).substr(0, 2000);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i]["name"], expected[i].first) << i;
    EXPECT_EQ(records[i]["size"], expected[i].second) << expected[i].first;
    // Recovers the byte count from the hex text: 20 bytes are 59 characters, and (59 + 1) / 3 is
    // 20.
    EXPECT_EQ((records[i]["bytes"].get<std::string>().size() + 1) / 3, expected[i].second) << expected[i].first;
  }
  // A record's own name and the name of the PPI that publishes it can differ, as they do for the
  // block table.
  EXPECT_EQ(records[4]["ppi"], "EarlySiliconPolicy");
  EXPECT_EQ(records[4]["guid"], "F5621AF5-F70B-4360-84F3-C2CF5143CDB8");
}

TEST(RecordsReport, SmallRecordsAsBytes) {
  // Multi-byte fields are little-endian. Bytes 4 to 7, "00 00 60 FE", are the window base
  // 0xFE600000; "00 00 20 00" is its size 0x200000; "00 D0" and "10 00" are the I/O base 0xD000
  // and size 16.
  EXPECT_EQ(Record(DefaultReport(), "EarlyResourcePolicy")["bytes"],
            "02 02 0A 00 00 00 60 FE 00 00 20 00 00 D0 10 00 00 00 00 00");
  EXPECT_EQ(Record(DefaultReport(), "FlagsPolicy")["bytes"], "02 06 00 00");
  // Neither "MeOptions" nor "MeBiosExtensionSetup" exists: flags 0x15, both values 0.
  EXPECT_EQ(Record(DefaultReport(), "MePolicy")["bytes"], "02 15 00 00 00 00 00 00");
}

// (record, block id or -1, field, value)
struct FieldCase {
  const char* label;
  const char* record;
  // When this is 0 or more, the field is looked up in that policy block and the record name is not
  // used for the lookup. With -1 the field belongs to the record itself.
  int block;
  const char* field;
  // Plain fields are compared as numbers or arrays, and address fields as the hex string the
  // report prints, so a null pointer is "0x00000000" and not 0.
  json value;
};

// Returns the expected fields of the default machine, one row per generated test. Several rows
// depend on each other: the block offsets start at 280 and each one adds the size of the block
// before it, as in 280 + 101 = 381, and the ten sizes add up to the 1021 in BlocksTotalSize.
// Resizing a block therefore changes every later offset, the total and the size of the table
// record.
std::vector<FieldCase> FieldCases() {
  // These flags have to agree with the ClockRequestNumber row below. Where a port has a clock
  // request, 0x800 is set and the hex digit above it is the number: port 3 has 0x02021825 and
  // request 1, port 16 has 0x02027825 and request 7. The other ports have 0x02020025 and request
  // 0.
  const json root_port_flags = {0x02020025, 0x02020025, 0x02020025, 0x02021825, 0x02022825, 0x02023825, 0x02024825,
                                0x02025825, 0x02026825, 0x02020025, 0x02020025, 0x02020025, 0x02020025, 0x02020025,
                                0x02020025, 0x02020025, 0x02027825, 0x02020025, 0x02020025, 0x02020025};
  return {
      {"ResourceRevision", "EarlyResourcePolicy", -1, "Revision", 2},
      {"RangeFirst", "EarlyResourcePolicy", -1, "RangeFirst", 2},
      {"RangeLast", "EarlyResourcePolicy", -1, "RangeLast", 10},
      {"MmioWindowBase", "EarlyResourcePolicy", -1, "MmioWindowBase", 0xFE600000},
      {"MmioWindowSize", "EarlyResourcePolicy", -1, "MmioWindowSize", 0x200000},
      {"IoWindowBase", "EarlyResourcePolicy", -1, "IoWindowBase", 0xD000},
      {"IoWindowSize", "EarlyResourcePolicy", -1, "IoWindowSize", 16},
      {"ResourceFlags", "EarlyResourcePolicy", -1, "ResourceFlags", 0},
      {"MePolicyFlags", "MePolicy", -1, "MePolicyFlags", 0x15},
      {"CpuRevision", "CpuPolicy", -1, "Revision", 12},
      {"CpuSettings", "CpuPolicy", -1, "CpuSettings", 0x18004000},
      {"NoTrustedExecution", "CpuPolicy", -1, "TrustedExecutionConfig", "0x00000000"},
      {"PchRevision", "PchConfig", -1, "Revision", 0x12},
      {"AcpiIoBase", "PchConfig", -1, "AcpiIoBase", 0x1800},
      {"SubsystemIds", "PchConfig", -1, "SubsystemIds", 0x72708086},
      {"PchOptionFlags", "PchConfig", -1, "PchOptionFlags", 0x011FF001},
      {"EventTimerBase", "PchConfig", -1, "EventTimerBase", 0xFED00000},
      {"SmbusFlags", "PchConfig", -1, "SmbusFlags", 9},
      {"SmbusReservedAddresses", "PchConfig", -1, "SmbusReservedAddresses", {0xA2, 0xA0, 0xA2, 0xA0}},
      {"InterruptEntryCountOnH", "PchConfig", -1, "InterruptEntryCount", 47},
      {"PirqRouting", "PchConfig", -1, "PirqRouting", {11, 10, 11, 11, 11, 11, 11, 11}},
      {"RootPortFlagsOfTheFallbackBoard", "PchConfig", -1, "RootPortConfig.RootPortFlags", root_port_flags},
      {"ClockRequestNumbers", "PchConfig", -1, "RootPortConfig.ClockRequestNumber",
       {0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}},
      {"LanFlagsFallbackBoard", "PchConfig", -1, "LanFlags", 0x287},
      {"LanClockRequestNumber", "PchConfig", -1, "LanClockRequestNumber", 2},
      {"SataPortFlagsOnH", "PchConfig", -1, "SataPortFlags", json(std::vector<unsigned>(8, 0x00271F11))},
      {"TableRevision", "PolicyBlockTable", -1, "TableRevision", 14},
      {"BlockCount", "PolicyBlockTable", -1, "BlockCount", 10},
      {"BlocksTotalSize", "PolicyBlockTable", -1, "BlocksTotalSize", 1021},
      {"BlockOffsets", "PolicyBlockTable", -1, "BlockOffsets", {280, 381, 529, 569, 709, 957, 1229, 1241, 1253, 1273}},
      {"SpdAddresses", "PolicyBlockTable", 0, "SpdAddresses", {0xA0, 0xA2, 0xA4, 0xA6}},
      {"NoSavedTrainingData", "PolicyBlockTable", 0, "SavedTrainingData", "0x00000000"},
      {"MchBar", "PolicyBlockTable", 0, "MchBar", 0xFED10000},
      {"DmiBar", "PolicyBlockTable", 0, "DmiBar", 0xFED18000},
      {"EpBar", "PolicyBlockTable", 0, "EpBar", 0xFED19000},
      {"SaSmbusIoBase", "PolicyBlockTable", 0, "SmbusIoBase", 0xEFA0},
      {"SaRegionSize", "PolicyBlockTable", 0, "SaRegionSize", 0x2000000},
      {"BoardClass", "PolicyBlockTable", 0, "BoardClass", 1},
      {"SaPciIdentifier", "PolicyBlockTable", 0, "SaPciIdentifier", 0x20158086},
      {"PegFlagsB", "PolicyBlockTable", 1, "PegFlagsB", 0x09200AB8},
      {"SlotPowerLimitValue", "PolicyBlockTable", 1, "SlotPowerLimitValue", {75, 75, 75}},
      {"PhysicalSlotNumber", "PolicyBlockTable", 1, "PhysicalSlotNumber", {1, 2, 3}},
      {"GraphicsFlags", "PolicyBlockTable", 2, "GraphicsFlags", 0x130102BF},
      {"GraphicsWindowA", "PolicyBlockTable", 2, "GraphicsWindowA", 0xDF000000},
      {"PlatformMemoryBytes", "PolicyBlockTable", 5, "PlatformMemoryBytes", 0x24C04000},
      {"NoClearMemoryRequest", "PolicyBlockTable", 5, "ClearMemoryRequest", 0},
      {"EmptyHandler", "PolicyBlockTable", 5, "TrainingEventHandler", "0x00000000"},
      // No "IntelTechnologiesOptions": remapping disabled, both engine bases 0.
      {"VtdFlagsWithoutTheVariable", "PolicyBlockTable", 8, "VtdFlags", 3},
      {"VtdBaseAWithoutTheVariable", "PolicyBlockTable", 8, "VtdBaseA", 0},
      {"VtdBaseBWithoutTheVariable", "PolicyBlockTable", 8, "VtdBaseB", 0},
  };
}

class RecordField : public testing::TestWithParam<FieldCase> {};

// Runs once for each row and looks the field up in the shared default report, so the rows cost no
// further boots.
TEST_P(RecordField, HasTheDescribedValue) {
  const FieldCase& c = GetParam();
  // Block finds a policy block by its number in the whole report, while Record finds a record by
  // name; both results can be handed to Field.
  const json owner = c.block < 0 ? Record(DefaultReport(), c.record) : Block(DefaultReport(), c.block);
  const json field = Field(owner, c.field);
  // A field that is not found comes back as null, so a misspelt name fails here with the start of
  // the owner's dump instead of as a confusing value mismatch.
  ASSERT_FALSE(field.is_null()) << c.field << " in " << owner.dump().substr(0, 400);
  // Pointer fields carry "value_address" in place of a plain value, so that key has to be tried
  // first.
  EXPECT_EQ(field.contains("value_address") ? field["value_address"] : field["value"], c.value) << field.dump();
}

// The labels become test names, so each must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(DefaultMachine, RecordField, testing::ValuesIn(FieldCases()),
                         [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.label); });

// Compares each entry of the decoded block list with the expected header values, then with the raw
// bytes of the table, so the decoded and raw views cannot drift apart unnoticed.
TEST(RecordsReport, BlocksAreFoundThroughTheTableHeader) {
  const json table = Record(DefaultReport(), "PolicyBlockTable");
  // Blocks without a name of their own are reported as "block" and their number. Each offset plus
  // its size gives the next offset, for example 957 + 272 = 1229.
  const struct {
    unsigned id, revision, size, offset;
    const char* name;
  } expected[] = {
      {0, 2, 101, 280, "SystemAgentBlock"}, {1, 5, 148, 381, "PegBlock"},  {2, 3, 40, 529, "GraphicsBlock"},
      {3, 2, 140, 569, "block 3"},          {4, 9, 248, 709, "MemoryBlock"}, {5, 9, 272, 957, "MemoryInitCallTable"},
      {6, 1, 12, 1229, "block 6"},          {7, 1, 12, 1241, "block 7"},   {8, 1, 20, 1253, "VtdBlock"},
      {9, 1, 28, 1273, "block 9"},
  };
  // The loop reads ten entries, so the test must not go on with fewer.
  ASSERT_EQ(table["blocks"].size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    const json& b = table["blocks"][i];
    EXPECT_EQ(b["id"], expected[i].id);
    EXPECT_EQ(b["revision"], expected[i].revision) << expected[i].name;
    EXPECT_EQ(b["size"], expected[i].size) << expected[i].name;
    EXPECT_EQ(b["offset"], expected[i].offset) << expected[i].name;
    EXPECT_EQ(b["name"], expected[i].name);
    // A block's bytes are the table's bytes at its offset, header first.
    EXPECT_EQ(b["bytes"], table["bytes"].get<std::string>().substr(3 * expected[i].offset, 3 * expected[i].size - 1));
    // The block header starts with the block's number in byte 0.
    EXPECT_EQ(ByteAt(b, 0), expected[i].id);
    // The size is a little-endian 16-bit value in bytes 4 and 5: for block 5 they are 10 and 01,
    // which gives 272. The shift binds tighter than the OR, so no parentheses are needed.
    EXPECT_EQ(ByteAt(b, 4) | ByteAt(b, 5) << 8, expected[i].size);
  }
  // Block 9 has no defaults and the memory configuration leaves it zero.
  EXPECT_EQ(table["blocks"][9]["bytes"].get<std::string>().substr(6 * 3), Zeros(22));
}

// Services fill consecutive 4-byte slots behind an 8-byte header, so slot n sits at 8 + 4n: slot 0
// at 8 and slot 43 at 180. The order of kCallTableServices is therefore the layout itself, and
// swapping two names there breaks this test.
TEST(RecordsReport, TheCallTableNamesItsFortyFourServicesInSlotOrder) {
  const json block = Block(DefaultReport(), 5);
  const auto& services = report_support::kCallTableServices;
  std::vector<std::string> addresses;
  for (unsigned n = 0; n < 44; ++n) {
    const json f = Field(block, services[n]);
    // A missing service must stop the test, since the lines below read members of the field.
    ASSERT_FALSE(f.is_null()) << services[n];
    EXPECT_EQ(f["offset"], 8 + 4 * n) << services[n];
    EXPECT_EQ(f["service"], services[n]);
    const std::string address = f["value_address"].get<std::string>();
    // No slot may be left empty, because code that calls through the table would jump to address
    // 0.
    EXPECT_NE(address, "0x00000000") << services[n];
    // The slot's bytes in the block are the address shown.
    const uint32_t value = ByteAt(block, 8 + 4 * n) | ByteAt(block, 9 + 4 * n) << 8 | ByteAt(block, 10 + 4 * n) << 16 |
                           uint32_t(ByteAt(block, 11 + 4 * n)) << 24;
    // With base 16, stoul accepts the "0x" prefix that the report prints.
    EXPECT_EQ(std::stoul(address, nullptr, 16), value) << services[n];
    addresses.push_back(address);
  }
  // std::unique only drops equal neighbours, so the addresses must be sorted first. If it then
  // returns the old end, nothing was dropped and no two slots share a service.
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(std::unique(addresses.begin(), addresses.end()), addresses.end()) << "44 distinct services";
  // The handler's address is 0 on the default machine, so there is no service to name; the report
  // gives null for it instead of leaving the key out.
  EXPECT_TRUE(Field(block, "TrainingEventHandler")["service"].is_null());
  EXPECT_EQ(Field(Record(DefaultReport(), "EFI_PEI_RESET_PPI"), "ResetSystem")["service"], "ResetSystem");
}

TEST(RecordsReport, TheCallTableBuffersHoldTheBuiltInSpdImageAndTheBoardsTables) {
  const json table = Record(DefaultReport(), "PolicyBlockTable");
  const json block = Block(DefaultReport(), 5);
  // Expected sizes in bytes. The 2048 bytes of the SPD image hold two images of 1024 bytes, as the
  // checks further down show.
  const struct {
    const char* field;
    size_t size;
  } buffers[] = {{"SpdImageBuffer", 2048}, {"DqByteMap", 24}, {"DqsMap", 16}, {"RcompValues", 16}};
  for (const auto& b : buffers) {
    const json buffer = Buffer(table, std::string("MemoryInitCallTable.") + b.field);
    ASSERT_FALSE(buffer.is_null()) << b.field;
    EXPECT_EQ(buffer["size"], b.size) << b.field;
    // The buffer listed with the table must be the one the block points to, so its address is
    // compared with the pointer field of the same name.
    EXPECT_EQ(buffer["buffer_address"], Field(block, b.field)["value_address"]) << b.field;
  }
  const json spd = Buffer(table, "MemoryInitCallTable.SpdImageBuffer");
  const std::string first = "91 20 F1 03 04 11 05 0B 03 11 01 08 0A 00 50 01";
  EXPECT_EQ(spd["bytes"].get<std::string>().substr(0, first.size()), first);
  // Every byte takes three characters of the text, so the second image, at byte 1024, starts at
  // character 3072.
  EXPECT_EQ(spd["bytes"].get<std::string>().substr(1024 * 3, first.size()), first);
  // Byte 122 is checked in both images because it lies past the compared prefix; from byte 128 on
  // the image is zero.
  EXPECT_EQ(ByteAt(spd, 122), 0x55u);
  EXPECT_EQ(ByteAt(spd, 1024 + 122), 0x55u);
  EXPECT_EQ(ByteAt(spd, 128), 0u);
  EXPECT_EQ(ByteAt(spd, 2047), 0u);
  // Board 0x42 (66) keeps the A maps and takes the C Rcomp sets.
  EXPECT_EQ(Buffer(table, "MemoryInitCallTable.DqByteMap")["bytes"],
            "0F F0 00 F0 0F F0 0F 00 FF 00 FF 00 33 CC 00 CC 33 CC 33 00 FF 00 FF 00");
  EXPECT_EQ(Buffer(table, "MemoryInitCallTable.DqsMap")["bytes"], "00 01 03 02 04 05 06 07 01 00 04 05 02 03 06 07");
  const json rcomp = Buffer(table, "MemoryInitCallTable.RcompValues");
  // The Rcomp buffer is decoded into fields as well, so Field works on a buffer just as it does on
  // a record or block.
  EXPECT_EQ(Field(rcomp, "RcompResistors")["value"], json({121, 75, 100}));
  EXPECT_EQ(Field(rcomp, "RcompTargets")["value"], json({60, 26, 20, 20, 26}));
}

// Follows two pointers in a row: CpuPolicy points to an 8-byte SGX record, and its "address" field
// points to a 20-byte record, which is all zero here.
TEST(RecordsReport, TheSgxRecordAndTheRecordItPointsTo) {
  const json cpu = Record(DefaultReport(), "CpuPolicy");
  const json sgx = Buffer(cpu, "CpuPolicy.SgxConfig");
  ASSERT_FALSE(sgx.is_null()) << cpu.dump();
  EXPECT_EQ(sgx["size"], 8);
  EXPECT_EQ(sgx["buffer_address"], Field(cpu, "SgxConfig")["value_address"]);
  // The inner buffer is also listed under CpuPolicy, although it is reached through the SGX
  // record; its name starts with the record that holds the pointer.
  const json inner = Buffer(cpu, "SgxConfig.address");
  ASSERT_FALSE(inner.is_null()) << cpu.dump();
  EXPECT_EQ(inner["size"], 20);
  EXPECT_EQ(inner["buffer_address"], Field(sgx, "address")["value_address"]);
  EXPECT_EQ(inner["bytes"], Zeros(20));
  EXPECT_TRUE(Buffer(cpu, "CpuPolicy.TrustedExecutionConfig").is_null()) << "no safer-mode extensions";
}

// Uses its own boot, since each input here changes a record. Bit 6 of ECX in CPUID leaf 1, the
// 0x40, announces safer-mode extensions, and the trusted execution record depends on it. The four
// variables feed the saved training data, the saved PEG data, the remapping flags and the S3
// values.
TEST(RecordsReport, RecordsFollowTheirVariablesAndTheTrustedExecutionRecordIsShown) {
  const json report = report_support::BootJson(R"(
[processor]
getsec_capabilities = 0x1
cpuid = [{ leaf = 1, eax = 0x906EA, ebx = 0, ecx = 0x40, edx = 0 }]

[[variable]]
name = "MemoryConfig"
guid = "C94F8C4D-9B9A-45FE-8A55-238B67302643"
data = "11 22 33 44 55"

[[variable]]
name = "SaPegData"
guid = "B414CAF8-8225-4D6F-B918-CDE5CB84CF0B"
data = "A1 A2 A3"

[[variable]]
name = "IntelTechnologiesOptions"
guid = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
data = "00 01 00 00 00 00 00 00 00 00 00 00"

[[variable]]
name = "S3MemoryVariable"
guid = "973218B9-1697-432A-8B34-4884B5DFB359"
data = "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"
)");
  const json table = Record(report, "PolicyBlockTable");
  const json saved = Buffer(table, "SystemAgentBlock.SavedTrainingData");
  // The default machine has a null pointer here, so the buffer appears only because "MemoryConfig"
  // exists.
  ASSERT_FALSE(saved.is_null()) << table["buffers"].dump();
  // The five bytes must come through whole and in order, with a length taken from the variable and
  // not from a fixed size.
  EXPECT_EQ(saved["bytes"], "11 22 33 44 55");
  EXPECT_EQ(saved["buffer_address"], Field(Block(report, 0), "SavedTrainingData")["value_address"]);
  EXPECT_EQ(Buffer(table, "PegBlock.SavedPegData")["bytes"], "A1 A2 A3");
  // S3Value0 at 72, S3Value2 at 80, the low half of S3Value1 at 88.
  EXPECT_EQ(Field(Block(report, 0), "S3Value0")["value"], 1);
  // The variable holds three little-endian 64-bit values, 1, 2 and 3. The block stores the third
  // before the second, and the distinct numbers would reveal a swap.
  EXPECT_EQ(Field(Block(report, 0), "S3Value2")["value"], 3);
  EXPECT_EQ(Field(Block(report, 0), "S3Value1")["value"], 2);
  // "IntelTechnologiesOptions" byte 1 set: remapping on at the fixed engine bases.
  EXPECT_EQ(Field(Block(report, 8), "VtdFlags")["value"], 2);
  // The fixed engine bases appear only with remapping on; without the variable the same fields are
  // 0 and the flags are 3.
  EXPECT_EQ(Field(Block(report, 8), "VtdBaseA")["value"], 0xFED90000u);
  EXPECT_EQ(Field(Block(report, 8), "VtdBaseB")["value"], 0xFED91000u);

  const json cpu = Record(report, "CpuPolicy");
  const json trusted = Buffer(cpu, "CpuPolicy.TrustedExecutionConfig");
  ASSERT_FALSE(trusted.is_null()) << cpu.dump();
  EXPECT_EQ(trusted["size"], 84);
  // Twelve listed bytes and 72 zeros make up the 84 bytes of the record.
  EXPECT_EQ(trusted["bytes"], "00 00 05 00 00 00 00 00 00 00 0E 00 " + Zeros(72));
}

TEST(RecordsReport, TheHumanFormListsFieldsAndWithBytesFoldsZeroRows) {
  // Runs the built runner as a separate process, so the printed text itself is tested and not just
  // the data behind it.
  const testing_support::CommandResult run =
      testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " boot --bytes");
  ASSERT_EQ(run.status, 0) << run.out;
  // Lines that contain an address are matched only up to "0x", because the address is not part of
  // the check. The last row of a dump is padded so that its text column stays aligned. The zero
  // range ends at 03FF because the second SPD image begins at 0400 with bytes that are not zero.
  for (const char* line : {"Records (7)", "  EarlyResourcePolicy  20 bytes at 0x",
                           "    MmioWindowBase                       0xFE600000",
                           "      0000  02 02 0A 00 00 00 60 FE 00 00 20 00 00 D0 10 00  ......`... .....\n"
                           "      0010  00 00 00 00                                      ....\n",
                           "    block 5 MemoryInitCallTable, revision 9, 272 bytes at offset 957",
                           "    block 3 (unnamed), revision",
                           "    buffer MemoryInitCallTable.SpdImageBuffer  2048 bytes at 0x",
                           "        0080-03FF  all zero\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
  }
}

// The default human form: the summary and the named fields, no bytes, and
// nothing wider than a terminal.
TEST(RecordsReport, TheDefaultHumanFormHasNoBytesAndFitsIn100Columns) {
  // The same command without --bytes; the fields must still be printed.
  const testing_support::CommandResult run = testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " boot");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("    MmioWindowBase                       0xFE600000"), std::string::npos);
  EXPECT_EQ(run.out.find("      0000  02 02 0A 00"), std::string::npos) << "bytes only with --bytes";
  EXPECT_NE(run.out.find("  outcome          ok\n"), std::string::npos);
  std::istringstream lines(run.out);
  // Checks every line of the output, so a new field with a long name or a long array can fail here
  // although its value is right.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

}  // namespace
