// Generated machines: every one is a description the runner accepts, a zero
// choice keeps the base machine, the fuzzer's seeds decode to the scenarios
// they are named after, and the virtual-time budget of a machine covers
// the stalls its faults cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "sim/host/HostPlatform.h"
#include "sim/reliability/BootBudget.h"
#include "sim/scenario/MachineDescription.h"
#include "sim/scenario/MachineGenerator.h"

namespace {

using namespace sim::scenario;

const std::string kScenarios = std::string(BOARDINIT_SOURCE_DIR) + "/scenarios";

const std::vector<BaseDescription>& Library() {
  static const auto library = LoadScenarioLibrary(kScenarios);
  return library;
}

Scenario Parse(const std::string& text) {
  auto loaded = ParseMachineDescription(text, "generated.toml", kScenarios);
  if (auto* error = std::get_if<DescriptionError>(&loaded)) ADD_FAILURE() << error->Format() << "\n" << text;
  return std::holds_alternative<Scenario>(loaded) ? std::get<Scenario>(loaded) : Scenario{};
}

toml::table WithoutDescription(const std::string& text) {
  toml::table t = toml::parse(text);
  t.erase("description");
  return t;
}

TEST(MachineGenerator, EveryGeneratedMachineIsAcceptedAndApplies) {
  GeneratorOptions often;
  often.change_one_in = 1;  // every part changed: the hardest case for validity
  for (const GeneratorOptions& options : {GeneratorOptions{}, often}) {
    for (uint64_t seed = 0; seed < 300; ++seed) {
      RandomChoices choices(seed);
      const std::string text = GenerateMachine(choices, Library(), options);
      auto loaded = ParseMachineDescription(text, "generated.toml", kScenarios);
      ASSERT_TRUE(std::holds_alternative<Scenario>(loaded)) << std::get<DescriptionError>(loaded).Format() << "\n" << text;
      const Scenario& s = std::get<Scenario>(loaded);
      sim::host::HostPlatform platform(s.machine, s.foundation);
      auto applied = ApplyScenario(s, platform.machine, platform.foundation);
      ASSERT_TRUE(std::holds_alternative<std::monostate>(applied))
          << std::get<DescriptionError>(applied).Format() << "\n" << text;
    }
  }
}

TEST(MachineGenerator, ChoicesChangeTheMachineAndSeedsRepeat) {
  std::set<std::string> texts;
  for (uint64_t seed = 0; seed < 50; ++seed) {
    RandomChoices a(seed), b(seed);
    const std::string text = GenerateMachine(a, Library());
    EXPECT_EQ(text, GenerateMachine(b, Library())) << "seed " << seed;
    texts.insert(text);
  }
  EXPECT_GT(texts.size(), 45u);
}

// Zero choices after the base's index keep the base: the seed "k" is scenario k.
TEST(MachineGenerator, ZeroChoicesKeepTheBaseMachine) {
  ASSERT_FALSE(Library().empty());
  for (size_t k = 0; k < Library().size(); ++k) {
    const uint8_t index = static_cast<uint8_t>(k + 1);
    ByteChoices choices(&index, 1);
    EXPECT_EQ(WithoutDescription(GenerateMachine(choices, Library())), WithoutDescription(Library()[k].text))
        << Library()[k].name;
  }
  ByteChoices none(nullptr, 0);
  EXPECT_EQ(WithoutDescription(GenerateMachine(none, Library())), toml::table{});
}

// fuzz/corpus/fuzz_machine/scenario-NAME holds the index of scenarios/NAME.toml;
// a scenario added or renamed moves the indices, and its seed file with them.
TEST(MachineGenerator, FuzzSeedsNameTheScenariosTheyBoot) {
  const std::string folder = std::string(BOARDINIT_SOURCE_DIR) + "/fuzz/corpus/fuzz_machine";
  for (size_t k = 0; k < Library().size(); ++k) {
    const std::string stem = std::filesystem::path(Library()[k].name).stem().string();
    std::ifstream in(folder + "/scenario-" + stem, std::ios::binary);
    ASSERT_TRUE(in) << "no seed for " << Library()[k].name << " (write byte " << k + 1 << " into scenario-" << stem << ")";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), k + 1) << "scenario-" << stem;
  }
}

