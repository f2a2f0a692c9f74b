// The PCH SMBus function, 0:31:4. Configuration space only here: the host
// controller's I/O registers and the TCO registers are separate models that
// follow the bases programmed in it.
#pragma once

#include "sim/machine/PciFunction.h"

namespace sim {

class SmbusController : public PciFunction {
 public:
  static constexpr uint16_t kCommand = 0x04;
  static constexpr uint16_t kIoBase = 0x20;
  static constexpr uint16_t kHostConfig = 0x40;
  static constexpr uint16_t kTcoBase = 0x50;
  static constexpr uint16_t kTcoControl = 0x54;

  SmbusController() : PciFunction("smbus", {0, 31, 4}, 0x8086, 0xA123) {
    Config().SetWritable(kCommand, 1, 0x01);
    Config().Set(kIoBase, 4, 0x0001);  // bit 0: I/O space indicator, read-only
    Config().SetWritable(kIoBase, 4, 0x0000FFE0);
    Config().SetWritable(kHostConfig, 1, 0x1F);
  }
  uint16_t HostIoBase() const { return static_cast<uint16_t>(Config().Get(kIoBase, 4) & 0xFFE0); }
  bool IoDecodeEnabled() const { return (Config().Get(kCommand, 1) & 0x01) != 0; }
  bool HostEnabled() const { return (Config().Get(kHostConfig, 1) & 0x01) != 0; }
};

}  // namespace sim
