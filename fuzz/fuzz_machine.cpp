// Whole machines: the input decodes into a machine description (PCH and
// processor identities, board and FRU contents, SPD devices, every variable
// the module reads, HOBs before entry, a default store, boot mode and sleep
// state, memory resources, device faults, outside PPIs, heap size, memory
// training), on top of one of the scenario library's, and boots the host
// build within the virtual time the machine's faults allow.
//
// The first input byte picks the base (0 the built-in default machine, k
// the k-th scenarios/*.toml by name); every later choice of 0 keeps the
// base as it is, so the seed "k" alone boots that scenario unchanged.
// FUZZ_MACHINE_PRINT=1 prints the description an input decodes into.
#include <cstdlib>
#include <iostream>

#include "fuzz/FuzzBoot.h"
#include "sim/reliability/BootBudget.h"
#include "sim/scenario/MachineDescription.h"
#include "sim/scenario/MachineGenerator.h"

namespace {

const std::vector<sim::scenario::BaseDescription>& Library() {
  static const auto library = sim::scenario::LoadScenarioLibrary(BOARDINIT_SCENARIOS);
  return library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::scenario::ByteChoices choices(data, size);
  const std::string text = sim::scenario::GenerateMachine(choices, Library());
  if (std::getenv("FUZZ_MACHINE_PRINT") != nullptr) std::cout << text << std::flush;  // before any abort
  auto loaded = sim::scenario::ParseMachineDescription(text, "fuzz-machine.toml", BOARDINIT_SCENARIOS);
  if (std::holds_alternative<sim::scenario::DescriptionError>(loaded)) {
    // The generator writes only valid descriptions; a refused one is its fault.
    std::fprintf(stderr, "%s\n%s\n", std::get<sim::scenario::DescriptionError>(loaded).Format().c_str(), text.c_str());
    std::abort();
  }
  const auto& s = std::get<sim::scenario::Scenario>(loaded);
  fuzz::InputPlatform input(s.machine, s.foundation);
  sim::host::HostPlatform& platform = input.Get();
  auto applied = sim::scenario::ApplyScenario(s, platform.machine, platform.foundation);
  if (std::holds_alternative<sim::scenario::DescriptionError>(applied)) {
    std::fprintf(stderr, "%s\n%s\n", std::get<sim::scenario::DescriptionError>(applied).Format().c_str(), text.c_str());
    std::abort();
  }
  fuzz::BootAndCheck(platform, s.plan, sim::reliability::VirtualTimeBudgetNs(s));
  return 0;
}
