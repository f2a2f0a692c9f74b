/*
 * Joins guest memory, exported calls, a machine and a foundation into one platform that can be
 * booted repeatedly. Construction records how many regions and exports belong to the foundation
 * itself; Release and a same-size Reset cut back to those counts, so later additions vanish while
 * the fixed parts stay. The machine and foundation are rebuilt in place because other objects hold
 * references to them.
 */
#include "sim/host/HostPlatform.h"

#include <new>

#include "frame/DefaultStore.h"
#include "frame/FrameDescriptors.h"
#include "frame/PermanentMemory.h"

namespace sim::host {

namespace {
GuestAddr Address(const void* function) { return static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(function)); }

// Returns its argument so that the build can run inside the initializer list, before the
// foundation's constructor sees the machine.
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
  // Must follow the foundation's construction, so that what it allocated and exported counts as
  // fixed. Names given above are not exports and survive a Release.
  MarkFixedParts();
}

void HostPlatform::MarkFixedParts() {
  fixed_regions_ = memory.Regions().size();
  fixed_exports_ = calls.Exports();
}

void HostPlatform::EmptyMachine() {
  // The foundation refers to the machine; an object rebuilt at the same
  // address of the same type is the one it refers to.
  machine.~Machine();
  new (&machine) Machine();
}

void HostPlatform::Release() {
  // Leaves a machine without its standard parts; Reset builds them again.
  EmptyMachine();
  memory.Release(fixed_regions_);
  calls.Release(fixed_exports_);
  foundation.Forget();
}

void HostPlatform::Reset(const MachineConfig& machine_config, const FoundationConfig& foundation_config) {
  EmptyMachine();
  BuildStandardMachine(machine, machine_config);
  // With an equal heap size the existing regions can be reused, so only later additions are
  // dropped.
  if (foundation_config.heap_size == foundation.HeapSize()) {
    memory.Release(fixed_regions_);
    calls.Release(fixed_exports_);
    foundation.Reset(foundation_config);
  } else {
    // Another HOB list size: a foundation built from nothing.
    foundation.~Foundation();
    // The foundation is destroyed first, since these calls free the memory and thunks it was built
    // on.
    memory.Release(0);
    calls.Release(0);
    new (&foundation) Foundation(memory, calls, machine, foundation_config);
    // The new foundation may have made a different number of regions and exports, so the old
    // counts no longer apply.
    MarkFixedParts();
  }
  Bind(&machine, &memory);
}

HostPlatform::~HostPlatform() {
  // Another platform may have bound itself since; its binding must be left alone.
  if (BoundMachine() == &machine) Bind(nullptr, nullptr);
}

BootOutcome HostPlatform::Boot(const BootPlan& plan) {
  // Binding again matters when several platforms exist, because the primitives reach only the one
  // bound last.
  Bind(&machine, &memory);
  return RunBoot(foundation, ModuleEntry(), plan);
}

}  // namespace sim::host
