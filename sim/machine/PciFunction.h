// A PCI function's 4 KiB configuration space, reached through the
// memory-mapped window. Absent functions read all-ones and drop writes,
// as a real bus does for a function that does not respond.
#pragma once

#include <cstdint>

#include "sim/machine/Device.h"

namespace sim {

struct Bdf {
  uint8_t bus, device, function;
  uint32_t Key() const { return (uint32_t(bus) << 8) | (uint32_t(device) << 3) | function; }
};

class PciFunction : public Device {
 public:
  PciFunction(std::string name, Bdf bdf, uint16_t vendor_id, uint16_t device_id)
      : Device(std::move(name)), bdf_(bdf), config_(4096) {
    config_.Set(0x00, 2, vendor_id);
    config_.Set(0x02, 2, device_id);
  }

  Bdf Address() const { return bdf_; }
  [[gnu::always_inline]] bool Present() const { return present_; }
  void SetPresent(bool present) { present_ = present; }
  [[gnu::always_inline]] RegisterBlock& Config() { return config_; }
  [[gnu::always_inline]] const RegisterBlock& Config() const { return config_; }

  bool SetFault(const std::string& mode) override {
    if (mode != "absent") return false;
    present_ = false;
    return true;
  }

  SIM_ACCESS_PATH virtual uint32_t ConfigRead(uint16_t offset, unsigned width) {
    if (!present_) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return static_cast<uint32_t>(config_.Read(offset, width));
  }
  SIM_ACCESS_PATH virtual void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
    if (!present_) return;
    config_.Write(offset, width, value);
    OnConfigWrite(offset, width, value);
  }

 protected:
  virtual void OnConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
    (void)offset, (void)width, (void)value;
  }

 private:
  Bdf bdf_;
  bool present_ = true;
  RegisterBlock config_;
};

}  // namespace sim
