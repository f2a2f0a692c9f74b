// The GPIO engine over tables of either series: validation, override lists,
// the group-wide registers, locks, status clearing and ownership.
#include "pch/gpio_support.h"

namespace {

using namespace gpio_support;

// ---------------------------------------------------------------- validation

struct ValidationCase {
  const char* name;
  uint16_t lpc;
  // In a pad value bits 31:24 give the series (1 for H, 2 for LP), bits 23:16 the group index and
  // the low half the pad number.
  std::vector<GpioPadConfig> entries;
  EFI_STATUS status;
  size_t pads_written;     // entries whose Dw0 and Dw1 were written
  bool group_wide_written; // HostSwOwn and GpeEn of every group
};

class TableValidation : public ::testing::TestWithParam<ValidationCase> {};

// Compares the total number of GPIO register writes with the expected count, so a stray write
// anywhere fails the case, not just one to a register the test names.
TEST_P(TableValidation, StopsAtTheFirstInvalidEntryBeforeAnyGroupWideWrite) {
  const ValidationCase& c = GetParam();
  auto p = GpioPlatform(c.lpc);
  EXPECT_EQ(ProgramGpioTable(c.entries.data(), uint32_t(c.entries.size())), c.status);
  const auto writes = GpioWrites(p->machine);
  // Two registers for each of the 8 LP or 10 H groups, or none when the table was rejected.
  const size_t group_wide = c.group_wide_written ? (c.lpc == kLpcLp ? 2 * 8 : 2 * 10) : 0;
  // valid_h gives 2 * 2 + 20 = 24 writes, and pad_24_of_24 gives 2 * 1 + 0 = 2. The lock that an
  // LP table adds does not show up here, since it travels through the bridge as a message.
  EXPECT_EQ(writes.size(), 2 * c.pads_written + group_wide);
  // Host-software ownership of H group 0 (0xAF:0xD0) or LP group 0 (also 0xAF:0xD0).
  EXPECT_EQ(WritesTo(p->machine, Sb(0xAF, 0xD0)), c.group_wide_written ? 1u : 0u);
}

// An H pad, which makes it the invalid entry when a case uses it on LP.
const GpioPadConfig kDefault = {0x01000000, 0x02A022F1, 0};

// Two outcomes for a bad group index must be kept apart. On H, indices 0x0A and 0xFF are passed
// over and the entries after them are still programmed, whereas index 8 on LP fails the table. Pad
// numbers are checked against the size of their own group: 24 pads allow up to 0x17, H group 4
// allows up to 0x0C and LP group 6 up to 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableValidation,
    ::testing::Values(
        ValidationCase{"valid_h", kLpcH, {{0x01000000, 0x3, 0}, {0x01090000, 0x3, 0}}, EFI_SUCCESS, 2, true},
        ValidationCase{"group_index_0a_skipped", kLpcH, {{0x010A0000, 0x3, 0}, {0x01000001, 0x3, 0}}, EFI_SUCCESS, 1,
                       true},
        ValidationCase{"group_index_ff_skipped", kLpcH, {{0x01FF0003, 0x3, 0}}, EFI_SUCCESS, 0, true},
        ValidationCase{"pad_24_of_24_rejected_after_pad_23", kLpcH,
                       {{0x01000017, 0x3, 0}, {0x01000018, 0x3, 0}, {0x01000001, 0x3, 0}}, EFI_INVALID_PARAMETER,
                       1, false},
        ValidationCase{"pad_12_of_h_group_4_accepted", kLpcH, {{0x0104000C, 0x3, 0}}, EFI_SUCCESS, 1, true},
        ValidationCase{"pad_13_of_h_group_4_rejected", kLpcH, {{0x0104000D, 0x3, 0}}, EFI_INVALID_PARAMETER, 0,
                       false},
        ValidationCase{"h_group_on_lp_stops_before_any_pad", kLpcLp, {kDefault, {0x02000000, 0x3, 0}},
                       EFI_INVALID_PARAMETER, 0, false},
        ValidationCase{"lp_group_8_does_not_exist", kLpcLp, {{0x02000001, 0x3, 0}, {0x02080000, 0x3, 0}},
                       EFI_INVALID_PARAMETER, 1, false},
        ValidationCase{"lp_group_id_on_h", kLpcH, {{0x02010000, 0x3, 0}}, EFI_INVALID_PARAMETER, 0, false},
        ValidationCase{"lp_group_6_has_8_pads", kLpcLp, {{0x02070000, 0x3, 0}, {0x0206000B, 0x3, 0}}, EFI_INVALID_PARAMETER, 1,
                       false},
        ValidationCase{"lp_group_6_pad_7", kLpcLp, {{0x02060007, 0x3, 0}}, EFI_SUCCESS, 1, true},
        ValidationCase{"unlisted_pch_writes_nothing", kLpcUnlisted, {kDefault}, EFI_INVALID_PARAMETER, 0, false},
        ValidationCase{"empty_table_still_writes_group_registers", kLpcH, {}, EFI_SUCCESS, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed call is not rolled back, so a caller that gets an error must expect the pads ahead of
// the bad entry to have changed already.
TEST(TableValidation, EntriesBeforeTheInvalidOneStayProgrammed) {
  auto p = GpioPlatform();
  const GpioPadConfig table[] = {{0x01020003, 0x02A022F1, 0}, {0x01020018, 0x02A022F1, 0}};
  EXPECT_EQ(ProgramGpioTable(table, 2), EFI_INVALID_PARAMETER);
  // The same Dw0 value that the configuration word 0x02A022F1 gives over a zeroed register.
  EXPECT_EQ(Gpio(*p).Dw0(0x01020003), 0x80000100u);
  EXPECT_FALSE(Gpio(*p).HostSwOwned(0x01020003)) << "ownership is a group-wide write, never reached";
}

// ---------------------------------------------------------------- overrides

enum class List { PadMode, ResetConfig };

// One pad of a run, or the pad right behind it, together with the override its list applies when
// the host owns the pad.
struct OverrideCase {
  // Held as a string because the names are formatted in a local buffer that is gone by the time
  // the tests run.
  std::string name;
  uint16_t lpc;
  GpioPad pad;
  List list;
  bool host_owned;
  bool in_run;  // false: the first pad after a run
};

// Requested: native function 1 (pad-mode field 3) with reset configuration 11b.
constexpr uint32_t kRequest = 0x00E00003;

class OverrideLists : public ::testing::TestWithParam<OverrideCase> {};

// Works out the expected Dw0 from the request and replaces one field only if the pad is both
// host-owned and inside the run. A pad with another owner must get exactly what the table asked
// for.
TEST_P(OverrideLists, HostOwnedPadsOfTheListGetTheOverride) {
  const OverrideCase& c = GetParam();
  sim::MachineConfig config;
  // Pads belong to the host (owner 0) unless the configuration names another owner.
  if (!c.host_owned) config.gpio.pad_owners = {{c.pad, 1}};
  auto p = GpioPlatform(c.lpc, config);
  const GpioPadConfig entry{c.pad, kRequest, 0};
  ASSERT_EQ(ProgramGpioTable(&entry, 1), EFI_SUCCESS);
  // What kRequest asks for: field 3 is mode 1 plus its change bit, and 0x00E00000 is reset value
  // 11b plus its change bit.
  uint32_t mode = 1, reset = 3;
  const bool overridden = c.host_owned && c.in_run;
  if (overridden && c.list == List::PadMode) mode = 0;
  if (overridden && c.list == List::ResetConfig) reset = 0;
  // Without an override this is 0xC0000400. The pad-mode list turns it into 0xC0000000, the reset
  // list into 0x00000400.
  EXPECT_EQ(Gpio(*p).Dw0(c.pad), reset << 30 | mode << 10);
}

// Expands five runs of consecutive pads into 59 cases: 27 pads, each once host-owned and once not,
// plus one pad behind each run. A change to a list in the engine needs the matching change to a
// run here.
std::vector<OverrideCase> OverrideCases() {
  struct Run {
    const char* series;
    uint16_t lpc;
    GpioPad first;
    uint32_t count;
    List list;
  };
  // The H pad-mode run starts at pad 15 of group 1 and covers 8 pads, so it ends at pad 22 and
  // leaves pad 23 as the one after it.
  const Run runs[] = {
      {"h", kLpcH, 0x0101000F, 8, List::PadMode},      {"lp", kLpcLp, 0x0201000F, 8, List::PadMode},
      {"h", kLpcH, 0x01040004, 3, List::ResetConfig},  {"h", kLpcH, 0x01050005, 5, List::ResetConfig},
      {"lp", kLpcLp, 0x02040004, 3, List::ResetConfig},
  };
  std::vector<OverrideCase> cases;
  for (const Run& r : runs) {
    for (uint32_t i = 0; i < r.count; ++i) {
      for (bool host : {true, false}) {
        char name[64];
        // Parameter names must be unique within a suite; series, pad, list and owner together make
        // them so, as in h_0101000F_mode_host.
        std::snprintf(name, sizeof name, "%s_%08X_%s_%s", r.series, r.first + i,
                      r.list == List::PadMode ? "mode" : "reset", host ? "host" : "other");
        // The pad number sits in the low bits, so adding i to the first pad steps through the run
        // without touching the group ID.
        cases.push_back({name, r.lpc, r.first + i, r.list, host, true});
      }
    }
    // Just past the run: left as the table gives it.
    char name[64];
    std::snprintf(name, sizeof name, "%s_%08X_%s_after_the_run", r.series, r.first + r.count,
                  r.list == List::PadMode ? "mode" : "reset");
    // Host-owned on purpose, so that its place outside the run is the only reason for no override.
    cases.push_back({name, r.lpc, r.first + r.count, r.list, true, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pairs, OverrideLists, ::testing::ValuesIn(OverrideCases()),
                         [](const auto& info) { return info.param.name; });

// Shows two limits of the overrides: a listed pad that asks for mode 2 keeps both its mode and its
// reset value, and the pad just before a run is untouched even when it asks for mode 1.
TEST(OverrideLists, ApplyOnlyToTheListedPadModeField) {
  auto p = GpioPlatform();
  // Pad mode 2 (field 5) for a pad of each list, and pad-mode field 3 next to the lists.
  const GpioPadConfig table[] = {
      {0x01010010, 0x00E00005, 0}, {0x01050006, 0x00E00005, 0}, {0x0101000E, kRequest, 0}, {0x01050004, kRequest, 0}};
  ASSERT_EQ(ProgramGpioTable(table, 4), EFI_SUCCESS);
  // Field 5 is the change bit plus mode 2, which is 2 << 10 = 0x800, and reset 11b adds
  // 0xC0000000.
  EXPECT_EQ(Gpio(*p).Dw0(0x01010010), 0xC0000800u);
  EXPECT_EQ(Gpio(*p).Dw0(0x01050006), 0xC0000800u);
  EXPECT_EQ(Gpio(*p).Dw0(0x0101000E), 0xC0000400u);
  EXPECT_EQ(Gpio(*p).Dw0(0x01050004), 0xC0000400u);
}

// ---------------------------------------------------------------- group-wide registers

TEST(GroupRegisters, AreWrittenOnceAfterAllPadsFromTheAccumulatedBits) {
  auto p = GpioPlatform();
  auto& window = Window(*p);
  // Nonzero presets show that bits of pads missing from the table survive the group-wide write.
  window.Set(0xAE, 0xD0, 4, 0x00F0000F);   // H group 2 host-software ownership
  window.Set(0xAE, 0x160, 4, 0x00FFFF00);  // H group 2 GPE enable
  const GpioPadConfig table[] = {
      {0x01020000, 0x00000020, 0},  // ownership set
      {0x01020001, 0x00000010, 0},  // ownership cleared
      {0x01020014, 0x00000030, 0},  // both: set wins
      {0x01020008, 0x00002000, 0},  // routes cleared: GPE cleared
      {0x01020002, 0x00012000, 0},  // SCI route: GPE set
  };
  ASSERT_EQ(ProgramGpioTable(table, 5), EFI_SUCCESS);
  // From 0x00F0000F, pad 1 clears bit 1, while bits 0 and 20 were already set and stay so, leaving
  // 0x00F0000D.
  EXPECT_EQ(WrittenValues(p->machine, Space::Mmio, Sb(0xAE, 0xD0)), (std::vector<uint64_t>{0x00F0000Du}));
  // From 0x00FFFF00, pad 8 clears bit 8 and pad 2 sets bit 2, giving 0x00FFFE04.
  EXPECT_EQ(WrittenValues(p->machine, Space::Mmio, Sb(0xAE, 0x160)), (std::vector<uint64_t>{0x00FFFE04u}));
  // The group-wide writes come after the last pad's Dw1.
  const long last_pad = IndexOf(p->machine, Space::Mmio, Op::Write, Sb(0xAE, 0x400 + 8 * 2 + 4));
  // Pad 2 is the last table entry, though not the highest pad number; the entries are worked
  // through in table order.
  EXPECT_GT(IndexOf(p->machine, Space::Mmio, Op::Write, Sb(0xAE, 0xD0)), last_pad);
  // Every group of the series gets its pair of writes, each once.
  const uint16_t own[] = {0xD0, 0xD4, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4, 0xD0, 0xD0};
  const uint8_t pid[] = {0xAF, 0xAF, 0xAE, 0xAE, 0xAE, 0xAE, 0xAE, 0xAE, 0xAC, 0xAD};
  // Both arrays run in H group order, and the ownership offsets start again at 0xD0 whenever the
  // port ID changes.
  for (int g = 0; g < 10; ++g) {
    EXPECT_EQ(WritesTo(p->machine, Sb(pid[g], own[g])), 1u) << g;
    // The GPE enable registers follow the same spacing from 0x160, so ownership at 0xE4 pairs with
    // 0x174.
    EXPECT_EQ(WritesTo(p->machine, Sb(pid[g], own[g] - 0xD0 + 0x160)), 1u) << g;
  }
}

// ---------------------------------------------------------------- locks

TEST(Locks, TableLockBitsArriveThroughTheMessageInterfaceOnly) {
  auto p = GpioPlatform();
  // The message carries the whole register, so the old bit must come back in the data or the write
  // would drop it.
  Window(*p).Set(0xAE, 0x98, 4, 0x00000100);  // H group 3: pad 8 already locked
  // In config1, bit 1 asks for the configuration lock and bit 2 for the TX lock. Pads 1 and 4 ask
  // for the first, pads 4 and 23 for the second, and pad 2 of group 7 for both.
  const GpioPadConfig table[] = {
      {0x01030001, 0, 0x2}, {0x01030004, 0, 0x6}, {0x01030017, 0, 0x4}, {0x01070002, 0, 0x7}};
  ASSERT_EQ(ProgramGpioTable(table, 4), EFI_SUCCESS);
  const auto& messages = Bridge(*p).Messages().Messages();
  struct Expected {
    uint8_t pid;
    uint16_t offset;
    uint32_t data;
  };
  // Per group in group order: configuration lock, then TX lock.
  const Expected expected[] = {
      {0xAE, 0x98, 0x00000112}, {0xAE, 0x9C, 0x00800010}, {0xAE, 0xB8, 0x4}, {0xAE, 0xBC, 0x4}};
  // Must stop the test on a mismatch, as the loop below indexes the messages without a check. Four
  // is also the proof that groups without lock requests send nothing.
  ASSERT_EQ(messages.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Configuration data for group 3 is 0x100 | 1 << 1 | 1 << 4 = 0x112, and TX data is 1 << 4 | 1
    // << 23 = 0x00800010.
    EXPECT_EQ(messages[i].pid, expected[i].pid) << i;
    EXPECT_EQ(messages[i].offset, expected[i].offset) << i;
    EXPECT_EQ(messages[i].data, expected[i].data) << i;
    EXPECT_EQ(messages[i].opcode, 0x13) << i;
    EXPECT_EQ(messages[i].byte_enables, 0xF) << i;
    EXPECT_TRUE(messages[i].completed) << i;
    EXPECT_EQ(WritesTo(p->machine, Sb(expected[i].pid, expected[i].offset)), 0u) << "no ordinary write";
  }
  EXPECT_TRUE(Gpio(*p).ConfigLocked(0x01030004));
  EXPECT_TRUE(Gpio(*p).TxLocked(0x01030017));
  // Pad 23 asked for the TX lock only, so the two kinds must not leak into each other.
  EXPECT_FALSE(Gpio(*p).ConfigLocked(0x01030017));
}

struct LpLockCase {
  const char* name;
  uint8_t pad12_owner;
  bool locked;
};

class LpPad12Lock : public ::testing::TestWithParam<LpLockCase> {};

// Pad 12 of LP group 0 is locked although no entry names it, provided the host owns it. The order
// is fixed as well: pads first, then this message, then the group-wide registers.
TEST_P(LpPad12Lock, IsLockedAfterTheTableWhenHostOwned) {
  sim::MachineConfig config;
  if (GetParam().pad12_owner != 0) config.gpio.pad_owners = {{0x0200000C, GetParam().pad12_owner}};
  auto p = GpioPlatform(kLpcLp, config);
  // A pad of another group without any lock bits, so the message can only come from the pad 12
  // rule.
  const GpioPadConfig entry{0x02030001, 0x3, 0};
  ASSERT_EQ(ProgramGpioTable(&entry, 1), EFI_SUCCESS);
  const auto& messages = Bridge(*p).Messages().Messages();
  ASSERT_EQ(messages.size(), GetParam().locked ? 1u : 0u);
  if (GetParam().locked) {
    EXPECT_EQ(messages[0].pid, 0xAF);
    EXPECT_EQ(messages[0].offset, 0xA0);
    EXPECT_EQ(messages[0].data, 1u << 12);
    // After the pads, before the group-wide registers.
    const long dw1 = IndexOf(p->machine, Space::Mmio, Op::Write, Sb(0xAE, 0x4C0 + 8 + 4));
    // The write to 0xD0 is the first step of loading a message and so marks where it begins.
    const long start = IndexOf(p->machine, Space::Pci, Op::Write, 0xE00F90D0);
    EXPECT_GT(start, dw1);
    EXPECT_LT(start, IndexOf(p->machine, Space::Mmio, Op::Write, Sb(0xAF, 0xD0)));
  }
  // Checks the lock register itself, which also shows that nothing locked the pad when it has
  // another owner.
  EXPECT_EQ(Gpio(*p).ConfigLocked(0x0200000C), GetParam().locked);
}

INSTANTIATE_TEST_SUITE_P(Owners, LpPad12Lock,
                         ::testing::Values(LpLockCase{"host", 0, true}, LpLockCase{"other", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the LP rule: the same kind of table on H must send no message at all.
TEST(Locks, HPadTwelveIsNotLocked) {
  auto p = GpioPlatform();
  const GpioPadConfig entry{0x01030001, 0x3, 0};
  ASSERT_EQ(ProgramGpioTable(&entry, 1), EFI_SUCCESS);
  EXPECT_TRUE(Bridge(*p).Messages().Messages().empty());
}

struct SetLockCase {
  const char* name;
  uint16_t lpc;
  bool single_pad;
  GpioLockKind kind;
  uint32_t target;  // pad, or group ID
  // Applies to the group form only; the single-pad form derives its bit from the pad number.
  uint32_t mask;
  EFI_STATUS status;
  // Offset and data are compared only on success, so the rejected cases leave them at 0.
  uint16_t offset;  // of the message, when sent
  uint32_t data;
};

class SetLock : public ::testing::TestWithParam<SetLockCase> {};

// Covers both overloads of SetGpioLock. Each must merge the new bits with those already in the
// register, and a rejected target must not start a message.
TEST_P(SetLock, ReadsTheLockRegisterAndWritesItBackWithTheNewBits) {
  const SetLockCase& c = GetParam();
  auto p = GpioPlatform(c.lpc);
  // Pads 0 and 1 of H group 2 have their configuration locked beforehand, and the next line does
  // the same for pad 23's TX state in H group 5.
  Window(*p).Set(0xAE, 0x90, 4, 0x00000003);
  Window(*p).Set(0xAE, 0xAC, 4, 0x00800000);
  const EFI_STATUS status =
      c.single_pad ? SetGpioLock(c.kind, GpioPad(c.target)) : SetGpioLock(c.kind, c.target, c.mask);
  EXPECT_EQ(status, c.status);
  const auto& messages = Bridge(*p).Messages().Messages();
  ASSERT_EQ(messages.size(), c.status == EFI_SUCCESS ? 1u : 0u);
  if (!messages.empty()) {
    EXPECT_EQ(messages[0].offset, c.offset);
    // For pad 7 the merge gives 0x03 | 1 << 7 = 0x83; for the group mask it gives 0x00800000 |
    // 0x30 = 0x00800030.
    EXPECT_EQ(messages[0].data, c.data);
  }
}

// Group index 0x0A is an error here, unlike in a table, where such an entry is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetLock,
    ::testing::Values(
        SetLockCase{"h_pad_2_7", kLpcH, true, GpioLockKind::Config, 0x01020007, 0, EFI_SUCCESS, 0x90, 0x83},
        SetLockCase{"h_group_5_tx", kLpcH, false, GpioLockKind::Tx, 0x0105, 0x00000030, EFI_SUCCESS, 0xAC,
                    0x00800030},
        SetLockCase{"h_pad_beyond_the_group", kLpcH, true, GpioLockKind::Config, 0x01040D, 0, EFI_INVALID_PARAMETER, 0, 0},
        SetLockCase{"h_pad_13_of_group_4", kLpcH, true, GpioLockKind::Config, 0x0104000D, 0,
                    EFI_INVALID_PARAMETER, 0, 0},
        SetLockCase{"h_group_index_10", kLpcH, false, GpioLockKind::Config, 0x010A, 1, EFI_INVALID_PARAMETER, 0, 0},
        SetLockCase{"lp_group_index_8", kLpcLp, false, GpioLockKind::Tx, 0x0208, 1, EFI_INVALID_PARAMETER, 0, 0},
        SetLockCase{"unlisted_pch", kLpcUnlisted, false, GpioLockKind::Config, 0x0100, 1, EFI_INVALID_PARAMETER, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- status clearing

struct ClearCase {
  const char* name;
  uint16_t lpc;
  // Status registers of each group as pid, GpiIs, GpeSts, SmiSts, NmiSts (0: none).
  std::vector<std::vector<uint16_t>> groups;
};

class EventStatus : public ::testing::TestWithParam<ClearCase> {};

// Builds the expected address list group by group and compares it whole, so a missing, extra or
// reordered write fails.
TEST_P(EventStatus, ClearingWritesOnesToEveryStatusRegisterTheGroupHas) {
  const ClearCase& c = GetParam();
  sim::MachineConfig config;
  config.gpio.events_pending = true;
  auto p = GpioPlatform(c.lpc, config);
  // An unlisted PCH also reports success and, having no groups, writes nothing.
  EXPECT_EQ(ClearGpioEventStatus(), EFI_SUCCESS);
  std::vector<uint64_t> expected;
  for (const auto& g : c.groups) {
    // Element 0 is the port ID, so the register offsets start at 1.
    for (size_t i = 1; i < g.size(); ++i) {
      if (g[i] != 0) expected.push_back(Sb(uint8_t(g[0]), g[i]));
    }
  }
  std::vector<uint64_t> written;
  for (const auto& a : GpioWrites(p->machine)) {
    written.push_back(a.address);
    EXPECT_EQ(a.value, 0xFFFFFFFFu);
    // Status bits are cleared by writing ones, so the register has to read back as 0 and not as
    // the value just written.
    EXPECT_EQ(p->machine.MmioRead(a.address, 4), 0u) << std::hex << a.address << " still pending";
  }
  // That makes 9 * 4 + 2 = 38 writes on H and 5 * 4 + 3 * 2 = 26 on LP.
  EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Series, EventStatus,
    ::testing::Values(
        ClearCase{"h",
                  kLpcH,
                  {{0xAF, 0x100, 0x140, 0x180, 0x1C0},
                   {0xAF, 0x104, 0x144, 0x184, 0x1C4},
                   {0xAE, 0x100, 0x140, 0x180, 0x1C0},
                   {0xAE, 0x104, 0x144, 0x184, 0x1C4},
                   {0xAE, 0x108, 0x148, 0x188, 0x1C8},
                   {0xAE, 0x10C, 0x14C, 0x18C, 0x1CC},
                   {0xAE, 0x110, 0x150, 0x190, 0x1D0},
                   {0xAE, 0x114, 0x154, 0x194, 0x1D4},
                   {0xAC, 0x100, 0x140, 0x180, 0x1C0},
                   {0xAD, 0x100, 0x140, 0, 0}}},
        ClearCase{"lp",
                  kLpcLp,
                  {{0xAF, 0x100, 0x140, 0x180, 0x1C0},
                   {0xAF, 0x104, 0x144, 0x184, 0x1C4},
                   {0xAE, 0x100, 0x140, 0x180, 0x1C0},
                   {0xAE, 0x104, 0x144, 0x184, 0x1C4},
                   {0xAE, 0x108, 0x148, 0x188, 0x1C8},
                   {0xAC, 0x100, 0x140, 0, 0},
                   {0xAC, 0x104, 0x144, 0, 0},
                   {0xAD, 0x100, 0x140, 0, 0}}},
        ClearCase{"unlisted", kLpcUnlisted, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- identification and ownership

TEST(GroupTable, FollowsTheSeries) {
  struct Case {
    uint16_t lpc;
    uint32_t count, lowest, highest;
  };
  // Unlisted devices get no table and a count of 0, yet the lowest and highest group IDs still
  // come back as those of H. Callers therefore cannot use the ID range to tell whether the PCH is
  // supported.
  for (const Case& c : {Case{kLpcH, 10, 0x0100, 0x0109}, Case{kLpcLp, 8, 0x0200, 0x0207},
                        Case{kLpcUnlisted, 0, 0x0100, 0x0109}, Case{0x9D44, 0, 0x0100, 0x0109}}) {
    auto p = GpioPlatform(c.lpc);
    // Starts at a value no case expects, so the function must store the count even when it is 0.
    UINT32 count = 99;
    const GpioGroupInfo* table = GetGpioGroupTable(&count);
    EXPECT_EQ(count, c.count) << std::hex << c.lpc;
    EXPECT_EQ(table == nullptr, c.count == 0);
    EXPECT_EQ(GpioLowestGroupId(), c.lowest);
    EXPECT_EQ(GpioHighestGroupId(), c.highest);
  }
}

TEST(PadOwnership, ReadsTheTwoLowBitsOfThePadsNibble) {
  sim::MachineConfig config;
  // Nibble 0xE is 1110b, whose two low bits give owner 2; the upper bits must be masked off.
  config.gpio.pad_owners = {{0x01050011, 0xE}, {0x01040008, 1}};
  auto p = GpioPlatform(kLpcH, config);
  UINT32 owner = 99;
  EXPECT_EQ(GetPadOwnership(0x01050011, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, 2u) << "only bits 1:0 of the nibble";
  EXPECT_EQ(GetPadOwnership(0x01040008, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, 1u);
  // Eight 4-bit owner fields fill a dword, so pad 8 is the first in the second dword of its group.
  EXPECT_EQ(Accesses(p->machine, Space::Mmio, Op::Read, Sb(0xAE, 0x3C)).size(), 1u) << "H group 4, pads 8-12";
  // Pad 16 shares a dword with pad 17, so a 0 here shows that the neighbour's nibble is not picked
  // up.
  EXPECT_EQ(GetPadOwnership(0x01050010, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, 0u);
  // H group 4 ends at pad 12, so 13 is the first invalid number.
  EXPECT_EQ(GetPadOwnership(0x0104000D, &owner), EFI_INVALID_PARAMETER);
  // Rejected, although the table engine passes over the same group index without an error.
  EXPECT_EQ(GetPadOwnership(0x010A0000, &owner), EFI_INVALID_PARAMETER);
  // A valid pad with no place for the result must be refused and not written through the null
  // pointer.
  EXPECT_EQ(GetPadOwnership(0x01000000, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
