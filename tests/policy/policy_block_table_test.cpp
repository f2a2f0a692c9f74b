// The policy-block table as the silicon and memory-training code find it:
// its layout in the published EarlySiliconPolicy, and the lookup by id.
#include "records/PolicyBlockTable.h"

#include "policy/BlockDefaults.h"
#include "policy/PolicySupport.h"

namespace {

using namespace policy_support;

// One expected block. The offset counts from the start of the table, and each one equals the
// previous offset plus the previous size: 280 + 101 = 381, then 381 + 148 = 529.
struct CatalogRow {
  uint16_t id, revision, size;
  uint32_t offset;
};
// Ids, revisions, sizes and offsets as the consumers expect them.
constexpr CatalogRow kCatalog[] = {
    {0, 2, 101, 280}, {1, 5, 148, 381}, {2, 3, 40, 529},   {3, 2, 140, 569},  {4, 9, 248, 709},
    {5, 9, 272, 957}, {6, 1, 12, 1229}, {7, 1, 12, 1241}, {8, 1, 20, 1253}, {9, 1, 28, 1273},
};

class PublishedTableTest : public ::testing::Test {
 protected:
  // Boots the main sequence and copies the published table before each test. A fatal failure here
  // keeps the test body from running, so the tests can rely on a non-zero address and exactly 1305
  // bytes.
  void SetUp() override {
    p = MakePlatform();
    const auto outcome = p->Boot(MainSequenceOnly());
    ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
    table = PublishedTable(p->foundation);
    ASSERT_NE(table, 0u) << "EarlySiliconPolicy is published";
    bytes = Bytes(p->memory, table, 1305);
    ASSERT_EQ(bytes.size(), 1305u);
  }
  std::unique_ptr<sim::host::HostPlatform> p;
  uint32_t table = 0;
  // The table as it stood right after the boot; the lookup tests compare against it to detect
  // writes.
  std::vector<uint8_t> bytes;
};

// The layout adds up as 24 bytes of header, 64 offsets of 4 bytes and 1021 bytes of blocks, which
// puts the first block at 280 and the end of the last at 1301.
TEST_F(PublishedTableTest, IsOne1305ByteAllocationWithTheTenBlocksInCatalogueOrder) {
  const auto all = Allocations(p->foundation);
  const Allocation* allocation = AllocationAt(all, table);
  ASSERT_NE(allocation, nullptr);
  EXPECT_EQ(allocation->size, 1305u);

  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
  EXPECT_EQ(bytes[16], 14) << "TableRevision";
  EXPECT_EQ(bytes[17], 10) << "BlockCount";
  EXPECT_EQ(Le(bytes, 18, 2), 0u);
  EXPECT_EQ(Le(bytes, 20, 4), 1021u) << "BlocksTotalSize";
  // The array has 64 slots whatever the block count, and slots 10 to 63 must be zero.
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t expected = i < 10 ? kCatalog[i].offset : 0;
    EXPECT_EQ(Le(bytes, 24 + 4 * i, 4), expected) << "BlockOffsets[" << i << "]";
  }
  for (const auto& row : kCatalog) {
    EXPECT_EQ(Le(bytes, row.offset, 2), row.id) << "block at " << row.offset;
    EXPECT_EQ(Le(bytes, row.offset + 2, 2), row.revision) << "block " << row.id;
    EXPECT_EQ(Le(bytes, row.offset + 4, 2), row.size) << "block " << row.id;
  }
  // The blocks end 4 bytes before the allocation does; those stay zero.
  for (size_t i = 1301; i < 1305; ++i) EXPECT_EQ(bytes[i], 0);
}

TEST_F(PublishedTableTest, BlocksWithoutDefaultsAreZeroAfterTheirHeader) {
  for (const uint32_t at : {569u, 1273u}) {  // block 3 (140 bytes) and block 9 (28 bytes)
    const uint16_t size = static_cast<uint16_t>(Le(bytes, at + 4, 2));
    // The header is three 16-bit values (id, revision and size), so the contents begin at byte 6.
    // The size counts the header as well, which makes it the right upper bound.
    for (uint32_t i = 6; i < size; ++i) EXPECT_EQ(bytes[at + i], 0) << "block at " << at << " byte " << i;
  }
}

