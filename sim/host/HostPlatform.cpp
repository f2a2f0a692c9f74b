#include "sim/host/HostPlatform.h"

#include "frame/DefaultStore.h"
#include "frame/FrameDescriptors.h"
#include "frame/PermanentMemory.h"

namespace sim::host {

namespace {
GuestAddr Address(const void* function) { return static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(function)); }

Machine& Built(Machine& machine, const MachineConfig& config) {
  BuildStandardMachine(machine, config);
  return machine;
}
}  // namespace

HostPlatform::HostPlatform(const MachineConfig& machine_config, const FoundationConfig& foundation_config)
    : foundation(memory, calls, Built(machine, machine_config), foundation_config) {
  Bind(&machine, &memory);
  calls.NameFunction(Address(reinterpret_cast<const void*>(&PeimEntry)), "PeimEntry");
  calls.NameFunction(Address(reinterpret_cast<const void*>(&OnVariablePpiReady)), "OnVariablePpiReady");
  calls.NameFunction(Address(reinterpret_cast<const void*>(&OnPolicyPpiReady)), "OnPolicyPpiReady");
  calls.NameFunction(Address(reinterpret_cast<const void*>(&OnPermanentMemoryReady)), "OnPermanentMemoryReady");
  calls.NameFunction(Address(reinterpret_cast<const void*>(&ResetSystem)), "ResetSystem");
  calls.NameFunction(Address(reinterpret_cast<const void*>(&OnMemoryConvertDefaultStore)),
                     "OnMemoryConvertDefaultStore");
}

HostPlatform::~HostPlatform() {
  if (BoundMachine() == &machine) Bind(nullptr, nullptr);
}

BootOutcome HostPlatform::Boot(const BootPlan& plan) {
  Bind(&machine, &memory);
  return RunBoot(foundation, ModuleEntry(), plan);
}

}  // namespace sim::host
