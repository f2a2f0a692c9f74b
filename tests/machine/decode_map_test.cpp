// The machine offers an MMIO access only to the models whose decode range
// holds it. Whoever moves a model's decoding, the module through the
// configuration window or a test setting a register directly, the next
// access finds the model where it now decodes and no longer where it did.
#include <filesystem>

#include "sim/machine/StandardMachine.h"
#include "sim/machine/devices/CpuMailboxes.h"
#include "sim/machine/devices/HostBridge.h"
#include "sim/machine/devices/MeFunction.h"
#include "sim/machine/devices/Pmc.h"
#include "sim/machine/devices/Sideband.h"
#include "sim/machine/devices/SpiController.h"
#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

struct MoveCase {
  const char* name;
  uint64_t before;  // an address the model decodes at first
  uint64_t after;   // where it decodes once moved
  std::function<void(sim::Machine&)> move;
  uint32_t expected;  // what a read there returns once moved
};

// Reads an address and tells whether a model claimed it.
bool Claimed(sim::Machine& m, uint64_t address, uint32_t* value = nullptr) {
  const uint64_t v = m.MmioRead(address, 4);
  if (value != nullptr) *value = static_cast<uint32_t>(v);
  return !m.Trace().Entries().back().unmodelled;
}

template <class T>
T& Model(sim::Machine& m, const char* name) {
  T* model = m.FindAs<T>(name);
  EXPECT_NE(model, nullptr) << name;
  return *model;
}

sim::MachineConfig Config() {
  sim::MachineConfig config;
  config.pch.sideband_window_open = true;
  config.pch.me[0].bar = sim::MeBarForm::Memory32;
  return config;
}

class DecodeMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(DecodeMoves, TheNextAccessFindsTheModelWhereItNowDecodes) {
  const MoveCase& c = GetParam();
  sim::Machine m;
  sim::BuildStandardMachine(m, Config());
  auto& me0 = Model<sim::MeFunction>(m, "me0");
  me0.Config().Set(0x10, 4, 0xFE600000);
  me0.Config().Set(0x04, 2, 0x0002);
  auto& pmc = Model<sim::Pmc>(m, "pmc");
  pmc.Config().Set(0x48, 4, 0xFE000000);
  pmc.Config().Set(0x44, 2, 0x0100);

  // Both places looked at first, so that the machine has decided who decodes them.
  ASSERT_TRUE(Claimed(m, c.before));
  ASSERT_FALSE(Claimed(m, c.after));
  c.move(m);
  uint32_t value = 0;
  EXPECT_TRUE(Claimed(m, c.after, &value));
  EXPECT_EQ(value, c.expected);
  EXPECT_FALSE(Claimed(m, c.before));
}

INSTANTIATE_TEST_SUITE_P(
    Machine, DecodeMoves,
    ::testing::Values(
        MoveCase{"memory_controller_window_by_a_register_set_directly", 0xFED10000 + 0x100, 0xFED28000 + 0x100,
                 [](sim::Machine& m) {
                   auto& bridge = Model<sim::HostBridge>(m, "host-bridge");
                   bridge.Config().Set(0x48, 4, 0xFED28000 | 1);
                   Model<sim::MchWindow>(m, "mch-window").Registers().Set(0x100, 4, 0x600DCAFE);
                 },
                 0x600DCAFE},
        // The mailbox's data register reads back its own store, not the window's plain storage.
        MoveCase{"mailbox_with_the_memory_controller_base", 0xFED10000 + 0x5DA0, 0xFED28000 + 0x5DA0,
                 [](sim::Machine& m) {
                   m.MmioWrite(0xFED10000 + 0x5DA0, 4, 0x13572468);
                   m.MmioWrite(PciAddr(0, 0, 0, 0x48), 4, 0xFED28000 | 1);
                   Model<sim::MchWindow>(m, "mch-window").Registers().Set(0x5DA0, 4, 0xBAD0BAD0);
                 },
                 0x13572468},
        MoveCase{"me_function_by_its_bar_through_the_configuration_window", 0xFE600800, 0xFE700800,
                 [](sim::Machine& m) { m.MmioWrite(PciAddr(0, 22, 0, 0x10), 4, 0xFE700000); }, 0},
        MoveCase{"me_function_by_a_behaviour_set_directly", 0xFE600800, 0xFE680800,
                 [](sim::Machine& m) {
                   auto& me0 = Model<sim::MeFunction>(m, "me0");
                   sim::MeFunctionBehaviour behaviour;
                   behaviour.bar = sim::MeBarForm::Memory32;
                   behaviour.low_power_at_reset = true;
                   me0.SetBehaviour(behaviour);
                   me0.Config().Set(0x10, 4, 0xFE680000);
                 },
                 sim::MeFunction::kLowPower},
        MoveCase{"sideband_window_by_the_bridge_opened_again", 0xFD000000 | 0xEF2234, 0xFC000000 | 0xEF2234,
                 [](sim::Machine& m) {
                   Model<sim::SidebandBridge>(m, "sideband-bridge").Open(0xFC000000);
                   Model<sim::SidebandWindow>(m, "sideband").Set(0xEF, 0x2234, 4, 0x80000000);
                 },
                 0x80000000},
        MoveCase{"power_management_window_by_its_base_register", 0xFE000000 + 0x644, 0xFE100000 + 0x644,
                 [](sim::Machine& m) {
                   Model<sim::Pmc>(m, "pmc").Config().Set(0x48, 4, 0xFE100000);
                   Model<sim::PwrmWindow>(m, "pwrm").Registers().Set(0x644, 4, 1);
                 },
                 1},
        MoveCase{"spi_registers_by_the_bar_placed_again", 0xFE010000 + 0x60, 0xFE020000 + 0x60,
                 [](sim::Machine& m) { Model<sim::SpiController>(m, "spi").PlaceBar(0xFE020000); }, 0x00030003}),
    [](const auto& info) { return std::string(info.param.name); });

