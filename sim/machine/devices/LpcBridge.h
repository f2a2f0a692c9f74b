// LPC/eSPI bridge, 0:31:0: identifies the PCH series and decodes legacy I/O.
#pragma once

#include "sim/machine/PciFunction.h"

namespace sim {

class LpcBridge : public PciFunction {
 public:
  LpcBridge(uint16_t device_id, uint8_t revision) : PciFunction("lpc", {0, 31, 0}, 0x8086, device_id) {
    Config().Set(0x08, 1, revision);
    Config().SetWritable(0x80, 2, 0x3377);  // I/O decode ranges
    Config().SetWritable(0x82, 2, 0x3F0F);  // I/O decode enables
  }
  uint16_t IoDecodeEnables() const { return static_cast<uint16_t>(Config().Get(0x82, 2)); }
};

}  // namespace sim