struct LookupCase {
  const char* name;
  uint16_t id;
  EFI_STATUS status;
  uint32_t offset;  // of the block found
};

// Joins the booted table from the fixture with a parameter per case, so every lookup runs on a
// freshly published table.
class GetPolicyBlockTest : public PublishedTableTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(GetPolicyBlockTest, FindsTheBlockByIdAndNeverChangesTheTable) {
  const LookupCase& c = GetParam();
  // A non-null marker, so that clearing the pointer on failure would be noticed as well as setting
  // it.
  void* block = reinterpret_cast<void*>(0x1234);
  const EFI_STATUS status = GetPolicyBlock(reinterpret_cast<PolicyBlockTable*>(table), c.id, &block);
  EXPECT_EQ(status, c.status);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block), table + c.offset);
  } else {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block), 0x1234u) << "nothing is stored on failure";
  }
  // Read again from memory and compared with the copy made before the lookup.
  EXPECT_EQ(Bytes(p->memory, table, 1305), bytes);
}

std::vector<LookupCase> LookupCases() {
  std::vector<LookupCase> cases;
  static const char* names[] = {"Id0", "Id1", "Id2", "Id3", "Id4", "Id5", "Id6", "Id7", "Id8", "Id9"};
  for (const auto& row : kCatalog) cases.push_back({names[row.id], row.id, EFI_SUCCESS, row.offset});
  // Ids 10 to 63 are valid but absent, so they give EFI_NOT_FOUND. From 64, the number of offset
  // slots, an id is rejected as invalid. Id 256 also catches a lookup that keeps only the low
  // byte, since it would then find block 0.
  cases.push_back({"Id10", 10, EFI_NOT_FOUND, 0});
  cases.push_back({"Id37", 37, EFI_NOT_FOUND, 0});
  cases.push_back({"Id63", 63, EFI_NOT_FOUND, 0});
  cases.push_back({"Id64", 64, EFI_INVALID_PARAMETER, 0});
  cases.push_back({"Id256", 256, EFI_INVALID_PARAMETER, 0});
  cases.push_back({"IdFFFF", 0xFFFF, EFI_INVALID_PARAMETER, 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ids, GetPolicyBlockTest, ::testing::ValuesIn(LookupCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GetPolicyBlock, ADamagedBlockCountNeverWalksPastTheOffsetArray) {
  auto p = MakePlatform();
  // A table whose count claims 255 blocks and whose 64 offsets all name block 3.
  const sim::GuestAddr table = p->memory.Allocate(284 + 64 * 8, 8, "damaged-table");
  p->memory.WriteValue<uint8_t>(table + 17, 255);
  // The offset array ends at byte 280 and the small blocks start at 284, 8 bytes apart. Distinct
  // addresses let the last expectation show that the first match, at 284, is returned.
  for (uint32_t i = 0; i < 64; ++i) p->memory.WriteValue<uint32_t>(table + 24 + 4 * i, 284 + 8 * i);
  for (uint32_t i = 0; i < 64; ++i) p->memory.WriteValue<uint16_t>(table + 284 + 8 * i, 3);
  void* block = nullptr;
  // No block has id 7, so the search has to examine every slot and must stop after 64 despite the
  // count of 255.
  EXPECT_EQ(GetPolicyBlock(reinterpret_cast<PolicyBlockTable*>(table), 7, &block), EFI_NOT_FOUND);
  EXPECT_EQ(GetPolicyBlock(reinterpret_cast<PolicyBlockTable*>(table), 3, &block), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block), table + 284u);
}

// Id 9 belongs here although the table has a block 9: that block has no defaults and stays zero
// after its header. The buffer of 300 bytes is larger than the largest block, 272, and the 0xA5
// fill would reveal even zeros being written.
TEST(FillBlockDefaults, IdsAboveEightAreNotFoundAndLeaveTheBlockUntouched) {
  auto p = MakePlatform();
  for (const uint16_t id : {9, 10, 63, 64, 0xFFFF}) {
    std::vector<uint8_t> block(300, 0xA5);
    EXPECT_EQ(FillBlockDefaults(block.data(), id), EFI_NOT_FOUND) << id;
    EXPECT_EQ(block, std::vector<uint8_t>(300, 0xA5)) << id;
  }
}

}  // namespace
