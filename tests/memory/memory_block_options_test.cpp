// MemoryBlock settings from the options: the built-in outcome, the custom
// settings behind the settings guard, the message level and the reference clock.
#include <gtest/gtest.h>

#include <string>

#include "memory/MemoryBlockOptions.h"
#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

struct Processor {
  uint32_t eax;
  bool early;  // MemoryFlags bit 2 takes option +275
};

class BuiltInMemoryOptions : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BuiltInMemoryOptions, GiveTheDescribedWords) {
  sim::MachineConfig machine;
  machine.cpuid_leaf1_eax = GetParam();
  MemoryRig rig(machine);
  rig.WithBoard(86);
  rig.Run();
  EXPECT_EQ(rig.Field(4, 104), 0x4Eu);
  EXPECT_EQ(rig.Field(4, 60), 3u);
  EXPECT_EQ(rig.Field(4, 52), 0u);
  EXPECT_EQ(rig.Field(4, 72), 0x73FFDFFEu);
  EXPECT_EQ(rig.Field(4, 93, 1), 4u);
  EXPECT_EQ(rig.Field(4, 64, 1), 3u) << "message level";
  EXPECT_EQ(rig.Field(4, 96), 100000000u) << "reference clock";
  EXPECT_EQ(rig.Field(4, 100) & 0x4, 0x4u) << "MemoryFlags bit 2 ends set on every processor";
  EXPECT_EQ(rig.Field(4, 196, 1), 0xAAu);
  EXPECT_EQ(rig.Field(4, 12), 0u) << "block 9 is not enabled";
  // A few plain copies and the byte runs.
  EXPECT_EQ(rig.Field(4, 90, 2), 0x30C8u);
  EXPECT_EQ(rig.Field(4, 200), 800u);
  EXPECT_EQ(rig.Field(4, 114, 2), 222u);
  EXPECT_EQ(rig.Bytes(4, 118, 36),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0x0A, 0x0A, 0x06, 0x06, 0xAC, 0xAC, 0xD4, 0xD4,
                                  0xDD, 0xDD, 0x0A, 0x0A, 0x06, 0x06, 0xAC, 0xAC, 0xD4, 0xD4, 0xDD, 0xDD}));
  EXPECT_EQ(rig.Bytes(4, 236, 4), (std::vector<uint8_t>{0, 1, 2, 2}));
  EXPECT_EQ(rig.Field(4, 8), 1u);
}

// Early steppings of both signatures, a later stepping, another processor.
INSTANTIATE_TEST_SUITE_P(Processors, BuiltInMemoryOptions,
                         ::testing::Values(0x406E0u, 0x406E1u, 0x406E3u, 0x506E0u, 0x506E3u, 0x906E9u),
                         [](const auto& info) { return "Eax" + std::to_string(info.param); });

TEST(MemoryFlagsBit2, FollowsOption275OnEarlySteppingsAndOption274Otherwise) {
  for (const Processor p : {Processor{0x406E0, true}, Processor{0x406E1, true}, Processor{0x406E2, false},
                            Processor{0x506E0, true}, Processor{0x506E1, false}, Processor{0x906E9, false}}) {
    sim::MachineConfig machine;
    machine.cpuid_leaf1_eax = p.eax;
    MemoryRig rig(machine);
    rig.WithBoard(86);
    rig.Run(Options().Set(275, 0).Set(274, 1));
    EXPECT_EQ((rig.Field(4, 100) >> 2) & 1, p.early ? 0u : 1u) << std::hex << p.eax;
  }
}

// A custom-settings record: each field gets its own recognisable value.
Options CustomRecord() {
  Options o;
  o.Set(272, 1).Set(3, 0x1234, 2).Set(12, 5).Set(14, 0x77).Set(15, 1).Set(16, 0x16).Set(17, 0x17);
  o.Set(18, 0x1818, 2).Set(20, 0x2020, 2).Set(22, 0x22).Set(23, 0x2323, 2).Set(25, 0x2525, 2);
  o.Set(27, 0x27).Set(28, 0x28).Set(29, 0x29).Set(30, 0x30).Set(31, 0x31);
  return o;
}

struct CustomField {
  unsigned offset, width;
  uint32_t value;
};
const std::vector<CustomField> kCustomFields = {
    {50, 2, 0x1234}, {80, 1, 4},       {81, 1, 0x77},    {18, 2, 0x16},   {42, 2, 0x17},
    {40, 2, 0x1818}, {26, 2, 0x2020},  {20, 2, 0x22},    {44, 2, 0x2323}, {30, 2, 0x2525},
    {32, 2, 0x27},   {36, 2, 0x28},    {28, 2, 0x29},    {34, 2, 0x30},   {46, 1, 0x31},
};

