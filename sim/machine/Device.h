// A device model claims the accesses it decodes; anything unclaimed reads
// as all-ones. Decoding is the device's own business, so devices whose
// base is programmed at run time (ACPI, SMBus, TCO) follow their registers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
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
  // The accesses a device may claim. A device that does not override one
  // never claims it, so the machine stops offering it that kind: the
  // defaults are private and cannot serve as an override's fallback.
  enum Kind : uint8_t { kIoRead, kIoWrite, kMmioRead, kMmioWrite, kMsrRead, kMsrWrite, kKinds };
  virtual bool IoRead(uint16_t port, unsigned width, uint32_t& value) {
    (void)port, (void)width, (void)value;
    return Declines(kIoRead);
  }
  virtual bool IoWrite(uint16_t port, unsigned width, uint32_t value) {
    (void)port, (void)width, (void)value;
    return Declines(kIoWrite);
  }
  virtual bool MmioRead(uint64_t address, unsigned width, uint64_t& value) {
    (void)address, (void)width, (void)value;
    return Declines(kMmioRead);
  }
  virtual bool MmioWrite(uint64_t address, unsigned width, uint64_t value) {
    (void)address, (void)width, (void)value;
    return Declines(kMmioWrite);
  }
  virtual bool MsrRead(uint32_t index, uint64_t& value) {
    (void)index, (void)value;
    return Declines(kMsrRead);
  }
  virtual bool MsrWrite(uint32_t index, uint64_t value) {
    (void)index, (void)value;
    return Declines(kMsrWrite);
  }
  bool Declines(Kind kind) {
    declined_ |= uint8_t(1u << kind);
    return false;
  }
  bool Declined(Kind kind) const { return (declined_ & (1u << kind)) != 0; }

  std::string name_;
  uint8_t declined_ = 0;
};

// Little-endian byte-array registers with per-bit write and write-one-to-clear
// masks. Storage comes in pages made on first use: most of a 4 KiB
// configuration space or a 64 KiB sideband port is never touched, and a
// page never made reads as zero with no bit writable.
class RegisterBlock {
 public:
  explicit RegisterBlock(size_t size) : size_(size), pages_((size + kPageSize - 1) / kPageSize) {}
  RegisterBlock(const RegisterBlock& other) : size_(other.size_), writable_default_(other.writable_default_) {
    pages_.resize(other.pages_.size());
    for (size_t i = 0; i < pages_.size(); ++i) {
      if (other.pages_[i]) pages_[i] = std::make_unique<Page>(*other.pages_[i]);
    }
  }
  RegisterBlock& operator=(const RegisterBlock&) = delete;

  size_t Size() const { return size_; }
  bool Contains(uint64_t offset, unsigned width) const { return offset + width <= size_; }

  uint64_t Read(uint64_t offset, unsigned width) const {
    uint64_t value = 0;
    if (const Page* page = Within(offset, width)) {
      // The host is little-endian, as the registers are.
      const uint8_t* bytes = page->bytes + offset % kPageSize;
      switch (width) {
        case 1: return bytes[0];
        case 2: { uint16_t v; std::memcpy(&v, bytes, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, bytes, 4); return v; }
        case 8: std::memcpy(&value, bytes, 8); return value;
        default: break;
      }
      for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
      return value;
    }
    if (SamePage(offset, width)) return 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(ByteAt(offset + i)) << (8 * i);
    return value;
  }
  // A write as software does it: only writable bits change; write-one-to-clear bits clear on 1.
  void Write(uint64_t offset, unsigned width, uint64_t value) {
    for (unsigned i = 0; i < width; ++i) {
      const uint64_t at = offset + i;
      Page* page = pages_[at / kPageSize].get();
      // A page never made has no writable bit unless the whole block is writable.
      if (page == nullptr && writable_default_ == 0) continue;
      if (page == nullptr) page = &Make(at);
      const size_t k = at % kPageSize;
      const uint8_t in = static_cast<uint8_t>(value >> (8 * i));
      uint8_t& b = page->bytes[k];
      b = static_cast<uint8_t>((b & ~page->writable[k]) | (in & page->writable[k]));
      b = static_cast<uint8_t>(b & ~(in & page->w1c[k]));
    }
  }
  // Hardware-side update: sets the value regardless of masks.
  void Set(uint64_t offset, unsigned width, uint64_t value) {
    for (unsigned i = 0; i < width; ++i) PageOf(offset + i).bytes[(offset + i) % kPageSize] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint64_t Get(uint64_t offset, unsigned width) const { return Read(offset, width); }
  void SetWritable(uint64_t offset, unsigned width, uint64_t mask) {
    for (unsigned i = 0; i < width; ++i) PageOf(offset + i).writable[(offset + i) % kPageSize] = static_cast<uint8_t>(mask >> (8 * i));
  }
  void SetWriteOneToClear(uint64_t offset, unsigned width, uint64_t mask) {
    for (unsigned i = 0; i < width; ++i) PageOf(offset + i).w1c[(offset + i) % kPageSize] = static_cast<uint8_t>(mask >> (8 * i));
  }
  void SetAllWritable() {
    writable_default_ = 0xFF;
    for (auto& page : pages_) {
      if (page) std::fill(std::begin(page->writable), std::end(page->writable), uint8_t{0xFF});
    }
  }

 private:
  static constexpr size_t kPageSize = 256;
  struct Page {
    uint8_t bytes[kPageSize];
    uint8_t writable[kPageSize];
    uint8_t w1c[kPageSize];
  };
  static bool SamePage(uint64_t offset, unsigned width) {
    return width == 0 || offset / kPageSize == (offset + width - 1) / kPageSize;
  }
  // The page holding all of [offset, offset + width), when it is made.
  const Page* Within(uint64_t offset, unsigned width) const {
    return SamePage(offset, width) ? pages_[offset / kPageSize].get() : nullptr;
  }
  uint8_t ByteAt(uint64_t at) const {
    const Page* page = pages_[at / kPageSize].get();
    return page == nullptr ? 0 : page->bytes[at % kPageSize];
  }
  Page& Make(uint64_t at) {
    auto page = std::make_unique<Page>();
    std::memset(page->bytes, 0, kPageSize);
    std::memset(page->writable, writable_default_, kPageSize);
    std::memset(page->w1c, 0, kPageSize);
    pages_[at / kPageSize] = std::move(page);
    return *pages_[at / kPageSize];
  }
  Page& PageOf(uint64_t at) {
    Page* page = pages_[at / kPageSize].get();
    return page != nullptr ? *page : Make(at);
  }

  size_t size_;
  uint8_t writable_default_ = 0;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace sim
