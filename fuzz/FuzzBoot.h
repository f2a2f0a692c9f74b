// Shared harness of the fuzzers: a platform built from fuzzer-chosen input,
// booted through the module's whole PEI life, with a virtual-time budget so
// that a hang is reported as a finding, not as a timeout.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/foundation/Guid.h"
#include "sim/host/HostPlatform.h"

namespace fuzz {

// Longest legitimate boot, stuck-device timeouts included, is well below this.
constexpr uint64_t kVirtualTimeBudgetNs = 120ull * 1000000000ull;

struct KnownVariable {
  const char16_t* name;
  const char* guid;
};

// Every variable the module reads.
inline const std::vector<KnownVariable>& KnownVariables() {
  static const std::vector<KnownVariable> variables = {
      {u"BootState", "60B5E939-0FCF-4227-BA83-6BBED45BC0E3"},
      {u"MemoryConfig", "C94F8C4D-9B9A-45FE-8A55-238B67302643"},
      {u"SaPegData", "B414CAF8-8225-4D6F-B918-CDE5CB84CF0B"},
      {u"S3MemoryVariable", "973218B9-1697-432A-8B34-4884B5DFB359"},
      {u"MemoryOverwriteRequestControl", "E20939BE-32D4-41BE-A150-897F85D49829"},
      {u"IntelTechnologiesOptions", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
      {u"PciePwrMgmt", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
      {u"MemoryTypeInformation", "4C19049F-4137-4DD3-9C10-8B97A83FFDFA"},
      {u"Quorin_EarlyPcie", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
      {u"SoftwareGuardTech", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
      {u"SgxSwPrmrr", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
      {u"EPCSW", "D69A279B-58EB-45D1-A148-771BB9EB5251"},
      {u"MeOptions", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
      {u"MeBiosExtensionSetup", "AF013532-C828-4FBD-20AE-FEE6AFBEDD4E"},
  };
  return variables;
}

inline EFI_BOOT_MODE PickBootMode(FuzzedDataProvider& in) {
  return in.PickValueInArray<EFI_BOOT_MODE>({BOOT_WITH_FULL_CONFIGURATION, BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
                                             BOOT_WITH_DEFAULT_SETTINGS, BOOT_ON_S4_RESUME, BOOT_ON_S5_RESUME,
                                             BOOT_WITH_MFG_MODE_SETTINGS, BOOT_ON_S3_RESUME, BOOT_ON_FLASH_UPDATE,
                                             BOOT_IN_RECOVERY_MODE});
}

// One platform for the whole campaign, made anew for each input: building
// the machine is cheap, the rest of a platform is not. When the input is
// done, the platform lets go of what the input made, so that each input
// frees what it allocates (libFuzzer runs an input again and leak-checks it
// when it does not).
class InputPlatform {
 public:
  explicit InputPlatform(const sim::MachineConfig& machine = {}, const sim::FoundationConfig& foundation = {})
      : platform_(Campaign()), machine_(machine), foundation_(foundation) {
    platform_.Reset(machine_, foundation_);
  }
  ~InputPlatform() { platform_.Reset(machine_, foundation_); }
  InputPlatform(const InputPlatform&) = delete;
  InputPlatform& operator=(const InputPlatform&) = delete;
  sim::host::HostPlatform& Get() { return platform_; }

 private:
  static sim::host::HostPlatform& Campaign() {
    static sim::host::HostPlatform* platform = new sim::host::HostPlatform();
    return *platform;
  }
  sim::host::HostPlatform& platform_;
  const sim::MachineConfig machine_;
  const sim::FoundationConfig foundation_;
};

// Boots and turns a stop for a fault (the time budget among them) into a crash the fuzzer reports.
inline sim::BootOutcome BootAndCheck(sim::host::HostPlatform& platform, const sim::BootPlan& plan) {
  platform.machine.SetTimeBudget(kVirtualTimeBudgetNs);
  platform.machine.Trace().SetCapacity(0);  // keep memory flat over long campaigns
  const sim::BootOutcome outcome = platform.Boot(plan);
  if (outcome.stopped && outcome.stop_reason == sim::StopReason::Fault) {
    std::fprintf(stderr, "boot stopped: %s\n", outcome.stop_detail.c_str());
    std::abort();
  }
  return outcome;
}

}  // namespace fuzz
