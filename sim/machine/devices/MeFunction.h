// A function of the management engine on device 22: a 32-bit memory BAR
// of a fixed size and the command register.
#pragma once

#include "sim/machine/PciFunction.h"

namespace sim {

class MeFunction : public PciFunction {
 public:
  MeFunction(uint8_t function, uint16_t device_id, uint32_t bar_size = 0x1000)
      : PciFunction("me" + std::to_string(function), {0, 22, function}, 0x8086, device_id) {
    Config().SetWritable(0x04, 2, 0x0406);
    Config().SetWritable(0x10, 4, ~(bar_size - 1));
  }
  uint32_t Bar0() const { return static_cast<uint32_t>(Config().Get(0x10, 4)); }
  uint16_t Command() const { return static_cast<uint16_t>(Config().Get(0x04, 2)); }
};

}  // namespace sim
