// The memory-training code's SPD reading with real modules on the SMBus:
// per module type, which bytes land in the buffer, where the profile-header
// check cuts pass 0 short, the page selects and the byte reads the
// controller was told to make.
#include <gtest/gtest.h>

#include "sim/machine/devices/SpdEeprom.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using sim::SpdType;

struct Span {
  uint16_t first, last;  // inclusive
};

struct Fill {
  uint16_t first, last;
  uint8_t value;
};

struct ModuleCase {
  const char* name;
  SpdType type;
  bool profile;
  std::vector<Fill> fills;  // changes to the built image
  uint8_t type_byte;
  // Pass 0: the table's ranges walked, in order, and the offsets that then
  // hold the module's bytes (every other offset is zero).
  std::vector<Span> pass0_walk;
  std::vector<Span> pass0_read;
  uint32_t pass0_bytes_read;  // the type byte first, byte 336 twice
  uint32_t pass0_page_selects;
  uint32_t pass1_bytes_read;
  uint32_t pass1_page_selects;
};

// The driver's tables (sim/training/MemoryTrainingDriver.h):
//   DDR3 0-127, 128-175, 176-219, 220-255 | 117-125; DDR4 0-127, 128-255,
//   320-383, 384-447, 448-503 | 320-328; LPDDR3 0-127, 128-255 | 117-125.
// Every module carries bytes in its second profile's range, so that a cut
// walk shows in the buffer.
const Fill kDdr4Profile2{448, 503, 0x77};
const Fill kDdr3Profile2{220, 255, 0x77};
const std::vector<Span> kDdr4Walk = {{0, 127}, {128, 255}, {320, 383}, {384, 447}, {448, 503}};
const std::vector<Span> kDdr4CutWalk = {{0, 127}, {128, 255}, {320, 383}, {384, 447}};
const std::vector<Span> kDdr3Walk = {{0, 127}, {128, 175}, {176, 219}, {220, 255}};
const std::vector<Span> kDdr3CutWalk = {{0, 127}, {128, 175}, {176, 219}};
const ModuleCase kModules[] = {
    {"Ddr4WithProfile", SpdType::Ddr4, true, {kDdr4Profile2}, 0x0C, kDdr4Walk, {{0, 255}, {320, 503}},
     1 + 256 + 65 + 64 + 56, 2, 1 + 9, 2},
    // A header the check does not take (version 0x12): bytes 384-387 are
    // cleared and 448-503 never read.
    {"Ddr4UnknownProfileVersion", SpdType::Ddr4, true, {kDdr4Profile2, {387, 387, 0x12}}, 0x0C, kDdr4CutWalk,
     {{0, 255}, {320, 383}, {388, 447}}, 1 + 256 + 65 + 64, 2, 1 + 9, 2},
    {"Ddr4WithoutProfile", SpdType::Ddr4, false, {kDdr4Profile2}, 0x0C, kDdr4CutWalk, {{0, 255}, {320, 447}},
     1 + 256 + 65 + 64, 2, 1 + 9, 2},
    // Below 256: page 0 is selected once, at the first access of the call.
    {"Ddr3WithProfile", SpdType::Ddr3, true, {kDdr3Profile2}, 0x0B, kDdr3Walk, {{0, 255}}, 1 + 128 + 48 + 44 + 36, 1,
     1 + 9, 1},
    {"Ddr3UnknownProfileVersion", SpdType::Ddr3, true, {kDdr3Profile2, {179, 179, 0x11}}, 0x0B, kDdr3CutWalk,
     {{0, 175}, {180, 219}}, 1 + 128 + 48 + 44, 1, 1 + 9, 1},
    {"Ddr3WithoutProfile", SpdType::Ddr3, false, {kDdr3Profile2}, 0x0B, kDdr3CutWalk, {{0, 219}}, 1 + 128 + 48 + 44, 1,
     1 + 9, 1},
    // No profile check for LPDDR3: the whole table is read.
    {"Lpddr3", SpdType::Lpddr3, false, {{220, 255, 0x77}}, 0x0F, {{0, 127}, {128, 255}}, {{0, 255}}, 1 + 256, 1, 1 + 9,
     1},
};

// SPD offsets the byte reads of a call asked for, the page taken from the
// page selects before them (none yet: the call's first select decides).
std::vector<unsigned> OffsetsRead(const std::vector<sim::training::SmbusTransaction>& transactions, uint8_t slave) {
  std::vector<unsigned> offsets;
  int page = -1;
  for (const auto& t : transactions) {
    if (!t.Read() && (t.address == 0x6C || t.address == 0x6E)) page = t.address == 0x6C ? 0 : 1;
    if (t.address == (slave | 1) && t.Succeeded()) offsets.push_back(page < 0 ? 0x1000 : page * 256u + t.command);
  }
  return offsets;
}

class SpdReading : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override {
    sim::MachineConfig machine;
    for (uint8_t address : {0xA0, 0xA2, 0xA4, 0xA6}) {
      sim::SpdDeviceConfig d;
      d.address = address;
      d.type = GetParam().type;
      d.bytes = sim::BuildSpdImage(d.type, GetParam().profile);
      for (const Fill& f : GetParam().fills) {
        for (unsigned i = f.first; i <= f.last; ++i) d.bytes[i] = f.value;
      }
      image = d.bytes;
      machine.spd_devices.push_back(d);
    }
    p = MakePlatform(machine);
    sim::BootPlan plan;
    plan.run_memory_training = true;
    outcome = p->Boot(plan);
    ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
    ASSERT_NE(outcome.memory_training, nullptr);
    ASSERT_EQ(outcome.memory_training->slots.size(), 4u);
  }
  std::unique_ptr<sim::host::HostPlatform> p;
  sim::BootOutcome outcome;
  std::vector<uint8_t> image;
};

