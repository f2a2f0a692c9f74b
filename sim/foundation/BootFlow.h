// The PEI life of the module as the foundation drives it: dispatch of the
// entry, the variable service appearing, permanent memory appearing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/foundation/Foundation.h"
#include "sim/foundation/ppis/CachePpi.h"
#include "sim/foundation/ppis/CapsulePpi.h"
#include "sim/foundation/ppis/SettingsGuardPpi.h"
#include "sim/foundation/ppis/SgxStateChangePpi.h"
#include "sim/foundation/ppis/PcdPpi.h"
#include "sim/foundation/ModuleCall.h"
#include "sim/training/MemoryTrainingDriver.h"
#include "sim/training/ScriptedServiceCalls.h"

namespace sim {

enum class VariableService { AtEntry, AfterEntry, Never };

struct BootPlan {
  VariableService variables = VariableService::AfterEntry;
  bool permanent_memory = true;
  std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> resources = DefaultMemoryResources();
  // Outside PPIs installed before the entry; absent unless asked for.
  CapsulePpiConfig capsule;
  CachePpiConfig cache;
  // The SGX state-change PPI, installed before the entry; absent unless asked for.
  SgxStateChangePpiConfig sgx_state_change;
  PcdPpiConfig pcd;
  // The settings guard the memory configuration consults; absent unless asked for.
  SettingsGuardPpiConfig settings_guard;
  // The outside memory-training code, run once the main sequence is done
  // and before permanent memory appears.
  bool run_memory_training = false;
  training::MemoryTrainingConfig memory_training;
  // Call-table services called in order, once the main sequence (and the
  // training code, when it runs) is done and before permanent memory.
  std::vector<training::ScriptedCall> memory_init_calls;
  // Services of PPIs the module published, called after the last phase.
  std::vector<std::string> after_boot;

  // Called just before each phase that follows the entry, with the phase's
  // name ("variable-service", "memory-training", "memory-init-calls",
  // "permanent-memory", "after-boot"): what a
  // machine description changes at that moment of the boot.
  std::function<void(Machine&, const std::string&)> before_phase;

  static std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> DefaultMemoryResources();
};

struct PhaseTime {
  std::string name;
  uint64_t start_ns;
  uint64_t end_ns;
};

struct BootOutcome {
  bool entry_returned = false;
  uint32_t entry_status = 0;
  bool stopped = false;  // the machine stopped the boot
  StopReason stop_reason = StopReason::Fault;
  std::string stop_detail;
  std::vector<PhaseTime> phases;
  // What the outside PPIs were asked.
  std::shared_ptr<CapsulePpiRecord> capsule;
  std::shared_ptr<CachePpiRecord> cache;
  // What the SGX state-change PPI was asked.
  std::shared_ptr<SgxStateChangePpiRecord> sgx_state_change;
  std::shared_ptr<PcdPpiRecord> pcd;
  std::shared_ptr<SettingsGuardRecord> settings_guard;
  // What the memory-training code found and was answered; null when it did not run.
  std::shared_ptr<training::MemoryTrainingRecord> memory_training;
  // The scripted call-table calls and the after-boot calls; null when the plan has none.
  std::shared_ptr<training::ScriptedCallsRecord> memory_init_calls;
  std::shared_ptr<std::vector<ModuleCall>> after_boot;
};

EFI_HOB_RESOURCE_DESCRIPTOR ResourceDescriptor(uint32_t type, uint32_t attributes, uint64_t start, uint64_t length);

BootOutcome RunBoot(Foundation& foundation, GuestAddr entry, const BootPlan& plan);

}  // namespace sim
