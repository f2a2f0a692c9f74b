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
    for (uint16_t slot = 0; slot < 4; ++slot) {
      Config().SetWritable(kGenericDecode0 + 4 * slot, 4, 0x00FCFFFD);  // mask 23:18, base 15:2, enable
    }
    Config().SetWritable(kBiosDecodeEnables, 2, 0xFFFF);
  }
  static constexpr uint16_t kGenericDecode0 = 0x84;
  static constexpr uint16_t kBiosDecodeEnables = 0xD8;
  uint32_t GenericDecode(unsigned slot) const { return static_cast<uint32_t>(Config().Get(kGenericDecode0 + 4 * slot, 4)); }
  uint16_t IoDecodeEnables() const { return static_cast<uint16_t>(Config().Get(0x82, 2)); }
};

}  // namespace sim
