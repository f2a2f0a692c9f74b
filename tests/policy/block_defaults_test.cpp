// Block defaults right after the table is built: the bytes the silicon and
// memory-training code read, per processor and host bridge.
#include "records/PolicyBlockTable.h"

#include "policy/PolicyBlockBuilder.h"
#include "policy/PolicySupport.h"

namespace {

using namespace policy_support;

// A little-endian value expected inside a block; the offset counts from the block's start. The
// width must not exceed 4, since the value holds 32 bits.
struct Field {
  uint32_t offset;
  unsigned width;
  uint32_t value;
};

// Whole block image: zero except for the fields listed.
std::vector<uint8_t> Image(uint32_t size, const std::vector<Field>& fields) {
  // Starting from zero makes the comparison strict: a byte that the builder sets but no field
  // lists makes the test fail. Offset plus width must stay within size. For example, {4, 2, 101}
  // writes 0x65 at byte 4 and 0 at byte 5.
  std::vector<uint8_t> bytes(size, 0);
  for (const auto& f : fields) {
    for (unsigned i = 0; i < f.width; ++i) bytes[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
  }
  return bytes;
}

// Expands a run of equal bytes into one-byte fields, so Repeat(20, 4, 4) sets bytes 20 to 23 to 4.
std::vector<Field> Repeat(uint32_t offset, unsigned count, uint8_t value) {
  std::vector<Field> out;
  for (unsigned i = 0; i < count; ++i) out.push_back({offset + i, 1, value});
  return out;
}

// Builds a new table on the current platform at each call, then copies the block's bytes out of
// guest memory. The length comes from the 16-bit size at offset 4 of the block, so a wrong size
// also fails a comparison with Image, whose length is fixed by the test. EXPECT is used because
// gtest's ASSERT macros need a function returning void.
std::vector<uint8_t> BuiltBlock(sim::host::HostPlatform& p, uint16_t id) {
  PolicyBlockTable* table = nullptr;
  EXPECT_EQ(BuildPolicyBlockTable(&table), EFI_SUCCESS);
  void* block = nullptr;
  EXPECT_EQ(GetPolicyBlock(table, id, &block), EFI_SUCCESS);
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  const uint16_t size = GuestRead<uint16_t>(p.memory, address + 4);
  return Bytes(p.memory, address, size);
}

sim::MachineConfig WithCpuId(uint32_t eax) {
  sim::MachineConfig config;
  config.cpuid_leaf1_eax = eax;
  return config;
}

// A processor outside both tested signatures.
constexpr uint32_t kOtherProcessor = 0x000906E9;

TEST(BlockDefaults, SystemAgentBlock) {
  // The processor signature decides some fields, so the whole-block tests pin one that gets the
  // plain defaults.
  auto p = MakePlatform(WithCpuId(kOtherProcessor));
  // Offsets 0 and 4 of each block hold its id and its size, here 0 and 101. The zero id changes
  // nothing in the image but keeps the list complete.
  const std::vector<Field> fields = {
      {0, 2, 0},           {2, 2, 2},           {4, 2, 101},         {16, 4, 0xFED10000}, {20, 4, 0xFED18000},
      {24, 4, 0xFED19000}, {28, 4, 0xEFA0},     {32, 4, 0xFED84000}, {36, 4, 0x400000},   {40, 4, 0xFED80000},
      {52, 2, 300},        {54, 2, 100},        {56, 4, 0x200},      {60, 1, 1},          {64, 4, 0x20158086},
      {92, 4, 0x80000000}, {96, 4, 0xC0000000},
  };
  EXPECT_EQ(BuiltBlock(*p, 0), Image(101, fields));
}

TEST(BlockDefaults, PegBlockAtItsOddOffset) {
  auto p = MakePlatform(WithCpuId(kOtherProcessor));
  std::vector<Field> fields = {{0, 2, 1},        {2, 2, 5},    {4, 2, 148},   {8, 4, 0x0002A882}, {12, 4, 0x09200AB8},
                               {32, 4, 2},       {94, 2, 3000}, {96, 2, 2},   {98, 2, 10000},     {100, 2, 2},
                               {108, 4, 0x01050016}, {120, 1, 1}, {124, 1, 1}, {142, 2, 1},       {144, 2, 2},
                               {146, 2, 3}};
  // Runs may leave gaps that must stay zero: the 0xFF run ends at byte 133 and the next starts at
  // 136, so 134 and 135 are checked as zero.
  for (const auto& run : {Repeat(20, 4, 4), Repeat(24, 4, 7), Repeat(28, 4, 2), Repeat(36, 2, 3), Repeat(38, 16, 7),
                          Repeat(54, 16, 7), Repeat(70, 16, 2), Repeat(128, 3, 1), Repeat(131, 3, 0xFF),
                          Repeat(136, 3, 75)}) {
    fields.insert(fields.end(), run.begin(), run.end());
  }
  EXPECT_EQ(BuiltBlock(*p, 1), Image(148, fields));
}

TEST(BlockDefaults, GraphicsBlock3AndTheSmallBlocks) {
  auto p = MakePlatform(WithCpuId(kOtherProcessor));
  EXPECT_EQ(BuiltBlock(*p, 2), Image(40, {{0, 2, 2}, {2, 2, 3}, {4, 2, 40}, {8, 4, 0x1301033F}, {12, 2, 3},
                                          {16, 4, 0xDF000000}, {32, 4, 0xC0000000}, {36, 1, 14}}));
  // Past the three leading fields this block is expected to be all zero, as is block 9 below.
  EXPECT_EQ(BuiltBlock(*p, 3), Image(140, {{0, 2, 3}, {2, 2, 2}, {4, 2, 140}}));
  EXPECT_EQ(BuiltBlock(*p, 6), Image(12, {{0, 2, 6}, {2, 2, 1}, {4, 2, 12}, {8, 4, 1}}));
  EXPECT_EQ(BuiltBlock(*p, 7), Image(12, {{0, 2, 7}, {2, 2, 1}, {4, 2, 12}, {8, 4, 1}}));
  EXPECT_EQ(BuiltBlock(*p, 8),
            Image(20, {{0, 2, 8}, {2, 2, 1}, {4, 2, 20}, {12, 4, 0xFED90000}, {16, 4, 0xFED91000}}));
  EXPECT_EQ(BuiltBlock(*p, 9), Image(28, {{0, 2, 9}, {2, 2, 1}, {4, 2, 28}}));
}

TEST(BlockDefaults, MemoryBlock) {
  auto p = MakePlatform(WithCpuId(kOtherProcessor));
  std::vector<Field> fields = {
      {0, 2, 4},           {2, 2, 9},        {4, 2, 248},        {8, 4, 1},          {52, 4, 1},   {60, 4, 3},
      {65, 1, 1},          {67, 1, 4},       {68, 1, 12},        {72, 4, 0x73FFDFFE}, {88, 1, 7},  {90, 1, 200},
      {91, 1, 48},         {92, 1, 2},       {93, 1, 3},         {96, 4, 0x05F5E100}, {100, 4, 0xA3606234},
      {104, 4, 0x5C},      {108, 1, 0xFF},   {154, 2, 512},      {157, 1, 48},       {158, 1, 64},
      {192, 4, 0x0CFC0CF8}, {196, 1, 0xAA},  {197, 1, 7},        {199, 1, 3},        {200, 4, 800}, {204, 2, 280},
      {208, 2, 26},        {210, 2, 11},     {214, 1, 11},       {237, 1, 1},        {238, 1, 2},  {239, 1, 2},
      {244, 1, 1},
  };
  const auto ones = Repeat(118, 16, 0xFF);
  fields.insert(fields.end(), ones.begin(), ones.end());
  EXPECT_EQ(BuiltBlock(*p, 4), Image(248, fields));
}

struct ProcessorCase {
  const char* name;
  // The low four bits are the stepping. In 0xF00436E2 the top four bits and bits 12 to 15 do not
  // count, which leaves 0x406E2 and the same results as that case.
  uint32_t cpuid_eax;
  // 0x200 except for signature 0x406E0 at stepping 2, where it is 0.
  uint32_t sa_flags;
  // Steppings 0 to 2 of both tested signatures differ from the default 0x0002A882: 0x406E0 adds
  // bit 3, and 0x506E0 adds bit 3 and 0xA80000.
  uint32_t peg_flags_a;
  // Bit 2 starts at stepping 2 for 0x406E0 but at stepping 1 for 0x506E0. For 0x406E2, 0xA3606230
  // plus 0x40000000 plus 4 gives 0xE3606234.
  uint32_t memory_flags;
};

class ProcessorDefaultsTest : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(ProcessorDefaultsTest, SignatureAndSteppingDecideThreeFields) {
  const ProcessorCase& c = GetParam();
  auto p = MakePlatform(WithCpuId(c.cpuid_eax));
  EXPECT_EQ(Le(BuiltBlock(*p, 0), 56, 4), c.sa_flags) << "SaFlags";
  EXPECT_EQ(Le(BuiltBlock(*p, 1), 8, 4), c.peg_flags_a) << "PegFlagsA";
  EXPECT_EQ(Le(BuiltBlock(*p, 4), 100, 4), c.memory_flags) << "MemoryFlags";
}

// MemoryFlags: 0xA3606230, + bit 30 on 0x406E0, + bit 2 past the early steppings.
INSTANTIATE_TEST_SUITE_P(
    Processors, ProcessorDefaultsTest,
    ::testing::Values(ProcessorCase{"Sig406E0Stepping0", 0x406E0, 0x200, 0x0002A88A, 0xE3606230},
                      ProcessorCase{"Sig406E0Stepping1", 0x406E1, 0x200, 0x0002A88A, 0xE3606230},
                      ProcessorCase{"Sig406E0Stepping2", 0x406E2, 0, 0x0002A88A, 0xE3606234},
                      ProcessorCase{"Sig406E0Stepping3", 0x406E3, 0x200, 0x0002A882, 0xE3606234},
                      ProcessorCase{"Sig506E0Stepping0", 0x506E0, 0x200, 0x00AAA88A, 0xA3606230},
                      ProcessorCase{"Sig506E0Stepping1", 0x506E1, 0x200, 0x00AAA88A, 0xA3606234},
                      ProcessorCase{"Sig506E0Stepping2", 0x506E2, 0x200, 0x00AAA88A, 0xA3606234},
                      ProcessorCase{"Sig506E0Stepping3", 0x506E3, 0x200, 0x0002A882, 0xA3606234},
                      // Processor type and reserved bits are not part of the signature.
                      ProcessorCase{"Sig406E0WithTypeBits", 0xF00436E2, 0, 0x0002A88A, 0xE3606234},
                      ProcessorCase{"OtherProcessor", kOtherProcessor, 0x200, 0x0002A882, 0xA3606234},
                      ProcessorCase{"NearbySignature", 0x406F2, 0x200, 0x0002A882, 0xA3606234}),
    [](const auto& info) { return std::string(info.param.name); });

struct BridgeCase {
  const char* name;
  uint16_t device_id;
  // When false, the id reads as 0xFFFF and matches nothing, even though the case configures a
  // listed one.
  bool present;
  bool bit26;
};

class HostBridgeDefaultsTest : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(HostBridgeDefaultsTest, ListedDeviceIdsSetMemoryFlagsBit26) {
  const BridgeCase& c = GetParam();
  sim::MachineConfig config = WithCpuId(kOtherProcessor);
  config.host_bridge_device_id = c.device_id;
  auto p = MakePlatform(config);
  // Presence is changed before the block is built, because the builder reads the device id while
  // it fills in the defaults.
  p->machine.Pci({0, 0, 0})->SetPresent(c.present);
  EXPECT_EQ((Le(BuiltBlock(*p, 4), 100, 4) >> 26) & 1, c.bit26 ? 1u : 0u);
}

// Matching is by exact id: 0x1900 and 0x191F lie close to listed ids and still leave bit 26 clear.
INSTANTIATE_TEST_SUITE_P(HostBridges, HostBridgeDefaultsTest,
                         ::testing::Values(BridgeCase{"Id1904", 0x1904, true, true},
                                           BridgeCase{"Id190C", 0x190C, true, true},
                                           BridgeCase{"Id1924", 0x1924, true, true},
                                           BridgeCase{"Id5904", 0x5904, true, true},
                                           BridgeCase{"Id590C", 0x590C, true, true},
                                           BridgeCase{"Id191F", 0x191F, true, false},
                                           BridgeCase{"Id5910", 0x5910, true, false},
                                           BridgeCase{"Id1900", 0x1900, true, false},
                                           BridgeCase{"AbsentReadsFFFF", 0x1904, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
