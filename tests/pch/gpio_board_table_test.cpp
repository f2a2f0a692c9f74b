// The board GPIO table on both series, the GPE group assignment, and the
// main sequence's board-level step.
#include <cstring>
#include <map>
#include <sstream>

#include "board/PlatformInfo.h"
#include "pch/BoardGpioTable.h"
#include "pch/gpio_support.h"
#include "platform/PiHob.h"
#include "sim/machine/devices/Pmc.h"

namespace {

using namespace gpio_support;

// ---------------------------------------------------------------- the table as described

constexpr int kKeep = -1;
// What is expected of a single bit in a group-wide register. It serves for host ownership and for
// the GPE enable alike.
enum Own { OwnKeep, OwnClear, OwnSet };

// A pad's settings in register terms; kKeep leaves the register bits alone.
struct Settings {
  // These initial values are the board default that Default() returns. Output value, trigger and
  // tolerance are kept, so whatever the registers held there must survive. No field value is
  // negative, which leaves -1 free to mean "keep".
  int mode = 0, dir = 0b01, inv = 0, out = kKeep, route = 0, trig = kKeep, reset = 0b10, term = 0, tol = kKeep;
  Own own = OwnSet, gpe = OwnClear;
  // Each setter assigns, then yields the object through the comma operator, so that a table row
  // can chain its differences from the default.
  Settings& Mode(int v) { return mode = v, *this; }
  Settings& Dir(int v) { return dir = v, *this; }
  Settings& Inv(int v) { return inv = v, *this; }
  Settings& Out(int v) { return out = v, *this; }
  Settings& Route(int v) {
    route = v;
    // kKeep has to be tested first: as -1 it has all bits set and would otherwise pass for an SCI
    // route. A later call to Route replaces the GPE expectation along with the route.
    gpe = v == kKeep ? OwnKeep : (v & 0b0100) != 0 ? OwnSet : OwnClear;  // SCI route drives the GPE enable
    return *this;
  }
  Settings& Trig(int v) { return trig = v, *this; }
  Settings& Reset(int v) { return reset = v, *this; }
  Settings& Term(int v) { return term = v, *this; }
  Settings& Ownership(Own v) { return own = v, *this; }
};

// The board default: GPIO mode, ownership set, RX only, no inversion, routes
// and GPE enable off, reset configuration 10b, no termination.
Settings Default() { return Settings{}; }

// One row covers all pads that share the same settings. The pads are decimal "group/pad" pairs
// separated by spaces, and ExpectedSettings splits them.
struct Row {
  uint32_t config0;
  const char* pads;  // group/pad, group index of the H table
  Settings settings;
};

// A row replaces a pad's default entry as a whole, so each one starts from Default() and names
// just what differs. A pad missing here is expected to end with the default.
const std::vector<Row>& Exceptions() {
  static const std::vector<Row> rows = {
      {0x026002C3, "2/0 2/1 2/3 2/4 2/6 2/7 4/9 4/10 4/11 5/15 5/16 5/17 5/18",
       Default().Mode(1).Ownership(OwnKeep).Route(kKeep).Reset(0b01)},
      {0x02A002C3, "7/4 8/0 8/1 8/2 8/4 8/5 8/7 8/9", Default().Mode(1).Ownership(OwnKeep).Route(kKeep)},
      {0x02202143, "9/1 9/4 9/5 9/6 9/7 9/8 9/10 9/11",
       Default().Mode(1).Dir(0b10).Inv(kKeep).Reset(0b00).Ownership(OwnKeep)},
      {0x02602143, "0/13 1/12 1/13", Default().Mode(1).Dir(0b10).Inv(kKeep).Reset(0b01).Ownership(OwnKeep)},
      {0x12A002C3, "8/6 8/8 8/10", Default().Mode(1).Term(0b0100).Ownership(OwnKeep).Route(kKeep)},
      {0x02A022C3, "0/11", Default().Mode(1).Ownership(OwnKeep)},
      {0x026002C7, "0/12", Default().Mode(3).Reset(0b01).Ownership(OwnKeep).Route(kKeep)},
      {0x326002C3, "0/15", Default().Mode(1).Reset(0b01).Term(0b1100).Ownership(OwnKeep).Route(kKeep)},
      {0x12A02143, "1/14", Default().Mode(1).Dir(0b10).Inv(kKeep).Term(0b0100).Ownership(OwnKeep)},
      {0x02A022C1, "2/22", Default().Ownership(OwnKeep)},
      {0x026122D1, "2/23", Default().Ownership(OwnClear).Route(0b0100).Reset(0b01)},
      {0x02A02143, "4/8", Default().Mode(1).Dir(0b10).Inv(kKeep).Ownership(OwnKeep)},
      // Native function 1 is requested, and the pad is in the reset-configuration override list.
      {0x02A002F3, "5/6", Default().Mode(1).Route(kKeep).Reset(0b00)},
      {0x02A00941, "6/22", Default().Dir(0b10).Out(0).Inv(kKeep).Route(kKeep).Ownership(OwnKeep)},
      {0x02AD22D1, "6/23", Default().Ownership(OwnClear).Route(0b0100).Trig(0b01)},
      {0x02A002C1, "7/6", Default().Ownership(OwnKeep).Route(kKeep)},
      {0x02602971, "7/23", Default().Dir(0b10).Out(0).Inv(kKeep).Reset(0b01)},
      {0x3E252143, "9/2",
       Default().Mode(1).Dir(0b10).Inv(kKeep).Ownership(OwnKeep).Route(0b0100).Trig(0b00).Reset(0b00).Term(0b1111)},
      {0x322002C3, "9/3", Default().Mode(1).Reset(0b00).Term(0b1100).Ownership(OwnKeep).Route(kKeep)},
  };
  return rows;
}

// Pads listed per group, in table order.
std::vector<std::vector<uint32_t>> ListedPads() {
  // The result is indexed by group, and the write order expected by the test is built from it, so
  // the pads must stay in ascending order.
  std::vector<std::vector<uint32_t>> pads(10);
  // Group 0 is the one group listed in part: pads 0 to 10 and 14 are left out, and they are the
  // pads that must stay untouched.
  for (uint32_t n : {11u, 12u, 13u}) pads[0].push_back(n);
  for (uint32_t n = 15; n <= 23; ++n) pads[0].push_back(n);
  // Entry 0 is a placeholder, since group 0 is filled above. With its 12 pads the total is 12 + 24
  // * 6 + 13 + 11 + 12 = 192.
  const uint32_t counts[] = {0, 24, 24, 24, 13, 24, 24, 24, 11, 12};
  for (uint32_t g = 1; g < 10; ++g) {
    for (uint32_t n = 0; n < counts[g]; ++n) pads[g].push_back(n);
  }
  return pads;
}

// Where a group's registers lie: the port ID of its community, and offsets within that community
// for the ownership register, the GPE enable register and the first pad's configuration.
struct HGroup {
  uint8_t pid;
  uint16_t host_sw_own, gpe_en, cfg_base;
};
// A pad takes 8 bytes, so neighbouring groups of one community follow each other without a gap:
// 0x400 + 24 * 8 = 0x4C0, and for the 13 pads of group 4, 0x580 + 13 * 8 = 0x5E8.
constexpr HGroup kH[] = {{0xAF, 0xD0, 0x160, 0x400}, {0xAF, 0xD4, 0x164, 0x4C0}, {0xAE, 0xD0, 0x160, 0x400},
                         {0xAE, 0xD4, 0x164, 0x4C0}, {0xAE, 0xD8, 0x168, 0x580}, {0xAE, 0xDC, 0x16C, 0x5E8},
                         {0xAE, 0xE0, 0x170, 0x6A8}, {0xAE, 0xE4, 0x174, 0x768}, {0xAC, 0xD0, 0x160, 0x400},
                         {0xAD, 0xD0, 0x160, 0x400}};

std::map<std::pair<uint32_t, uint32_t>, Settings> ExpectedSettings() {
  std::map<std::pair<uint32_t, uint32_t>, Settings> out;
  const auto listed = ListedPads();
  for (uint32_t g = 0; g < 10; ++g) {
    for (uint32_t n : listed[g]) out[{g, n}] = Default();
  }
  size_t exceptions = 0;
  for (const Row& row : Exceptions()) {
    std::istringstream in(row.pads);
    std::string pad;
    while (in >> pad) {
      const uint32_t g = std::stoul(pad.substr(0, pad.find('/')));
      const uint32_t n = std::stoul(pad.substr(pad.find('/') + 1));
      // Checked before the assignment, which would otherwise quietly add a pad that the table does
      // not list.
      EXPECT_TRUE(out.count({g, n})) << pad;
      out[{g, n}] = row.settings;
      ++exceptions;
    }
  }
  // The two totals guard the expectations themselves: a pad dropped from or added to the lists
  // above would otherwise weaken the test without a sign. 192 pads less 49 exceptions leaves 143
  // with the default.
  EXPECT_EQ(out.size(), 192u);
  EXPECT_EQ(exceptions, 49u);
  return out;
}

// Puts `value` into `width` bits from bit `low` up and leaves the others alone.
// Replace(0xFFFFFFFF, 0b10, 30, 2) clears the mask 0xC0000000 and sets bit 31, giving 0xBFFFFFFF.
// The width must stay below 32, or the shift that forms the mask is undefined.
uint32_t Replace(uint32_t reg, int value, unsigned low, unsigned width) {
  if (value == kKeep) return reg;
  const uint32_t mask = ((1u << width) - 1) << low;
  return (reg & ~mask) | ((uint32_t(value) << low) & mask);
}

// The fields do not overlap, so the order of the steps is free, and bits outside them keep their
// initial value. From 0 the default gives 0b01 << 8 and 0b10 << 30, that is 0x80000100.
uint32_t ExpectedDw0(uint32_t initial, const Settings& s) {
  uint32_t r = Replace(initial, s.mode, 10, 3);
  r = Replace(r, s.dir, 8, 2);
  r = Replace(r, s.inv, 23, 1);
  r = Replace(r, s.out, 0, 1);
  r = Replace(r, s.route, 17, 4);
  r = Replace(r, s.trig, 25, 2);
  return Replace(r, s.reset, 30, 2);
}

// Tolerance is kKeep in all rows, so bit 25 must come through unchanged.
uint32_t ExpectedDw1(uint32_t initial, const Settings& s) { return Replace(Replace(initial, s.term, 10, 4), s.tol, 25, 1); }

bool ExpectedBit(bool initial, Own own) { return own == OwnKeep ? initial : own == OwnSet; }

// ---------------------------------------------------------------- H: the whole table

struct Initial {
  const char* name;
  // The xor gives each pad its own starting value, so settings written to the wrong pad, or
  // computed from another pad's register, do not go unnoticed.
  uint32_t dw0, dw1, group;  // pad registers get the pattern xor (group << 8 | pad)
};

class BoardTableOnH : public ::testing::TestWithParam<Initial> {};

// Starting from zeros shows which bits get set and starting from ones which get cleared; the mixed
// pattern tells kept bits from both.
TEST_P(BoardTableOnH, EveryListedPadEndsAsDescribedAndNoOtherIsTouched) {
  const Initial& init = GetParam();
  auto p = GpioPlatform(kLpcH);
  auto& window = Window(*p);
  for (uint32_t g = 0; g < 10; ++g) {
    // All 32 slots are filled although groups have at most 24 pads. The surplus runs into the next
    // group of the same community: group 0, pad 24 lands on 0x4C0, which is group 1, pad 0. Groups
    // must therefore be filled in ascending order, so that each one overwrites the spill with its
    // own pattern.
    for (uint32_t n = 0; n < 32; ++n) {
      window.Set(kH[g].pid, uint16_t(kH[g].cfg_base + 8 * n), 4, init.dw0 ^ (g << 8 | n));
      window.Set(kH[g].pid, uint16_t(kH[g].cfg_base + 8 * n + 4), 4, init.dw1 ^ (g << 8 | n));
    }
  }
  for (uint32_t g = 0; g < 10; ++g) {
    window.Set(kH[g].pid, kH[g].host_sw_own, 4, init.group & 0xFFFFFF);
    // The GPE enables start as the complement of the ownership bits, so a mix-up of the two
    // registers shows.
    window.Set(kH[g].pid, kH[g].gpe_en, 4, ~init.group & 0xFFFFFF);
  }
  const auto expected = ExpectedSettings();
  // Cleared here so that the counts and the order below cover the table's programming alone.
  p->machine.Trace().Clear();

  EXPECT_EQ(ProgramBoardGpioTable(), EFI_SUCCESS);

  const auto listed = ListedPads();
  for (uint32_t g = 0; g < 10; ++g) {
    const uint32_t own = window.Get(kH[g].pid, kH[g].host_sw_own);
    const uint32_t gpe = window.Get(kH[g].pid, kH[g].gpe_en);
    // The pads the group really has, not the listed ones, so that the walk also reaches the
    // unlisted pads of group 0.
    const uint32_t pad_count = g == 4 ? 13 : g == 8 ? 11 : g == 9 ? 12 : 24;
    for (uint32_t n = 0; n < pad_count; ++n) {
      const uint32_t dw0_before = init.dw0 ^ (g << 8 | n), dw1_before = init.dw1 ^ (g << 8 | n);
      const bool own_before = (init.group >> n) & 1, gpe_before = (~init.group >> n) & 1;
      const uint64_t dw0 = Sb(kH[g].pid, kH[g].cfg_base + 8 * n);
      auto it = expected.find({g, n});
      SCOPED_TRACE(std::to_string(g) + "/" + std::to_string(n));
      // An unlisted pad must not be written at all, not even with its old value. Its ownership and
      // GPE bits share a register with listed pads, so that register is written and just the bits
      // can be compared.
      if (it == expected.end()) {
        EXPECT_EQ(window.Get(kH[g].pid, uint16_t(kH[g].cfg_base + 8 * n)), dw0_before);
        EXPECT_EQ(WritesTo(p->machine, dw0) + WritesTo(p->machine, dw0 + 4), 0u);
        EXPECT_EQ(((own >> n) & 1) != 0, own_before);
        EXPECT_EQ(((gpe >> n) & 1) != 0, gpe_before);
        continue;
      }
      const Settings& s = it->second;
      EXPECT_EQ(window.Get(kH[g].pid, uint16_t(kH[g].cfg_base + 8 * n)), ExpectedDw0(dw0_before, s));
      EXPECT_EQ(window.Get(kH[g].pid, uint16_t(kH[g].cfg_base + 8 * n + 4)), ExpectedDw1(dw1_before, s));
      // A single write per register means that all fields change together and the pad never passes
      // through a half-programmed state.
      EXPECT_EQ(WritesTo(p->machine, dw0), 1u);
      EXPECT_EQ(WritesTo(p->machine, dw0 + 4), 1u);
      EXPECT_EQ(((own >> n) & 1) != 0, ExpectedBit(own_before, s.own));
      EXPECT_EQ(((gpe >> n) & 1) != 0, ExpectedBit(gpe_before, s.gpe));
    }
    // The bits of all the group's pads have to be gathered first and written at once.
    EXPECT_EQ(WritesTo(p->machine, Sb(kH[g].pid, kH[g].host_sw_own)), 1u) << g;
    EXPECT_EQ(WritesTo(p->machine, Sb(kH[g].pid, kH[g].gpe_en)), 1u) << g;
  }
  // Pads first, in table order, then the twenty group-wide writes; no locks.
  std::vector<uint64_t> order;
  for (uint32_t g = 0; g < 10; ++g) {
    for (uint32_t n : listed[g]) {
      order.push_back(Sb(kH[g].pid, kH[g].cfg_base + 8 * n));
      order.push_back(Sb(kH[g].pid, kH[g].cfg_base + 8 * n + 4));
    }
  }
  for (uint32_t g = 0; g < 10; ++g) {
    order.push_back(Sb(kH[g].pid, kH[g].host_sw_own));
    order.push_back(Sb(kH[g].pid, kH[g].gpe_en));
  }
  std::vector<uint64_t> written;
  for (const auto& a : GpioWrites(p->machine)) written.push_back(a.address);
  // Comparing the full list also rules out GPIO writes to registers that the checks above do not
  // look at.
  EXPECT_EQ(written, order);
  EXPECT_TRUE(Bridge(*p).Messages().Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Registers, BoardTableOnH,
                         ::testing::Values(Initial{"zeros", 0, 0, 0}, Initial{"ones", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                                           Initial{"pattern", 0xA5A55A5A, 0x5AA5A55A, 0x00A55AC3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardTableOnH, TheThreeSciRoutedPadsAreTheOnlyGpeEnables) {
  auto p = GpioPlatform(kLpcH);
  ASSERT_EQ(ProgramBoardGpioTable(), EFI_SUCCESS);
  auto& gpio = Gpio(*p);
  std::vector<uint32_t> enabled;
  for (const auto& g : gpio.Groups()) {
    for (uint32_t n = 0; n < g.pads; ++n) {
      // A pad number holds the group in its upper half and the pad in its lower: 0x01020017 is
      // group 2, pad 0x17 = 23.
      if (gpio.GpeEnabled(g.group_id << 16 | n)) enabled.push_back(g.group_id << 16 | n);
    }
  }
  EXPECT_EQ(enabled, (std::vector<uint32_t>{0x01020017, 0x01060017, 0x01090002}));
  EXPECT_FALSE(gpio.HostSwOwned(0x01020017)) << "2/23 is cleared while its neighbours are set";
  EXPECT_TRUE(gpio.HostSwOwned(0x01020015)) << "2/21, a default entry";
}

TEST(BoardTableOnH, PadFiveSixKeepsItsResetConfigurationWhenAnotherAgentOwnsIt) {
  for (const uint8_t owner : {0, 1}) {
    sim::MachineConfig config;
    // Owner 0 is expressed by leaving the configuration as it is, so the first round runs on the
    // default ownership.
    if (owner != 0) config.gpio.pad_owners = {{0x01050006, owner}};
    auto p = GpioPlatform(kLpcH, config);
    // The override makes the result depend on the owner, so both outcomes are checked.
    ASSERT_EQ(ProgramBoardGpioTable(), EFI_SUCCESS);
    // Native function 1, RX only, no inversion; reset configuration 00b by the override, else 10b.
    EXPECT_EQ(Gpio(*p).Dw0(0x01050006), (owner == 0 ? 0x00000000u : 0x80000000u) | 0x0500) << int(owner);
  }
}

// ---------------------------------------------------------------- LP

TEST(BoardTableOnLp, StopsAtTheFirstEntryAndTheStatusClearingCoversTheLpGroups) {
  sim::MachineConfig config;
  // Pending events give the status registers something to clear; otherwise the zero check at the
  // end would prove little.
  config.gpio.events_pending = true;
  auto p = GpioPlatform(kLpcLp, config);
  EXPECT_EQ(ProgramBoardGpioTable(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(GpioWrites(p->machine).empty());
  EXPECT_TRUE(Bridge(*p).Messages().Messages().empty()) << "the pad-12 lock comes after the pads, never reached";
  EXPECT_EQ(ClearGpioEventStatus(), EFI_SUCCESS);
  // The trace was not cleared in between, but the table wrote nothing, so all 26 writes belong to
  // the clearing: four for each of groups 0 to 4, two for each of groups 5 to 7.
  EXPECT_EQ(GpioWrites(p->machine).size(), 5u * 4 + 3u * 2) << "groups 5-7 have no SMI or NMI status";
  for (const auto& g : Gpio(*p).Groups()) EXPECT_EQ(Window(*p).Get(g.pid, g.gpe_sts), 0u);
}

// ---------------------------------------------------------------- GPE group assignment

void PlacePwrm(sim::host::HostPlatform& p) {
  // Sets up what AssignGpeGroups needs to find before it can reach the PMC register: a base
  // address in PMC 0x48, and bit 8 in 0x44, added without disturbing the other bits. The address
  // checked later, 0xFE000120, is this base plus 0x120.
  auto& pmc = *p.machine.FindAs<sim::Pmc>("pmc");
  pmc.Config().Set(0x48, 4, 0xFE000000);
  pmc.Config().Set(0x44, 4, pmc.Config().Get(0x44, 4) | 0x100);
}

// Listed in the order in which the communities must be written; the test below relies on it.
constexpr uint8_t kCommunities[] = {0xAF, 0xAE, 0xAD, 0xAC};

TEST(AssignGpeGroups, PutsGroups6_3_4IntoThePmcAndEveryCommunity) {
  auto p = GpioPlatform(kLpcH);
  PlacePwrm(*p);
  auto& pwrm = p->machine.FindAs<sim::PwrmWindow>("pwrm")->Registers();
  pwrm.Set(0x120, 4, 0xABCDE123);
  for (uint8_t pid : kCommunities) Window(*p).Set(pid, 0x10, 4, 0x12345678);
  EXPECT_EQ(AssignGpeGroups(), EFI_SUCCESS);
  // The low three digits take the groups, lowest first: 6, 3, 4. The upper 20 bits must survive.
  EXPECT_EQ(pwrm.Get(0x120, 4), 0xABCDE436u);
  EXPECT_EQ(WrittenValues(p->machine, Space::Mmio, 0xFE000120), (std::vector<uint64_t>{0xABCDE436}));
  // Starts at the PMC write and moves on with each community, so every write must come after the
  // one before it.
  long at = IndexOf(p->machine, Space::Mmio, Op::Write, 0xFE000120);
  for (uint8_t pid : kCommunities) {
    // Here the same three digits sit in bits 8 to 19: 0x456 becomes 0x436, and the bits on either
    // side stay.
    EXPECT_EQ(Window(*p).Get(pid, 0x10), 0x12343678u) << std::hex << int(pid);
    const long write = IndexOf(p->machine, Space::Mmio, Op::Write, Sb(pid, 0x10));
    EXPECT_GT(write, at) << "in the order 0xAF, 0xAE, 0xAD, 0xAC";
    at = write;
  }
}

struct AssignFailure {
  const char* name;
  uint16_t lpc;
  bool pmc_present;
  bool pwrm_placed;
  EFI_STATUS status;
};

class AssignGpeGroupsFails : public ::testing::TestWithParam<AssignFailure> {};

// A failure must come before the first write, so that the PMC and the communities are never left
// with different assignments.
TEST_P(AssignGpeGroupsFails, WritesNothing) {
  sim::MachineConfig config;
  config.pmc_present = GetParam().pmc_present;
  auto p = GpioPlatform(GetParam().lpc, config);
  if (GetParam().pwrm_placed) PlacePwrm(*p);
  EXPECT_EQ(AssignGpeGroups(), GetParam().status);
  for (const auto& a : p->machine.Trace().Entries()) {
    EXPECT_FALSE(a.space == Space::Mmio && a.op == Op::Write) << std::hex << a.address;
    // This covers reads too: the PMC's assignment register must not even be looked at.
    EXPECT_NE(a.address, 0xFE000120u);
    EXPECT_FALSE(a.unmodelled) << std::hex << a.address;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignGpeGroupsFails,
    ::testing::Values(AssignFailure{"lp_lacks_the_groups", kLpcLp, true, true, EFI_INVALID_PARAMETER},
                      AssignFailure{"pmc_absent", kLpcH, false, true, EFI_UNSUPPORTED},
                      // PMC 0x48 still 0: the early stage was locked out.
                      AssignFailure{"pwrm_never_placed", kLpcH, true, false, EFI_UNSUPPORTED}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the main sequence's board-level step

struct BoardIdCase {
  const char* name;
  uint16_t board_id;
  bool assigns;
};

class BoardLevelStep : public ::testing::TestWithParam<BoardIdCase> {};

// Board IDs 0x41 to 0x46 are the letters A to F. The cases take both ends of that range and the
// values just outside, 0x40 and 0x47.
TEST_P(BoardLevelStep, AssignsGpeGroupsOnlyForBoardsAToF) {
  auto p = GpioPlatform(kLpcH);
  PlacePwrm(*p);
  // An earlier record: the board-level step takes the first PlatformInfo HOB.
  PlatformInfo info{};
  info.BoardId = GetParam().board_id;
  // The body of a GUID extension HOB is the GUID followed directly by its data. It must be added
  // before the boot to come ahead of any record made during it.
  std::vector<uint8_t> body(sizeof(EFI_GUID) + sizeof(info));
  std::memcpy(body.data(), &PlatformInfoHobGuid, sizeof(EFI_GUID));
  std::memcpy(body.data() + sizeof(EFI_GUID), &info, sizeof(info));
  ASSERT_NE(p->foundation.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, body.data(), uint16_t(body.size())), 0u);

  sim::BootPlan plan;
  plan.permanent_memory = false;
  const auto outcome = p->Boot(plan);
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;

  // The table and the status clearing run for every board.
  const long table = IndexOf(p->machine, Space::Mmio, Op::Write, Sb(0xAF, 0x400 + 8 * 11));
  // A write to this status register marks the clearing step, as the write to group 0, pad 11, the
  // first listed pad, marks the table.
  const long clear = IndexOf(p->machine, Space::Mmio, Op::Write, Sb(0xAD, 0x140));
  // Makes sure the table was written at all; the comparison after it then also fails if the
  // clearing is missing.
  ASSERT_GE(table, 0);
  EXPECT_GT(clear, table);
  const size_t expected = GetParam().assigns ? 1 : 0;
  // One write or none: a board outside the range must leave the PMC and all four communities
  // alone.
  EXPECT_EQ(WritesTo(p->machine, 0xFE000120), expected);
  for (uint8_t pid : kCommunities) EXPECT_EQ(WritesTo(p->machine, Sb(pid, 0x10)), expected) << std::hex << int(pid);
  if (GetParam().assigns) {
    // The groups are assigned last, once stale events have been cleared.
    EXPECT_GT(IndexOf(p->machine, Space::Mmio, Op::Write, 0xFE000120), clear);
    EXPECT_EQ(Window(*p).Get(0xAE, 0x10) & 0xFFF00, 0x43600u);
  }
}

INSTANTIATE_TEST_SUITE_P(BoardIds, BoardLevelStep,
                         ::testing::Values(BoardIdCase{"x40", 0x40, false}, BoardIdCase{"A", 0x41, true},
                                           BoardIdCase{"B", 0x42, true}, BoardIdCase{"F", 0x46, true},
                                           BoardIdCase{"x47", 0x47, false}, BoardIdCase{"T", 0x54, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
