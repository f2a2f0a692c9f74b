// SPI controller, 0:31:5: only its BIOS decode enables are modelled.
#pragma once

#include "sim/machine/PciFunction.h"

namespace sim {

class SpiController : public PciFunction {
 public:
  static constexpr uint16_t kBiosDecodeEnables = 0xD8;
  SpiController() : PciFunction("spi", {0, 31, 5}, 0x8086, 0xA124) {
    Config().SetWritable(kBiosDecodeEnables, 2, 0xFFFF);
  }
};

}  // namespace sim
