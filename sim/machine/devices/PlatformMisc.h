// Small platform registers the memory-init services reach: the I/O delay
// port 0x99 and the power-management register at PWRM + 0x3C, whose base the
// PMC's register 0x48 places.
#pragma once

#include <cstdint>

#include "sim/machine/Device.h"
#include "sim/machine/devices/Pmc.h"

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

class PwrmRegister3C : public Device {
 public:
  static constexpr uint32_t kOffset = 0x3C;
  explicit PwrmRegister3C(const Pmc& pmc, uint32_t initial) : Device("pwrm-3c"), pmc_(pmc), value_(initial) {}
  uint32_t Value() const { return value_; }

  bool MmioRead(uint64_t address, unsigned width, uint64_t& value) override {
    if (!Decodes(address, width)) return false;
    value = value_;
    return true;
  }
  bool MmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    if (!Decodes(address, width)) return false;
    value_ = static_cast<uint32_t>(value);
    return true;
  }

 private:
  bool Decodes(uint64_t address, unsigned width) const {
    if (!pmc_.Present() || width != 4) return false;
    const uint32_t base = static_cast<uint32_t>(pmc_.Config().Get(0x48, 4) & 0xFFFF0000u);
    return base != 0 && address == uint64_t(base) + kOffset;
  }
  const Pmc& pmc_;
  uint32_t value_;
};

}  // namespace sim
