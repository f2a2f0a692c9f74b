/*
 * Turns the compiler's function entry and exit hooks into a nested list of named steps stamped
 * with the machine's virtual time. A process-wide table maps function addresses to names, and the
 * hooks hand each address to the one current timeline, which drops those without a name. The
 * module's own steps are registered on first need, but only while the table is empty: a caller
 * that names a step of its own first must also call NameModuleSteps.
 */
#include "sim/host/StepTimeline.h"

#include <bitset>
#include <cstdint>
#include <unordered_map>

#include "board/BoardExpanders.h"
#include "board/BoardIdentity.h"
#include "board/PlatformInfo.h"
#include "frame/BootMode.h"
#include "frame/DefaultStore.h"
#include "frame/FrameDescriptors.h"
#include "frame/PermanentMemory.h"
#include "frame/PowerManagement.h"
#include "pch/BoardGpioTable.h"
#include "pch/GpioProgramming.h"
#include "pch/PchInit.h"
#include "policy/SiliconPolicies.h"

namespace sim::host {

namespace {
// Not owned: the constructor sets it, the destructor clears it, and while it is null the hooks do
// nothing.
StepTimeline* g_timeline = nullptr;

std::unordered_map<const void*, std::string>& Names() {
  static std::unordered_map<const void*, std::string> names;
  return names;
}

// Every module function enters and exits through the hooks; a bit per
// address hash rules out the unnamed ones before the map is searched.
constexpr size_t kFilterBits = 4096;
// Bits are set and never cleared. A set bit may belong to another function, so the map has the
// last word.
std::bitset<kFilterBits>& Filter() {
  static std::bitset<kFilterBits> filter;
  return filter;
}
// Addresses 16 KiB apart share a bit: 0x401000 and 0x405000 both give 1024.
size_t FilterBit(const void* function) { return (reinterpret_cast<uintptr_t>(function) >> 2) % kFilterBits; }

template <class F>
const void* Address(F* function) {
  return reinterpret_cast<const void*>(function);
}
}  // namespace

void NameStep(const void* function, const std::string& name) {
  Names()[function] = name;
  Filter().set(FilterBit(function));
}

void NameModuleSteps() {
  NameStep(Address(&PeimEntry), "PeimEntry");
  NameStep(Address(&OnVariablePpiReady), "OnVariablePpiReady");
  NameStep(Address(&OnPolicyPpiReady), "OnPolicyPpiReady");
  NameStep(Address(&OnPermanentMemoryReady), "OnPermanentMemoryReady");
  NameStep(Address(&ResetSystem), "ResetSystem");
  NameStep(Address(&EarlyPchInit), "EarlyPchInit");
  NameStep(Address(&MainPchInit), "MainPchInit");
  NameStep(Address(&IdentifyBoard), "IdentifyBoard");
  NameStep(Address(&CompletePlatformInfo), "CompletePlatformInfo");
  NameStep(Address(&PublishDefaultStore), "PublishDefaultStore");
  NameStep(Address(&DetermineBootMode), "DetermineBootMode");
  NameStep(Address(&BuildSiliconPolicies), "BuildSiliconPolicies");
  NameStep(Address(&ProgramGpioTable), "ProgramGpioTable");
  NameStep(Address(&ClearGpioEventStatus), "ClearGpioEventStatus");
  NameStep(Address(&AssignGpeGroups), "AssignGpeGroups");
  NameStep(Address(&ProgramBoardExpanders), "ProgramBoardExpanders");
  NameStep(Address(&PrepareSleepRegisters), "PrepareSleepRegisters");
}

// The order is that of the hash map, so callers cannot rely on it.
std::vector<std::string> ModuleStepNames() {
  if (Names().empty()) NameModuleSteps();
  std::vector<std::string> names;
  for (const auto& entry : Names()) names.push_back(entry.second);
  return names;
}

StepTimeline::StepTimeline(const Machine& machine) : machine_(machine) {
  if (Names().empty()) NameModuleSteps();
  g_timeline = this;
}

StepTimeline::~StepTimeline() {
  // A newer timeline may have taken over the hooks; destroying the older one must not disconnect
  // it.
  if (g_timeline == this) g_timeline = nullptr;
}

void StepTimeline::Record(const void* function, bool enter) {
  if (!Filter().test(FilterBit(function))) return;
  auto it = Names().find(function);
  if (it == Names().end()) return;
  // Lowered before an exit is stored and raised after an entry, so both events of a step carry the
  // same depth: outer in 0, inner in 1, inner out 1, outer out 0. The test keeps the unsigned
  // depth from wrapping when a timeline begins inside a named step and sees only its exit.
  if (!enter && depth_ > 0) --depth_;
  events_.push_back({it->second, enter, machine_.Clock().NowNs(), depth_});
  if (enter) ++depth_;
}

}  // namespace sim::host

extern "C" {
// Instrumenting the hook itself would make it call itself without end.
__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void* call_site) {
  (void)call_site;
  if (sim::host::g_timeline != nullptr) sim::host::g_timeline->Record(function, true);
}
__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* function, void* call_site) {
  (void)call_site;
  if (sim::host::g_timeline != nullptr) sim::host::g_timeline->Record(function, false);
}
}
