// Ordered record of every hardware access the module makes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Space : uint8_t { Io, Mmio, Pci, Msr, CpuId, ControlRegister, GetSec };
enum class Op : uint8_t { Read, Write };

const char* SpaceName(Space space);

struct Access {
  Space space;
  Op op;
  uint8_t width;       // bytes; 0 for CPUID
  bool unmodelled;     // no device claimed the address: read all-ones, write dropped
  uint64_t address;    // port, physical address (PCI: its window address), MSR index, CPUID leaf,
                       // control-register number or GETSEC leaf
  uint64_t value;      // value read or written (CPUID, GETSEC: EAX out)
  uint64_t time_ns;    // virtual time at the access
};

std::string FormatAccess(const Access& access);

class AccessTrace {
 public:
  // Counts every access and keeps it while there is room. Built in place:
  // a polling loop records hundreds of millions of accesses.
  [[gnu::always_inline]] void Record(Space space, Op op, uint8_t width, bool unmodelled, uint64_t address,
                                     uint64_t value, uint64_t time_ns) {
    ++by_kind_[Kind(space, op)];
    last_kept_ = entries_.size() < capacity_;
    if (last_kept_) Keep(space, op, width, unmodelled, address, value, time_ns);
    if (unmodelled) NoteUnmodelled(space, op, width, address, value, time_ns);
  }
  void Record(const Access& a) { Record(a.space, a.op, a.width, a.unmodelled, a.address, a.value, a.time_ns); }
  // The access just recorded turned out to have no device behind it.
  void MarkLastUnmodelled(Space space, Op op, uint8_t width, uint64_t address, uint64_t value, uint64_t time_ns) {
    NoteUnmodelled(space, op, width, address, value, time_ns);
    if (last_kept_) entries_.back().unmodelled = true;
  }
  const std::vector<Access>& Entries() const { return entries_; }
  uint64_t Total() const {
    uint64_t total = 0;
    for (uint64_t n : by_kind_) total += n;
    return total;
  }
  // Every access is either kept or dropped.
  uint64_t Dropped() const { return Total() - entries_.size(); }
  uint64_t Unmodelled() const { return unmodelled_; }
  // Kept whatever the capacity, so a boot without a trace still names it.
  const std::optional<Access>& FirstUnmodelled() const { return first_unmodelled_; }
  // Accesses of one space and direction, all of them, kept or not.
  uint64_t Count(Space space, Op op) const { return by_kind_[Kind(space, op)]; }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }
  void Clear() {
    entries_.clear();
    unmodelled_ = 0;
    last_kept_ = false;
    first_unmodelled_.reset();
    by_kind_.fill(0);
  }

 private:
  static constexpr size_t kSpaces = static_cast<size_t>(Space::GetSec) + 1;
  // Out of line, so that the vector's temporaries stay out of every caller's frame.
  [[gnu::noinline]] void Keep(Space space, Op op, uint8_t width, bool unmodelled, uint64_t address, uint64_t value,
                              uint64_t time_ns) {
    entries_.push_back({space, op, width, unmodelled, address, value, time_ns});
  }
  [[gnu::noinline]] void NoteUnmodelled(Space space, Op op, uint8_t width, uint64_t address, uint64_t value,
                                        uint64_t time_ns) {
    ++unmodelled_;
    if (!first_unmodelled_) first_unmodelled_ = Access{space, op, width, true, address, value, time_ns};
  }
  static size_t Kind(Space space, Op op) { return 2 * static_cast<size_t>(space) + static_cast<size_t>(op); }

  std::vector<Access> entries_;
  size_t capacity_ = 1u << 20;
  uint64_t unmodelled_ = 0;
  bool last_kept_ = false;
  std::optional<Access> first_unmodelled_;
  std::array<uint64_t, 2 * kSpaces> by_kind_{};
};

}  // namespace sim