// Without long waits no generated machine earns more budget than the TCO
// flush's 1.5 s, which costs the host only 150 rounds.
TEST(MachineGenerator, NoLongWaitsKeepsTheBudgetShort) {
  GeneratorOptions options;
  options.long_waits = false;
  options.change_one_in = 1;
  const uint64_t tco = sim::reliability::VirtualTimeBudgetNs(Parse("[pch]\ntco_never_expires = true\n"));
  ASSERT_GT(tco, sim::reliability::VirtualTimeBudgetNs(DefaultScenario()));
  for (uint64_t seed = 0; seed < 200; ++seed) {
    RandomChoices choices(seed);
    const Scenario s = Parse(GenerateMachine(choices, Library(), options));
    // The stuck-busy scenario of the library is a long wait of its own; a
    // TSC that barely moves stretches every delay to its spin bound.
    if (s.machine.smbus_host.stuck_busy || s.machine.tsc_hz < 1000000) continue;
    EXPECT_LE(sim::reliability::VirtualTimeBudgetNs(s), tco) << "seed " << seed;
  }
}

// A TSC that barely moves spins every delay to its bound; on top of a stuck
// SMBus host that was an hour of host time for one fuzzer input. Such a
// machine keeps its long waits out, so its budget stays that of the worst
// short stall.
TEST(MachineGenerator, ASlowTscMeetsNoLongWait) {
  const uint64_t worst =
      sim::reliability::VirtualTimeBudgetNs(Parse("[processor]\ntsc_hz = 1\n[pch]\ntco_never_expires = true\n"));
  GeneratorOptions options;
  options.change_one_in = 1;
  unsigned slow = 0;
  for (uint64_t seed = 0; seed < 1500; ++seed) {
    RandomChoices choices(seed);
    const Scenario s = Parse(GenerateMachine(choices, Library(), options));
    if (s.machine.tsc_hz >= 1000000) continue;
    ++slow;
    EXPECT_LE(sim::reliability::VirtualTimeBudgetNs(s), worst) << "seed " << seed;
  }
  EXPECT_GT(slow, 0u) << "no generated machine had a slow TSC";
}

struct BudgetCase {
  const char* name;
  const char* toml;
  bool beyond_healthy;  // the stall alone outlasts a healthy machine's budget
};

// Each stalling fault: its boot completes inside the budget derived from its
// loop bounds, and overruns the budget of a healthy machine, which would
// have called it a hang.
TEST(VirtualTimeBudget, CoversEachStallAndNoMore) {
  const BudgetCase cases[] = {
      {"stuck SMBus host", "[board]\nproduct_name = \"Tessel A0\"\n[smbus]\nstuck_busy = true\n", true},
      {"never-completing SMBus host", "[board]\nproduct_name = \"Tessel A0\"\n[smbus]\nnever_completes = true\n", true},
      {"SMBus function absent", "[[fault]]\ndevice = \"smbus\"\nmode = \"absent\"\n", true},
      {"stopped ACPI timer", "[boot]\nacpi_timer_stopped = true\n", false},
      {"stopped ACPI timer, slow TSC", "[boot]\nacpi_timer_stopped = true\n[processor]\ntsc_hz = 100000000\n", false},
      {"TCO timer never expires", "[pch]\ntco_never_expires = true\ntco1_status = 0x0004\n", false},
      {"TSC that barely moves", "[processor]\ntsc_hz = 1\n", false},
  };
  const uint64_t healthy = sim::reliability::VirtualTimeBudgetNs(DefaultScenario());
  for (const BudgetCase& c : cases) {
    const Scenario s = Parse(c.toml);
    const uint64_t budget = sim::reliability::VirtualTimeBudgetNs(s);
    sim::host::HostPlatform platform(s.machine, s.foundation);
    ApplyScenario(s, platform.machine, platform.foundation);
    platform.machine.SetTimeBudget(budget);
    platform.machine.Trace().SetCapacity(0);
    const sim::BootOutcome outcome = platform.Boot(s.plan);
    EXPECT_FALSE(outcome.stopped && outcome.stop_reason == sim::StopReason::Fault) << c.name << ": " << outcome.stop_detail;
    const uint64_t took = platform.machine.Clock().NowNs();
    if (c.beyond_healthy) EXPECT_GT(took, healthy) << c.name << ": the fault cost no time, the healthy budget would do";
    EXPECT_LE(took, budget) << c.name;
  }
}

}  // namespace