// A decoder that moves without telling anyone, as a model that forgot to
// watch its base register would.
class SilentWindow : public sim::MmioWindow {
 public:
  SilentWindow() : MmioWindow("silent", 0x1000) { Registers().SetAllWritable(); }
  uint64_t base = 0xFE900000;

 protected:
  uint64_t Base() const override { return base; }
  bool Enabled() const override { return true; }
};

TEST(DecodeCheck, NamesAModelWhoseRangeMovedWithoutNotice) {
  sim::Machine m;
  auto& window = m.Add<SilentWindow>();
  EXPECT_TRUE(Claimed(m, 0xFE900010));
  m.SetDecodeCheck(true);
  window.base = 0xFEA00000;
  try {
    m.MmioRead(0xFEA00010, 4);
    FAIL() << "the move went unnoticed";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::Fault);
    EXPECT_STREQ(stop.what(), "the decode range of silent moved without notice");
  }
}

// Every scenario booted twice: with the map (and the check that no range
// moved unannounced) and with every access offered to every model in
// order. The two traces are one: the same accesses, values, claims and times.
struct TraceDigest {
  uint64_t count = 0;
  uint64_t hash = 0xCBF29CE484222325ull;
  void Add(const sim::Access& a) {
    ++count;
    for (uint64_t word : {uint64_t(a.space) << 24 | uint64_t(a.op) << 16 | uint64_t(a.width) << 8 | a.unmodelled,
                          a.address, a.value, a.time_ns}) {
      hash = (hash ^ word) * 0x100000001B3ull;
    }
  }
};

struct Digested {
  TraceDigest trace;
  std::string stop;
  uint64_t unmodelled = 0;
};

Digested BootDigested(const sim::scenario::Scenario& scenario, bool ordered) {
  auto p = MakePlatform(scenario.machine, scenario.foundation);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(sim::scenario::ApplyScenario(scenario, p->machine, p->foundation)));
  p->machine.Trace().SetCapacity(0);
  p->machine.SetTimeBudget(120ull * 1000000000ull);
  if (ordered) {
    p->machine.SetOrderedDispatch(true);
  } else {
    p->machine.SetDecodeCheck(true);
  }
  Digested d;
  p->machine.SetAccessObserver([&d](const sim::Access& a) { d.trace.Add(a); });
  const sim::BootOutcome outcome = p->Boot(scenario.plan);
  d.stop = outcome.stop_detail;
  d.unmodelled = p->machine.Trace().Unmodelled();
  return d;
}

std::vector<std::string> Scenarios() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(BOARDINIT_SOURCE_DIR "/scenarios")) {
    // The stuck SMBus waits out a million rounds of its bus, which decode nothing new.
    if (entry.path().extension() == ".toml" && entry.path().stem() != "smbus-stuck-busy") {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DecodeMapScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(DecodeMapScenario, BootsAsWithEveryAccessOfferedToEveryModelInOrder) {
  auto loaded = sim::scenario::LoadMachineDescription(BOARDINIT_SOURCE_DIR "/scenarios/" + GetParam() + ".toml");
  ASSERT_TRUE(std::holds_alternative<sim::scenario::Scenario>(loaded));
  const auto& scenario = std::get<sim::scenario::Scenario>(loaded);
  const Digested mapped = BootDigested(scenario, false);
  const Digested ordered = BootDigested(scenario, true);
  EXPECT_GT(ordered.trace.count, 0u);
  EXPECT_EQ(mapped.trace.count, ordered.trace.count);
  EXPECT_EQ(mapped.trace.hash, ordered.trace.hash);
  EXPECT_EQ(mapped.unmodelled, ordered.unmodelled);
  EXPECT_EQ(mapped.stop, ordered.stop);
}

INSTANTIATE_TEST_SUITE_P(Machine, DecodeMapScenario, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
