// A device model claims the accesses it decodes; anything unclaimed reads
// as all-ones. Decoding is the device's own business, so devices whose
// base is programmed at run time (ACPI, SMBus, TCO) follow their registers.
#pragma once

#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

namespace sim {

class Machine;

class Device {
 public:
  explicit Device(std::string name) : name_(std::move(name)) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& Name() const { return name_; }

  virtual bool IoRead(uint16_t port, unsigned width, uint32_t& value) {
    (void)port, (void)width, (void)value;
    return false;
  }
  virtual bool IoWrite(uint16_t port, unsigned width, uint32_t value) {
    (void)port, (void)width, (void)value;
    return false;
  }
  virtual bool MmioRead(uint64_t address, unsigned width, uint64_t& value) {
    (void)address, (void)width, (void)value;
    return false;
  }
  virtual bool MmioWrite(uint64_t address, unsigned width, uint64_t value) {
    (void)address, (void)width, (void)value;
    return false;
  }
  virtual bool MsrRead(uint32_t index, uint64_t& value) {
    (void)index, (void)value;
    return false;
  }
  virtual bool MsrWrite(uint32_t index, uint64_t value) {
    (void)index, (void)value;
    return false;
  }
  // Sets a register as the hardware holds it before the boot, without the
  // side effects of a write; false when the device does not decode it.
  // space: 0 I/O, 1 MMIO (the values of sim::Space).
  virtual bool Preset(int space, uint64_t address, unsigned width, uint64_t value) {
    (void)space, (void)address, (void)width, (void)value;
    return false;
  }
  // Enters a named fault mode ("absent", "stuck-busy", "no-ack", ...);
  // false when the device has no such mode.
  virtual bool SetFault(const std::string& mode) {
    (void)mode;
    return false;
  }

 protected:
  Machine* machine_ = nullptr;

 private:
  friend class Machine;
  std::string name_;
};

// Little-endian byte-array registers with per-bit write and write-one-to-clear masks.
class RegisterBlock {
 public:
  explicit RegisterBlock(size_t size) : bytes_(size, 0), writable_(size, 0), w1c_(size, 0) {}

  size_t Size() const { return bytes_.size(); }
  bool Contains(uint64_t offset, unsigned width) const { return offset + width <= bytes_.size(); }

  uint64_t Read(uint64_t offset, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes_[offset + i]) << (8 * i);
    return value;
  }
  // A write as software does it: only writable bits change; write-one-to-clear bits clear on 1.
  void Write(uint64_t offset, unsigned width, uint64_t value) {
    for (unsigned i = 0; i < width; ++i) {
      const uint8_t in = static_cast<uint8_t>(value >> (8 * i));
      uint8_t& b = bytes_[offset + i];
      b = static_cast<uint8_t>((b & ~writable_[offset + i]) | (in & writable_[offset + i]));
      b = static_cast<uint8_t>(b & ~(in & w1c_[offset + i]));
    }
  }
  // Hardware-side update: sets the value regardless of masks.
  void Set(uint64_t offset, unsigned width, uint64_t value) {
    for (unsigned i = 0; i < width; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint64_t Get(uint64_t offset, unsigned width) const { return Read(offset, width); }
  void SetWritable(uint64_t offset, unsigned width, uint64_t mask) {
    for (unsigned i = 0; i < width; ++i) writable_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
  }
  void SetWriteOneToClear(uint64_t offset, unsigned width, uint64_t mask) {
    for (unsigned i = 0; i < width; ++i) w1c_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
  }
  void SetAllWritable() { std::fill(writable_.begin(), writable_.end(), 0xFF); }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> writable_;
  std::vector<uint8_t> w1c_;
};

}  // namespace sim
