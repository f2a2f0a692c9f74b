// A whole simulated platform for the host build: machine, foundation and
// the native backend, bound for the module's primitives while it lives.
#pragma once

#include "sim/foundation/BootFlow.h"
#include "sim/foundation/Foundation.h"
#include "sim/host/HostBackend.h"
#include "sim/machine/Machine.h"
#include "sim/machine/StandardMachine.h"

namespace sim::host {

class HostPlatform {
 public:
  explicit HostPlatform(const MachineConfig& machine_config = {}, const FoundationConfig& foundation_config = {});
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  BootOutcome Boot(const BootPlan& plan = {});

  // Makes this platform what a new one built with these configurations
  // would be, so that boot after boot need not pay for the parts that do not
  // change: the machine is built anew in place, the foundation keeps its
  // services table and HOB list, and what the last boot allocated or
  // exported is released.
  void Reset(const MachineConfig& machine_config = {}, const FoundationConfig& foundation_config = {});
  // Lets go of the machine's models and of what the last boot allocated or
  // exported, without building anything: a platform that is reset, boots
  // and is released has freed all it allocated in between (the fuzzers'
  // leak check counts on it). Reset before the next boot.
  void Release();

  Machine machine;
  HostGuestMemory memory;
  HostGuestCalls calls;
  Foundation foundation;

 private:
  void MarkFixedParts();
  void EmptyMachine();
  size_t fixed_regions_ = 0;
  size_t fixed_exports_ = 0;
};

}  // namespace sim::host
