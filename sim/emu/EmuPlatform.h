// A whole simulated platform around the firmware image: machine, emulator
// and foundation, the counterpart of the host build's HostPlatform.
#pragma once

#include "sim/emu/Emulator.h"
#include "sim/foundation/BootFlow.h"
#include "sim/foundation/Foundation.h"
#include "sim/machine/Machine.h"
#include "sim/machine/StandardMachine.h"

namespace sim::emu {

class EmuPlatform {
 public:
  explicit EmuPlatform(const EmuConfig& config = {}, const MachineConfig& machine_config = {},
                       const FoundationConfig& foundation_config = {});
  EmuPlatform(const EmuPlatform&) = delete;
  EmuPlatform& operator=(const EmuPlatform&) = delete;

  // The foundation dispatches the image's entry point, as a PEI foundation does.
  BootOutcome Boot(const BootPlan& plan = {});
  GuestAddr Entry() const { return entry_; }

  Machine machine;
  Emulator emulator;
  EmuGuestMemory memory;
  EmuGuestCalls calls;
  Foundation foundation;

 private:
  GuestAddr entry_ = 0;
};

}  // namespace sim::emu
