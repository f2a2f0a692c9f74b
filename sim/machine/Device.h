// A device model claims the accesses it decodes; anything unclaimed reads
// as all-ones. Decoding is the device's own business, so devices whose
// base is programmed at run time (ACPI, SMBus, TCO) follow their registers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// For the few functions every access passes through: UBSan's vptr check
// costs a hash and a cache probe at each member access there, a third of a
// poll, and the objects they reach come from the machine's own typed tables
// (found by dynamic_cast when attached), so it could only find an object
// already freed, which AddressSanitizer reports anyway.
#define SIM_ACCESS_PATH __attribute__((no_sanitize("vptr")))

namespace sim {

class Machine;

class Device {
 public:
  explicit Device(std::string name) : name_(std::move(name)) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& Name() const { return name_; }

  // Where this model decodes has moved (a base register changed): the
  // machine's map of who may claim which address is stale. Registers
  // watched with RegisterBlock::WatchDecode announce themselves.
  void NoteDecodeChange() const {
    if (decode_generation_ != nullptr) ++*decode_generation_;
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
  // Where the MMIO accesses this model may claim start, as its state stands
  // now: [base, base + size), a superset of what MmioRead and MmioWrite
  // claim (size 0: nowhere). The machine offers an access only to the
  // models whose range holds it, so every register the range follows must
  // announce its changes (NoteDecodeChange). False: anywhere, as by default.
  virtual bool MmioRange(uint64_t& base, uint64_t& size) const {
    (void)base, (void)size;
    return false;
  }
  bool Declines(Kind kind) {
    declined_ |= uint8_t(1u << kind);
    return false;
  }
  bool Declined(Kind kind) const { return (declined_ & (1u << kind)) != 0; }

  std::string name_;
  uint8_t declined_ = 0;
  uint64_t* decode_generation_ = nullptr;  // the machine's, once attached
};

// Little-endian byte-array registers with per-bit write and write-one-to-clear
// masks. Storage comes in pages made on first use: most of a 4 KiB
// configuration space or a 64 KiB sideband port is never touched, and a
// page never made reads as zero with no bit writable.
class RegisterBlock {
 public:
  explicit RegisterBlock(size_t size) : size_(size), pages_((size + kPageSize - 1) / kPageSize) {}
  // A copy holds the values and masks; it places nothing, so it watches nothing.
  RegisterBlock(const RegisterBlock& other) : size_(other.size_), writable_default_(other.writable_default_) {
    pages_.resize(other.pages_.size());
    for (size_t i = 0; i < pages_.size(); ++i) {
      if (other.pages_[i]) pages_[i] = std::make_unique<Page>(*other.pages_[i]);
    }
  }
  RegisterBlock& operator=(const RegisterBlock&) = delete;

  // Bytes that place the owner's decoding (a base register): a change to
  // their value, by software or by a test setting them directly, is
  // announced to the owner's machine.
  void WatchDecode(const Device& owner, uint32_t offset, unsigned width) {
    if (watches_ == kMaxWatches || (watcher_ != nullptr && watcher_ != &owner)) {
      throw std::logic_error("a register block watches at most two ranges, for one owner");
    }
    watcher_ = &owner;
    watched_[watches_++] = {offset, offset + width};
  }

  size_t Size() const { return size_; }
  bool Contains(uint64_t offset, unsigned width) const { return offset + width <= size_; }

  [[gnu::always_inline]] uint64_t Read(uint64_t offset, unsigned width) const {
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
    const Before before = Watching(offset, width);
    Page* page = SamePage(offset, width) ? pages_[offset / kPageSize].get() : nullptr;
    if (page == nullptr && writable_default_ != 0 && SamePage(offset, width)) page = &Make(offset);
    const size_t k = offset % kPageSize;
    switch (page != nullptr ? width : 0) {
      case 1: Merge<uint8_t>(*page, k, value); break;
      case 2: Merge<uint16_t>(*page, k, value); break;
      case 4: Merge<uint32_t>(*page, k, value); break;
      case 8: Merge<uint64_t>(*page, k, value); break;
      default:
        for (unsigned i = 0; i < width; ++i) {
          const uint64_t at = offset + i;
          Page* p = pages_[at / kPageSize].get();
          // A page never made has no writable bit unless the whole block is writable.
          if (p == nullptr && writable_default_ == 0) continue;
          if (p == nullptr) p = &Make(at);
          Merge<uint8_t>(*p, at % kPageSize, value >> (8 * i));
        }
    }
    Announce(offset, width, before);
  }
  // Hardware-side update: sets the value regardless of masks.
  void Set(uint64_t offset, unsigned width, uint64_t value) {
    const Before before = Watching(offset, width);
    for (unsigned i = 0; i < width; ++i) PageOf(offset + i).bytes[(offset + i) % kPageSize] = static_cast<uint8_t>(value >> (8 * i));
    Announce(offset, width, before);
  }
  [[gnu::always_inline]] uint64_t Get(uint64_t offset, unsigned width) const { return Read(offset, width); }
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
  static constexpr unsigned kMaxWatches = 2;
  struct Range {
    uint32_t begin, end;
  };
  // The value of watched bytes before a change, to tell afterwards whether
  // it moved anything; wider than a value, a change is assumed.
  struct Before {
    bool watched;
    uint64_t value;
  };
  [[gnu::always_inline]] Before Watching(uint64_t offset, unsigned width) const {
    if (watches_ == 0 || !Watched(offset, width)) return {false, 0};
    return {true, width <= 8 ? Read(offset, width) : ~Read(offset, 8)};
  }
  [[gnu::always_inline]] void Announce(uint64_t offset, unsigned width, Before before) const {
    if (before.watched && (width > 8 || Read(offset, width) != before.value)) watcher_->NoteDecodeChange();
  }
  bool Watched(uint64_t offset, unsigned width) const {
    for (unsigned i = 0; i < watches_; ++i) {
      if (offset < watched_[i].end && watched_[i].begin < offset + width) return true;
    }
    return false;
  }
  struct Page {
    uint8_t bytes[kPageSize];
    uint8_t writable[kPageSize];
    uint8_t w1c[kPageSize];
  };
  // Bytes [k, k + sizeof(T)) of one page take a write; the masks apply bit by bit.
  template <class T>
  static void Merge(Page& page, size_t k, uint64_t value) {
    T b, writable, w1c;
    std::memcpy(&b, page.bytes + k, sizeof b);
    std::memcpy(&writable, page.writable + k, sizeof writable);
    std::memcpy(&w1c, page.w1c + k, sizeof w1c);
    const T in = static_cast<T>(value);
    b = static_cast<T>((b & ~writable) | (in & writable));
    b = static_cast<T>(b & ~(in & w1c));
    std::memcpy(page.bytes + k, &b, sizeof b);
  }
  [[gnu::always_inline]] static bool SamePage(uint64_t offset, unsigned width) {
    return width == 0 || offset / kPageSize == (offset + width - 1) / kPageSize;
  }
  // The page holding all of [offset, offset + width), when it is made.
  [[gnu::always_inline]] const Page* Within(uint64_t offset, unsigned width) const {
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
  uint8_t watches_ = 0;
  Range watched_[kMaxWatches]{};
  const Device* watcher_ = nullptr;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace sim
