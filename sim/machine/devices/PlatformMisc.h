// Small platform registers the memory-init services reach: the I/O delay port 0x99.
#pragma once

#include <cstdint>

#include "sim/machine/Device.h"

namespace sim {

// Port 0x99 decodes to nothing on the board: reads return 0xFF, writes vanish,
// but the cycle is a real (slow) one.
class IoDelayPort : public Device {
 public:
  IoDelayPort() : Device("io-delay-port") {}
  uint64_t Reads() const { return reads_; }
  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (port != 0x99 || width != 1) return false;
    ++reads_;
    value = 0xFF;
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t) override { return port == 0x99 && width == 1; }

 private:
  uint64_t reads_ = 0;
};

}  // namespace sim