std::vector<uint8_t> Expected(const std::vector<uint8_t>& image, const std::vector<Span>& read) {
  std::vector<uint8_t> buffer(512, 0);
  for (const Span& s : read) {
    for (unsigned i = s.first; i <= s.last; ++i) buffer[i] = image.at(i);
  }
  return buffer;
}

TEST_P(SpdReading, Pass0FillsTheRangesOfTheTypeAndCutsAtAMissingProfile) {
  const ModuleCase& c = GetParam();
  for (const auto& slot : outcome.memory_training->slots) {
    SCOPED_TRACE(testing::Message() << "slot " << slot.slot);
    ASSERT_EQ(slot.passes.size(), 2u);
    const auto& pass0 = slot.passes[0];
    EXPECT_EQ(pass0.result, 1u);
    EXPECT_EQ(slot.TypeByte(), c.type_byte);
    EXPECT_EQ(pass0.buffer, Expected(image, c.pass0_read));
    EXPECT_EQ(pass0.bytes_read, c.pass0_bytes_read);
    EXPECT_EQ(pass0.page_selects, c.pass0_page_selects);
    EXPECT_TRUE(pass0.guard_intact);
  }
}

// Pass 1 reads only the identity bytes, over the buffer pass 0 left.
TEST_P(SpdReading, Pass1ReadsTheModuleIdentityAgain) {
  const ModuleCase& c = GetParam();
  for (const auto& slot : outcome.memory_training->slots) {
    SCOPED_TRACE(testing::Message() << "slot " << slot.slot);
    const auto& pass1 = slot.passes.at(1);
    EXPECT_EQ(pass1.result, 1u);
    EXPECT_EQ(pass1.buffer, slot.passes[0].buffer);  // the same bytes again
    EXPECT_EQ(pass1.bytes_read, c.pass1_bytes_read);
    EXPECT_EQ(pass1.page_selects, c.pass1_page_selects);
  }
}

// Every call starts by selecting page 0, and DDR4 offsets from 256 on are
// read after a page-1 select: the offsets, rebuilt from the page selects
// and commands, are the walk's (the type byte first, byte 336 twice).
TEST_P(SpdReading, PageSelectsPlaceEveryByteReadAtItsOffset) {
  const ModuleCase& c = GetParam();
  std::vector<unsigned> walk = {2};
  for (const Span& s : c.pass0_walk) {
    for (unsigned i = s.first; i <= s.last; ++i) {
      walk.push_back(i);
      if (i == 336) walk.push_back(i);
    }
  }
  for (const auto& slot : outcome.memory_training->slots) {
    SCOPED_TRACE(testing::Message() << "slot " << slot.slot);
    const auto& pass0 = slot.passes.at(0);
    ASSERT_FALSE(pass0.transactions.empty());
    EXPECT_EQ(pass0.transactions.front().address, 0x6C);
    EXPECT_EQ(OffsetsRead(pass0.transactions, slot.address), walk);
    std::vector<unsigned> identity = {2};
    const unsigned first = c.type == SpdType::Ddr4 ? 320 : 117;
    for (unsigned i = first; i <= first + 8; ++i) identity.push_back(i);
    EXPECT_EQ(OffsetsRead(slot.passes.at(1).transactions, slot.address), identity);
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, SpdReading, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte 336 is read twice and the second answer kept.
TEST(SpdReadingByte336, KeepsTheSecondAnswer) {
  sim::MachineConfig machine;
  sim::SpdDeviceConfig d;
  d.address = 0xA0;
  d.type = SpdType::Ddr4;
  d.later_reads[336] = 0x5A;
  machine.spd_devices.push_back(d);
  auto p = MakePlatform(machine);
  sim::BootPlan plan;
  plan.run_memory_training = true;
  const auto outcome = p->Boot(plan);
  ASSERT_NE(outcome.memory_training, nullptr);
  const auto& pass0 = outcome.memory_training->slots.at(0).passes.at(0);
  EXPECT_NE(sim::BuildSpdImage(SpdType::Ddr4)[336], 0x5A);
  EXPECT_EQ(pass0.buffer[336], 0x5A);
  unsigned reads_of_336 = 0;
  uint8_t page = 0;
  for (const auto& t : pass0.transactions) {
    if (t.address == 0x6C || t.address == 0x6E) page = t.address == 0x6C ? 0 : 1;
    if (t.address == 0xA1 && page == 1 && t.command == 336 - 256) ++reads_of_336;
  }
  EXPECT_EQ(reads_of_336, 2u);
}

}  // namespace

namespace {

// Board identification borrows the same controller first; a board whose FRU
// EEPROM does not answer must still leave it to the training code.
TEST(SpdReadingAfterBoardIdentification, WorksOnABoardWhoseFruDoesNotAnswer) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "FRU present, not acknowledging" : "FRU absent");
    sim::MachineConfig machine;
    machine.fru.present = present;
    machine.fru.no_acknowledge = present;
    sim::SpdDeviceConfig d;
    d.address = 0xA0;
    d.type = SpdType::Ddr4;
    machine.spd_devices.push_back(d);
    auto p = MakePlatform(machine);
    sim::BootPlan plan;
    plan.run_memory_training = true;
    const auto outcome = p->Boot(plan);
    ASSERT_NE(outcome.memory_training, nullptr);
    const auto& slot = outcome.memory_training->slots.at(0);
    EXPECT_EQ(slot.TypeByte(), 0x0C);
    EXPECT_EQ(slot.passes.at(0).buffer[0], sim::BuildSpdImage(SpdType::Ddr4)[0]);
  }
}

}  // namespace
