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

  Machine machine;
  HostGuestMemory memory;
  HostGuestCalls calls;
  Foundation foundation;
};

}  // namespace sim::host
