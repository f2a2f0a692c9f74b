// Ports 0x80 and 0x81: progress codes, kept in order.
#pragma once

#include <vector>

#include "sim/machine/Machine.h"

namespace sim {

// Logs each write to the two ports with its width and virtual time, and keeps the latest byte of
// each port so that reads return it.
class DebugPorts : public Device {
 public:
  struct Code {
    uint16_t port;
    unsigned width;
    uint32_t value;
    uint64_t time_ns;
  };
  DebugPorts() : Device("debug-ports") {}
  const std::vector<Code>& Codes() const { return codes_; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (port < 0x80 || port + width > 0x82) return false;
    value = last_ >> (8 * (port - 0x80));
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (port < 0x80 || port + width > 0x82) return false;
    codes_.push_back({port, width, value, machine_->Clock().NowNs()});
    // Bytes land by port: 0xAB written to 0x81 replaces bits 8 to 15 of last_ and leaves port
    // 0x80's byte alone.
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = 8 * (port - 0x80 + i);
      last_ = (last_ & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFF) << shift);
    }
    return true;
  }

 private:
  std::vector<Code> codes_;
  uint32_t last_ = 0;
};

}  // namespace sim
