// Shared harness of the fuzzers: a platform built from fuzzer-chosen input,
// booted through the module's whole PEI life, with a virtual-time budget so
// that a hang is reported as a finding, not as a timeout.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/foundation/Guid.h"
#include "sim/host/HostPlatform.h"
#include "sim/scenario/MachineGenerator.h"

namespace fuzz {

// Longest legitimate boot, stuck-device timeouts included, is well below this.
constexpr uint64_t kVirtualTimeBudgetNs = 120ull * 1000000000ull;

struct KnownVariable {
  std::u16string name;
  const char* guid;
};

// Every variable the module reads.
inline const std::vector<KnownVariable>& KnownVariables() {
  static const std::vector<KnownVariable> variables = [] {
    std::vector<KnownVariable> out;
    for (const auto& v : sim::scenario::ModuleVariables()) out.push_back({std::u16string(v.name, v.name + std::strlen(v.name)), v.guid});
    return out;
  }();
  return variables;
}

inline EFI_BOOT_MODE PickBootMode(FuzzedDataProvider& in) {
  return in.PickValueInArray<EFI_BOOT_MODE>({BOOT_WITH_FULL_CONFIGURATION, BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
                                             BOOT_WITH_DEFAULT_SETTINGS, BOOT_ON_S4_RESUME, BOOT_ON_S5_RESUME,
                                             BOOT_WITH_MFG_MODE_SETTINGS, BOOT_ON_S3_RESUME, BOOT_ON_FLASH_UPDATE,
                                             BOOT_IN_RECOVERY_MODE});
}

// One platform for the whole campaign, reset for each input and released
// when the input is done: the input's machine is built once, and all the
// input allocated is freed before it ends, so that libFuzzer's count of
// mallocs against frees means a leak (it runs the input again and
// leak-checks it when they differ).
class InputPlatform {
 public:
  explicit InputPlatform(const sim::MachineConfig& machine = {}, const sim::FoundationConfig& foundation = {})
      : platform_(Campaign()) {
    sim::FoundationConfig unlogged = foundation;
    unlogged.call_log = false;  // no check reads it
    platform_.Reset(machine, unlogged);
  }
  ~InputPlatform() { platform_.Release(); }
  InputPlatform(const InputPlatform&) = delete;
  InputPlatform& operator=(const InputPlatform&) = delete;
  sim::host::HostPlatform& Get() { return platform_; }

 private:
  static sim::host::HostPlatform& Campaign() {
    static sim::host::HostPlatform* platform = new sim::host::HostPlatform();
    return *platform;
  }
  sim::host::HostPlatform& platform_;
};

// Boots and turns a stop for a fault (the time budget among them) into a crash the fuzzer reports.
inline sim::BootOutcome BootAndCheck(sim::host::HostPlatform& platform, const sim::BootPlan& plan,
                                     uint64_t time_budget_ns = kVirtualTimeBudgetNs) {
  platform.machine.SetTimeBudget(time_budget_ns);
  platform.machine.Trace().SetCapacity(0);  // keep memory flat over long campaigns
  const sim::BootOutcome outcome = platform.Boot(plan);
  if (outcome.stopped && outcome.stop_reason == sim::StopReason::Fault) {
    std::fprintf(stderr, "boot stopped: %s\n", outcome.stop_detail.c_str());
    std::abort();
  }
  return outcome;
}

}  // namespace fuzz
