/*
 * Wires the simulated platform together, loads the image and boots from its entry point.
 */
#include "sim/emu/EmuPlatform.h"

namespace sim::emu {

namespace {
// Returns the machine so that the initializer list can build it before foundation's constructor
// receives it.
Machine& Built(Machine& machine, const MachineConfig& config) {
  BuildStandardMachine(machine, config);
  return machine;
}
}  // namespace

EmuPlatform::EmuPlatform(const EmuConfig& config, const MachineConfig& machine_config,
                         const FoundationConfig& foundation_config)
    : emulator(machine),
      memory(emulator),
      calls(emulator),
      foundation(memory, calls, Built(machine, machine_config), foundation_config) {
  // Must come first: EntryPoint and TrackSteps read the loaded image.
  emulator.LoadImage(config);
  entry_ = emulator.EntryPoint();
  emulator.TrackSteps(host::ModuleStepNames());
}

BootOutcome EmuPlatform::Boot(const BootPlan& plan) { return RunBoot(foundation, entry_, plan); }

}  // namespace sim::emu
