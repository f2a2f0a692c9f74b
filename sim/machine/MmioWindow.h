// A block of memory-mapped registers that a PCI function places with a base
// register: decoded only while that function enables it, plain storage
// unless a model claims a register.
#pragma once

#include <cstdint>
#include <string>

#include "sim/machine/AccessTrace.h"
#include "sim/machine/Device.h"

namespace sim {

class MmioWindow : public Device {
 public:
  MmioWindow(std::string name, uint32_t size) : Device(std::move(name)), size_(size), regs_(size) {}
  RegisterBlock& Registers() { return regs_; }

  bool MmioRead(uint64_t address, unsigned width, uint64_t& value) override {
    if (!Decodes(address, width)) return false;
    value = regs_.Read(address - Base(), width);
    return true;
  }
  bool MmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    if (!Decodes(address, width)) return false;
    regs_.Write(address - Base(), width, value);
    return true;
  }
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    const uint64_t base = PresetBase();
    if (space != static_cast<int>(Space::Mmio) || !Within(address, width, base)) return false;
    regs_.Set(address - base, width, value);
    return true;
  }

 protected:
  virtual uint64_t Base() const = 0;
  virtual bool Enabled() const = 0;
  // Base() must follow only registers that announce their changes
  // (RegisterBlock::WatchDecode): the machine offers the window an access
  // only where Base() placed it when last told.
  // Where a preset lands; a window that is not decoded takes none.
  virtual uint64_t PresetBase() const { return Enabled() ? Base() : kNoBase; }
  static constexpr uint64_t kNoBase = ~0ull;

 private:
  bool MmioRange(uint64_t& base, uint64_t& size) const override {
    base = Base();
    size = base == kNoBase ? 0 : size_;
    return true;
  }
  bool Within(uint64_t address, unsigned width, uint64_t base) const {
    return base != kNoBase && address >= base && address + width <= base + size_;
  }
  bool Decodes(uint64_t address, unsigned width) const { return Enabled() && Within(address, width, Base()); }

  uint32_t size_;
  RegisterBlock regs_;
};

}  // namespace sim
