// The policy-block table: its header and the blocks it holds, by id.
// Block offsets are decimal from the start of the block, header included.
#include "tools/boardinit/RecordLayout.h"
#include "tools/boardinit/layouts/MemoryInitCallTableLayout.h"

namespace boardinit {

namespace {

// BlockOffsets has room for 64 entries, from 24 up to 280, and is tied to the BlockCount byte at
// 17. The first 16 bytes have no entry.
constexpr FieldLayout kTableHeader[] = {
    U("TableRevision", 16, 1),
    U("BlockCount", 17, 1),
    U("BlocksTotalSize", 20, 4),
    CountedBy(U("BlockOffsets", 24, 4, 64, 4), 17),
};

// The size of this buffer is not a constant here: it is tied to a variable, identified by name and
// GUID.
constexpr RecordLayout kSavedTrainingData =
    Opaque("SavedTrainingData", SizeFromVariable{"MemoryConfig", "C94F8C4D-9B9A-45FE-8A55-238B67302643"});
constexpr RecordLayout kSavedPegData =
    Opaque("SavedPegData", SizeFromVariable{"SaPegData", "B414CAF8-8225-4D6F-B918-CDE5CB84CF0B"});

// Listed by offset, not by number, which is why S3Value2 comes before S3Value1.
constexpr FieldLayout kSystemAgentBlock[] = {
    U("SpdAddresses", 6, 1, 4, 1),
    Pointer("SavedTrainingData", 12, &kSavedTrainingData),
    U("MchBar", 16, 4),
    U("DmiBar", 20, 4),
    U("EpBar", 24, 4),
    U("SmbusIoBase", 28, 4),
    U("SaWindowA", 32, 4),
    U("SaRegionSize", 36, 4),
    U("SaWindowB", 40, 4),
    U("BoardClass", 48, 1),
    U("SaFlags", 56, 4),
    U("SaPciIdentifier", 64, 4),
    U("S3Value0", 72, 8),
    U("S3Value2", 80, 8),
    U("S3Value1", 88, 4),  // its low half; the upper half is dropped
};

// The arrays hold three entries each; the last slot number ends at 148, the size of the block.
constexpr FieldLayout kPegBlock[] = {
    U("PegFlagsA", 8, 4),
    U("PegFlagsB", 12, 4),
    Pointer("SavedPegData", 104, &kSavedPegData),
    U("SlotPowerLimitValue", 136, 1, 3, 1),
    U("PhysicalSlotNumber", 142, 2, 3, 2),
};

constexpr FieldLayout kGraphicsBlock[] = {
    U("GraphicsFlags", 8, 4),
    U("GraphicsWindowA", 16, 4),
    U("GraphicsWindowB", 32, 4),
};

constexpr FieldLayout kMemoryBlock[] = {U("MemoryFlags", 100, 4)};

constexpr FieldLayout kVtdBlock[] = {
    U("VtdFlags", 8, 4),
    U("VtdBaseA", 12, 4),
    U("VtdBaseB", 16, 4),
};

constexpr RecordLayout kSystemAgentBlockLayout = Layout("SystemAgentBlock", 101, kSystemAgentBlock);
constexpr RecordLayout kPegBlockLayout = Layout("PegBlock", 148, kPegBlock);
constexpr RecordLayout kGraphicsBlockLayout = Layout("GraphicsBlock", 40, kGraphicsBlock);
// Blocks 3, 6, 7 and 9 have a size but no named fields.
constexpr RecordLayout kBlock3Layout = Opaque("block 3", 140);
constexpr RecordLayout kMemoryBlockLayout = Layout("MemoryBlock", 248, kMemoryBlock);
constexpr RecordLayout kBlock6Layout = Opaque("block 6", 12);
constexpr RecordLayout kBlock7Layout = Opaque("block 7", 12);
constexpr RecordLayout kVtdBlockLayout = Layout("VtdBlock", 20, kVtdBlock);
constexpr RecordLayout kBlock9Layout = Opaque("block 9", 28);

}  // namespace

// Covers the table with its blocks: the ten block sizes below add up to 1021, which leaves 284
// bytes in front, enough for the header fields that end at 280. Resizing a block changes this
// total too.
const RecordLayout kPolicyBlockTableLayout = Layout("PolicyBlockTable", 1305, kTableHeader);

// Entries run in order of block id, the first number. The third repeats the size given in the
// block's layout, so the two must change together.
const BlockLayout kPolicyBlocks[] = {
    {0, 2, 101, &kSystemAgentBlockLayout}, {1, 5, 148, &kPegBlockLayout},
    {2, 3, 40, &kGraphicsBlockLayout},     {3, 2, 140, &kBlock3Layout},
    {4, 9, 248, &kMemoryBlockLayout},      {5, 9, 272, &kMemoryInitCallTableLayout},
    {6, 1, 12, &kBlock6Layout},            {7, 1, 12, &kBlock7Layout},
    {8, 1, 20, &kVtdBlockLayout},          {9, 1, 28, &kBlock9Layout},
};
// Taken from the array, so it follows when a block is added.
const size_t kPolicyBlockCount = sizeof kPolicyBlocks / sizeof kPolicyBlocks[0];

}  // namespace boardinit
