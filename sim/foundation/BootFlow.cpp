/*
 * Drives one boot from a plan and reports how far it got. RunBoot installs the outside PPIs,
 * dispatches the module's entry, then runs the phases the plan asks for in a fixed order, from the
 * variable service to the after-boot calls. Phases are timed on the machine's clock, and a
 * MachineStop thrown inside one ends the sequence but keeps what was gathered so far.
 */
#include "sim/foundation/BootFlow.h"

#include <functional>

#include "sim/foundation/ModulePpiCalls.h"

namespace sim {

// The struct comes back with a full header, but InstallPermanentMemory copies just the part after
// it and lets the HOB builder write a fresh one.
EFI_HOB_RESOURCE_DESCRIPTOR ResourceDescriptor(uint32_t type, uint32_t attributes, uint64_t start, uint64_t length) {
  EFI_HOB_RESOURCE_DESCRIPTOR r{};
  r.Header.HobType = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
  r.Header.HobLength = sizeof(r);
  r.ResourceType = type;
  r.ResourceAttribute = attributes;
  r.PhysicalStart = start;
  r.ResourceLength = length;
  return r;
}

std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> BootPlan::DefaultMemoryResources() {
  // 2 GiB below 4 GiB with the usual legacy hole, and 2 GiB above.
  return {
      ResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x0, 0xA0000),
      ResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x100000, 0x7FF00000),
      ResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x100000000ull, 0x80000000ull),
  };
}

BootOutcome RunBoot(Foundation& foundation, GuestAddr entry, const BootPlan& plan) {
  BootOutcome outcome;
  Machine& machine = foundation.Hardware();
  // The hook runs before the start time is read, so time it spends is not charged to the phase. A
  // phase whose body throws is not added to the list.
  auto phase = [&](const std::string& name, const std::function<void()>& body) {
    if (name != "entry" && plan.before_phase) plan.before_phase(machine, name);
    const uint64_t start = machine.Clock().NowNs();
    body();
    outcome.phases.push_back({name, start, machine.Clock().NowNs()});
  };
  outcome.capsule = InstallCapsulePpi(foundation, plan.capsule);
  outcome.cache = InstallCachePpi(foundation, plan.cache);
  outcome.sgx_state_change = InstallSgxStateChangePpi(foundation, plan.sgx_state_change);
  outcome.pcd = InstallPcdPpi(foundation, plan.pcd);
  outcome.settings_guard = InstallSettingsGuardPpi(foundation, plan.settings_guard);
  try {
    if (plan.variables == VariableService::AtEntry) foundation.InstallVariablePpi();
    phase("entry", [&] {
      outcome.entry_status = foundation.DispatchModule(entry, 0);
      // Reached after the dispatch returns, so a stop inside the module leaves this false and
      // entry_status at 0.
      outcome.entry_returned = true;
    });
    if (plan.variables == VariableService::AfterEntry) {
      phase("variable-service", [&] { foundation.InstallVariablePpi(); });
    }
    if (plan.run_memory_training) {
      // The record is shared with the outcome before the run starts, so what it holds survives a
      // stop halfway.
      outcome.memory_training = std::make_shared<training::MemoryTrainingRecord>();
      phase("memory-training",
            [&] { training::RunMemoryTraining(foundation, plan.memory_training, *outcome.memory_training); });
    }
    if (!plan.memory_init_calls.empty()) {
      outcome.memory_init_calls = std::make_shared<training::ScriptedCallsRecord>();
      phase("memory-init-calls",
            [&] { training::RunScriptedCalls(foundation, plan.memory_init_calls, *outcome.memory_init_calls); });
    }
    if (plan.permanent_memory) {
      phase("permanent-memory", [&] { foundation.InstallPermanentMemory(plan.resources); });
    }
    if (!plan.after_boot.empty()) {
      outcome.after_boot = std::make_shared<std::vector<ModuleCall>>();
      phase("after-boot", [&] { RunModulePpiCalls(foundation, plan.after_boot, *outcome.after_boot); });
    }
  } catch (const MachineStop& stop) {
    outcome.stopped = true;
    outcome.stop_reason = stop.reason;
    outcome.stop_detail = stop.what();
  }
  return outcome;
}

}  // namespace sim
