// Every device the module polls or waits on, failed in every way the machine
// offers, with the virtual-time window its boot must end in. The window's
// upper edge is the module's loop bounds (rounds × delay) plus what each
// round costs on the machine; its lower edge is the stall itself, so a fault
// that does not take effect shows up too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/StandardMachine.h"

namespace sim::reliability {

// Pause cost of these boots: a 10-µs delay is one pause (the pause just
// outlasts the delay and the up to 1% error of the frequency measured with
// it), so a 10-s timeout costs a million rounds of host work, not ten.
constexpr uint64_t kStuckPauseNs = 10500;

struct StuckDeviceCase {
  std::string name;    // a test name: letters, digits, underscores
  std::string device;  // as the machine names it
  std::string fault;   // the fault mode
  std::function<void(MachineConfig&)> configure;
  // Named fault modes (device, mode) entered once the machine is built.
  std::vector<std::pair<std::string, std::string>> named_faults;
  uint64_t least_ns;  // the stall cannot be shorter: every round's delay
  uint64_t stall_ns;  // what the module's loop bounds let the fault cost at most
  uint64_t bound_ns;  // the whole boot, stall and machine costs included
  uint16_t board_id;      // the board the boot must publish
  // A PlatformInfo record an earlier module left naming this board, which
  // the module then serves (its I/O expanders among it); 0: none.
  uint16_t earlier_board = 0;
};

// The board every case's machine carries on its FRU, so a lost FRU read shows as the fallback board.
constexpr uint16_t kStuckCaseBoardId = 0x56;

const std::vector<StuckDeviceCase>& StuckDeviceCases();

struct StuckDeviceResult {
  bool completed = false;      // no fault stop, the main sequence reached its end
  std::string outcome;         // one line for people
  uint64_t virtual_ns = 0;     // the boot's virtual duration
  uint16_t board_id = 0xFFFF;  // as published in the platform information HOB
};

StuckDeviceResult RunStuckDeviceCase(const StuckDeviceCase& c);

}  // namespace sim::reliability
