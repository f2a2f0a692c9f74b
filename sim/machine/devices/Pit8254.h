// The 8254 interval timer: records control words and counter loads.
#pragma once

#include <vector>

#include "sim/machine/Device.h"

namespace sim {

// Claims only byte accesses to ports 0x40-0x43. Nothing counts down: reading 0x41 returns the last
// byte written there, and the other ports read 0.
class Pit8254 : public Device {
 public:
  struct Write {
    uint16_t port;
    uint8_t value;
  };
  Pit8254() : Device("pit") {}

  const std::vector<Write>& Writes() const { return writes_; }
  // Mode programmed for counter 1 by its last control word (0x40-0x7F).
  uint8_t Counter1Control() const { return counter1_control_; }
  uint8_t Counter1Count() const { return counter1_count_; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (port < 0x40 || port > 0x43 || width != 1) return false;
    value = port == 0x41 ? counter1_count_ : 0;
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (port < 0x40 || port > 0x43 || width != 1) return false;
    // The log keeps every accepted write in order and is never trimmed.
    writes_.push_back({port, static_cast<uint8_t>(value)});
    // Bits 7:6 select the counter: 0x54 gives 01b and is kept, while 0x36 gives 00b and is only
    // logged.
    if (port == 0x43 && (value & 0xC0) == 0x40) counter1_control_ = static_cast<uint8_t>(value);
    if (port == 0x41) counter1_count_ = static_cast<uint8_t>(value);
    return true;
  }

 private:
  std::vector<Write> writes_;
  uint8_t counter1_control_ = 0;
  uint8_t counter1_count_ = 0;
};

}  // namespace sim
