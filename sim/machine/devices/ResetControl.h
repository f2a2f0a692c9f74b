// Reset control at port 0xCF9: a write with the CPU-reset bit set resets
// the machine, which ends the boot.
#pragma once

#include "sim/machine/Machine.h"

namespace sim {

class ResetControl : public Device {
 public:
  static constexpr uint16_t kPort = 0xCF9;
  ResetControl() : Device("reset-control") {}
  // A reset line that does nothing: the write is kept and the module goes on.
  void SetIgnoreResets(bool ignore) { ignore_ = ignore; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (port != kPort || width != 1) return false;
    value = value_;
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (port != kPort || width != 1) return false;
    value_ = static_cast<uint8_t>(value & 0x0E);
    if ((value & 0x04) != 0) {
      machine_->Resets().push_back({static_cast<uint8_t>(value), machine_->Clock().NowNs()});
      if (!ignore_) machine_->Stop(StopReason::Reset, "reset through port 0xCF9");
    }
    return true;
  }

 private:
  uint8_t value_ = 0;
  bool ignore_ = false;
};

}  // namespace sim