struct GuardCase {
  std::string name;
  std::optional<uint8_t> guard;  // nothing: absent
  bool applied;
};

class CustomSettings : public ::testing::TestWithParam<GuardCase> {};

TEST_P(CustomSettings, AreAppliedOnlyWhenTheGuardAllows) {
  const GuardCase& c = GetParam();
  MemoryRig rig;
  if (c.guard) rig.WithGuard(*c.guard);
  rig.WithBoard(86);
  rig.Run(CustomRecord());
  for (const auto& f : kCustomFields) {
    const uint32_t expected = c.applied ? f.value : (f.offset == 80 ? rig.before[709 + 80] : 0u);
    EXPECT_EQ(rig.Field(4, f.offset, f.width), expected) << "offset " << f.offset;
  }
  EXPECT_EQ(rig.Field(4, 100) & 1, c.applied ? 1u : 0u) << "MemoryFlags bit 0";
  if (rig.guard) {
    EXPECT_EQ(rig.guard->queries, 1u) << "member 1 is asked once";
    EXPECT_EQ(rig.guard->requests, c.applied ? std::vector<uint32_t>{60} : std::vector<uint32_t>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Guard, CustomSettings,
                         ::testing::Values(GuardCase{"Absent", std::nullopt, true},
                                           GuardCase{"Answers0", uint8_t{0}, true},
                                           GuardCase{"Answers1", uint8_t{1}, false},
                                           GuardCase{"Answers0x80", uint8_t{0x80}, false}),
                         [](const auto& info) { return info.param.name; });

TEST(CustomSettingsBranch, Option12ZeroClears81AndKeeps80) {
  MemoryRig rig;
  rig.WithBoard(86);
  void* block = nullptr;
  ASSERT_NO_FATAL_FAILURE(rig.Run(CustomRecord().Set(12, 0)));
  ASSERT_EQ(GetPolicyBlock(rig.table, 4, &block), EFI_SUCCESS);
  static_cast<uint8_t*>(block)[80] = 0x5C;
  static_cast<uint8_t*>(block)[81] = 0x5D;
  const auto options = CustomRecord().Set(12, 0);
  const MemoryOptionSet set = {options.setup.data(), 0, options.message_mask};
  MemoryConfigStepWithOptions(rig.table, &set);
  EXPECT_EQ(rig.Field(4, 80, 1), 0x5Cu);
  EXPECT_EQ(rig.Field(4, 81, 1), 0u);
}

TEST(CustomSettingsBranch, OffWhenOption272IsNotExactlyOne) {
  MemoryRig rig;
  rig.WithGuard(0);
  rig.WithBoard(86);
  rig.Run(CustomRecord().Set(272, 2));
  EXPECT_EQ(rig.Field(4, 50, 2), 0u);
  EXPECT_TRUE(rig.guard->requests.empty());
}

TEST(MemoryBlockOffset12, TakesOption272WhenBlock9IsEnabled) {
  MemoryRig rig;
  rig.WithBoard(86);
  Options o;
  o.Set(272, 7);
  o.block9_enable = 1;
  rig.Run(o);
  EXPECT_EQ(rig.Field(4, 12), 7u);
}

TEST(MessageLevel, FollowsTheMask) {
  const std::pair<uint32_t, uint8_t> cases[] = {{0, 0},          {0x80000000, 1}, {0x80000002, 2},
                                                {0x80000003, 3}, {0x80080006, 3}, {0x00000002, 3}};
  for (const auto& [mask, level] : cases) {
    MemoryRig rig;
    rig.WithBoard(86);
    Options o;
    o.message_mask = mask;
    rig.Run(o);
    EXPECT_EQ(rig.Field(4, 64, 1), level) << std::hex << mask;
  }
}

TEST(ReferenceClock, IsHeldBetweenTheLimitsAndRoundedUpToWholeMegahertz) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 100000000},      {9999, 100000000},   {10000, 100000000}, {10001, 101000000},
      {13333, 134000000},  {13300, 133000000},  {34000, 340000000}, {34001, 340000000},
      {40000, 340000000},
  };
  for (const auto& [option, clock] : cases) {
    MemoryRig rig;
    rig.WithBoard(86);
    rig.Run(Options().Set(73, option, 4));
    EXPECT_EQ(rig.Field(4, 96), clock) << "option " << option;
  }
}

}  // namespace
