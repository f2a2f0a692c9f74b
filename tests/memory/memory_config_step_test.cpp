// The memory configuration step as a whole: saved data, S3 values, fixed
// system-agent values, the work done without PlatformInfo, GraphicsPresentHob.
#include <gtest/gtest.h>

#include <string>

#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

// Lays the values out as the variable stores them, eight bytes each with the low byte first.
std::vector<uint8_t> Le64s(std::initializer_list<uint64_t> values) {
  std::vector<uint8_t> out;
  for (uint64_t v : values) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

// The blocks receive the address of a buffer, not the data, so each field is followed into guest
// memory and the bytes there are compared with the variable. The sizes 300 and 3 differ, so
// swapped buffers would show.
TEST(SavedData, BufferAddressesGoToTheBlocks) {
  MemoryRig rig;
  rig.Variables().Set(u"MemoryConfig", kMemoryConfigGuid, std::vector<uint8_t>(300, 0x3C));
  rig.Variables().Set(u"SaPegData", kSaPegDataGuid, {1, 2, 3});
  rig.WithVariablePpi();
  rig.Run();
  const uint32_t training = rig.Field(0, 12), peg = rig.Field(1, 104);
  ASSERT_NE(training, 0u);
  ASSERT_NE(peg, 0u);
  EXPECT_EQ(rig.p->memory.ReadBytes(training, 300), std::vector<uint8_t>(300, 0x3C));
  EXPECT_EQ(rig.p->memory.ReadBytes(peg, 3), (std::vector<uint8_t>{1, 2, 3}));
}

// One way in which a saved variable cannot be used. No data means the variable is never created;
// the other two fields make the simulated read fail or report more bytes than are stored.
struct SavedCase {
  std::string name;
  std::optional<std::vector<uint8_t>> data;
  uint32_t fail_status;
  uint32_t size_overstated_by = 0;
};

class UnreadableSavedData : public ::testing::TestWithParam<SavedCase> {};

TEST_P(UnreadableSavedData, LeavesTheAddressesAtZero) {
  const SavedCase& c = GetParam();
  MemoryRig rig;
  for (const auto& [name, guid] : {std::pair{u"MemoryConfig", kMemoryConfigGuid}, {u"SaPegData", kSaPegDataGuid}}) {
    // For the absent case nothing is set, and Find has no entry to adjust.
    if (!c.data) continue;
    rig.Variables().Set(name, guid, *c.data);
    // The variable has to be set before its failure can be configured, because Find looks up the
    // stored entry.
    rig.Variables().Find(name, guid)->fail_status = c.fail_status;
    rig.Variables().Find(name, guid)->size_overstated_by = c.size_overstated_by;
  }
  rig.WithVariablePpi();
  rig.Run();
  EXPECT_EQ(rig.Field(0, 12), 0u);
  EXPECT_EQ(rig.Field(1, 104), 0u);
}

// An empty variable counts as unusable like a missing one. 0x40000 bytes is 256 KiB, more than the
// pool can supply, and the last case stores 8 bytes but claims 9.
INSTANTIATE_TEST_SUITE_P(Variables, UnreadableSavedData,
                         ::testing::Values(SavedCase{"Absent", std::nullopt, 0},
                                           SavedCase{"Empty", std::vector<uint8_t>{}, 0},
                                           SavedCase{"ReadFails", std::vector<uint8_t>(8, 1), EFI_DEVICE_ERROR},
                                           SavedCase{"LargerThanThePool", std::vector<uint8_t>(0x40000, 1), 0},
                                           // The second read claims more than the buffer sized by the first.
                                           SavedCase{"ReadClaimsMoreThanTheBuffer", std::vector<uint8_t>(8, 1), 0, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(SavedData, NoVariablePpiLeavesEverythingAtItsDefault) {
  MemoryRig rig;
  rig.WithBoard(86);
  rig.Run();
  EXPECT_EQ(rig.Field(0, 12), 0u);
  EXPECT_EQ(rig.Field(1, 104), 0u);
  EXPECT_EQ(rig.Field64(0, 72), 0u);
  EXPECT_EQ(rig.Field(8, 8), 3u) << "remapping off";
  EXPECT_EQ(rig.Field(1, 32), 2u);
}

// The order in the variable is not the order in the block: the first value goes to 72, the third
// to 80, and the second to 88 as 32 bits only.
TEST(S3Values, GoToOffsets72And80And88) {
  MemoryRig rig;
  rig.Variables().Set(u"S3MemoryVariable", kS3MemoryGuid, Le64s({1, 0xAAAAAAAA00000002ull, 3}));
  rig.WithVariablePpi();
  rig.Run();
  EXPECT_EQ(rig.Field64(0, 72), 1u);
  EXPECT_EQ(rig.Field64(0, 80), 3u);
  EXPECT_EQ(rig.Field(0, 88), 2u) << "the low half of the second value";
  // A 64-bit store at 88 would put 0xAAAAAAAA here, the upper half of the second value. Seeing the
  // default proves that the store is 32 bits wide.
  EXPECT_EQ(rig.Field(0, 92), 0x80000000u) << "the next field is untouched";
}

TEST(S3Values, AVariableOfAnyOtherSizeLeavesThemAtZero) {
  // The variable must be exactly 24 bytes, three 64-bit values, so the lengths one below and one
  // above are both refused.
  for (size_t size : {size_t{0}, size_t{23}, size_t{25}}) {
    MemoryRig rig;
    rig.Variables().Set(u"S3MemoryVariable", kS3MemoryGuid, std::vector<uint8_t>(size, 0x11));
    rig.WithVariablePpi();
    rig.Run();
    EXPECT_EQ(rig.Field64(0, 72), 0u) << size;
    EXPECT_EQ(rig.Field64(0, 80), 0u) << size;
    EXPECT_EQ(rig.Field(0, 88), 0u) << size;
  }
}

TEST(FixedSystemAgentValues, AreWrittenWhateverTheBoard) {
  for (const bool with_board : {false, true}) {
    MemoryRig rig;
    if (with_board) rig.WithBoard(72);
    rig.Run();
    EXPECT_EQ(rig.Field(0, 16), 0xFED10000u);
    EXPECT_EQ(rig.Field(0, 20), 0xFED18000u);
    EXPECT_EQ(rig.Field(0, 24), 0xFED19000u);
    EXPECT_EQ(rig.Field(0, 28), 0xEFA0u);
    EXPECT_EQ(rig.Field(0, 36), 0x2000000u);
    EXPECT_EQ(rig.Field(0, 40), 0xFED80000u);
    EXPECT_EQ(rig.Field(0, 44), 0u);
    EXPECT_NE(rig.Field(0, 56) & 0x80, 0u) << "SaFlags bit 7";
  }
}

// Option 231 counts only when it equals 1, as the value 2 shows, while option 295 takes effect
// with a value such as 5. Either one alone is enough.
TEST(FixedSystemAgentValues, Offset44WhenOption231IsOneOrOption295IsSet) {
  for (const auto& [o231, o295, value] : {std::tuple{1, 0, 0x400000u}, {0, 5, 0x400000u}, {2, 0, 0u}}) {
    MemoryRig rig;
    rig.Run(Options().Set(231, o231).Set(295, o295));
    EXPECT_EQ(rig.Field(0, 44), value) << o231 << " " << o295;
  }
}

TEST(WithoutPlatformInfo, OnlyTheBoardIndependentWorkIsDone) {
  MemoryRig rig;
  rig.WithVariablePpi();
  rig.Run();
  // Blocks 1 to 9 keep their defaults except what the step writes whatever the board.
  const auto after = rig.Snapshot();
  // Blocks 1 and 5 are not in this list because the step writes to them even without a board, for
  // example the PEG data address and the platform memory size.
  for (const uint16_t id : {2, 4, 7, 8, 9}) {
    // The snapshots start at the table base, so the block's pointer is turned into an offset from
    // that base. The block's own size, the 16-bit field at offset 4, bounds the comparison.
    const uint32_t at = static_cast<uint32_t>(rig.Block(id) - reinterpret_cast<uint8_t*>(rig.table));
    const uint32_t size = rig.Field(id, 4, 2);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + at, after.begin() + at + size),
              std::vector<uint8_t>(rig.before.begin() + at, rig.before.begin() + at + size))
        << "block " << id;
  }
  EXPECT_EQ(rig.Field(4, 196, 1), 0xAAu) << "its default";
  EXPECT_EQ(rig.Field64(5, 240), 0x24C04000u);
  EXPECT_TRUE(rig.GuidHob(kGraphicsPresentGuid).has_value());
}

TEST(GraphicsPresentHob, HoldsOneWhenTheDeviceAnswers) {
  for (const bool present : {true, false}) {
    sim::MachineConfig machine;
    machine.graphics.present = present;
    MemoryRig rig(machine);
    rig.Run();
    const auto hob = rig.GuidHob(kGraphicsPresentGuid);
    ASSERT_TRUE(hob.has_value());
    EXPECT_EQ(hob->at(0), present ? 1 : 0);
    // One read of the ID register at bus 0, device 2, function 0 decides the answer, whether or
    // not the device responds. A second probe would fail this check.
    EXPECT_EQ(Accesses(rig.p->machine, sim::Space::Pci, sim::Op::Read, PciAddr(0, 2, 0, 0)).size(), 1u);
  }
}

TEST(MemoryConfigStep, AnIncompleteTableIsLeftAlone) {
  MemoryRig rig;
  // The step is called directly and the rig is never run, so a HOB found afterwards could only
  // come from this call. A null table still returns success, so the caller sees no error.
  EXPECT_EQ(MemoryConfigStep(nullptr), EFI_SUCCESS);
  EXPECT_FALSE(rig.GuidHob(kGraphicsPresentGuid).has_value());
}

}  // namespace
