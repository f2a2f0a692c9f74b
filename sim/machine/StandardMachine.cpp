#include "sim/machine/StandardMachine.h"

#include "sim/machine/devices/AcpiPm.h"
#include "sim/machine/devices/DebugPorts.h"
#include "sim/machine/devices/HostBridge.h"
#include "sim/machine/devices/LpcBridge.h"
#include "sim/machine/devices/MeFunction.h"
#include "sim/machine/devices/Pit8254.h"
#include "sim/machine/devices/Pmc.h"
#include "sim/machine/devices/ResetControl.h"
#include "sim/machine/devices/SmbusController.h"

namespace sim {

void BuildStandardMachine(Machine& machine, const MachineConfig& config) {
  machine.Clock().SetTscHz(config.tsc_hz);
  if (config.acpi_timer_stopped) machine.Clock().StopAcpiTimer(0x123456);

  machine.Add<LpcBridge>(config.lpc_device_id, config.lpc_revision);
  Pmc& pmc = machine.Add<Pmc>();
  pmc.SetPresent(config.pmc_present);
  pmc.Config().Set(0xA4, 1, config.pmc_a4);
  machine.Add<SmbusController>();
  AcpiPm& acpi = machine.Add<AcpiPm>(pmc);
  acpi.SetWakeStatus(config.wake_status);
  acpi.SetSleepType(config.sleep_type);

  HostBridge& bridge = machine.Add<HostBridge>(config.host_bridge_device_id);
  machine.Add<MchWindow>(bridge);

  for (uint8_t function = 0; function < 5; ++function) {
    MeFunction& me = machine.Add<MeFunction>(function, config.me_device_ids[function]);
    me.SetPresent(config.me_present[function]);
  }

  machine.Add<Pit8254>();
  machine.Add<ResetControl>().SetIgnoreResets(config.ignore_resets);
  machine.Add<DebugPorts>();
}

}  // namespace sim
