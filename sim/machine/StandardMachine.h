// The board's device set, configured from one description.
#pragma once

#include <cstdint>

#include "sim/machine/Machine.h"

namespace sim {

struct MachineConfig {
  uint16_t lpc_device_id = 0xA145;  // an H-series PCH
  uint8_t lpc_revision = 0x31;
  bool pmc_present = true;
  uint8_t pmc_a4 = 0x00;
  uint16_t host_bridge_device_id = 0x191F;
  uint64_t tsc_hz = 2400000000ull;
  bool acpi_timer_stopped = false;
  bool wake_status = false;
  uint32_t sleep_type = 0;  // PM1 control bits 12:10
  bool ignore_resets = false;
  uint16_t me_device_ids[5] = {0xA13A, 0xA13B, 0xA13C, 0xA13D, 0xA13E};
  bool me_present[5] = {true, true, true, true, true};
};

void BuildStandardMachine(Machine& machine, const MachineConfig& config);

}  // namespace sim
