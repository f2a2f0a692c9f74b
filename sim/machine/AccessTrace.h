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
  void Record(const Access& access) {
    ++total_;
    ++by_kind_[Kind(access.space, access.op)];
    last_ = access;
    if (access.unmodelled) NoteUnmodelled(access);
    if (entries_.size() < capacity_) {
      entries_.push_back(access);
    } else {
      ++dropped_;
    }
  }
  // The last access turned out to have no device behind it.
  void MarkLastUnmodelled() {
    last_.unmodelled = true;
    NoteUnmodelled(last_);
    if (dropped_ == 0 && !entries_.empty()) entries_.back().unmodelled = true;
  }
  const std::vector<Access>& Entries() const { return entries_; }
  uint64_t Total() const { return total_; }
  uint64_t Dropped() const { return dropped_; }
  uint64_t Unmodelled() const { return unmodelled_; }
  // Kept whatever the capacity, so a boot without a trace still names it.
  const std::optional<Access>& FirstUnmodelled() const { return first_unmodelled_; }
  // Accesses of one space and direction, all of them, kept or not.
  uint64_t Count(Space space, Op op) const { return by_kind_[Kind(space, op)]; }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }
  void Clear() {
    entries_.clear();
    total_ = dropped_ = unmodelled_ = 0;
    first_unmodelled_.reset();
    by_kind_.fill(0);
  }

 private:
  static constexpr size_t kSpaces = static_cast<size_t>(Space::GetSec) + 1;
  void NoteUnmodelled(const Access& access) {
    ++unmodelled_;
    if (!first_unmodelled_) first_unmodelled_ = access;
  }
  static size_t Kind(Space space, Op op) { return 2 * static_cast<size_t>(space) + static_cast<size_t>(op); }

  std::vector<Access> entries_;
  size_t capacity_ = 1u << 20;
  uint64_t total_ = 0;
  uint64_t dropped_ = 0;
  uint64_t unmodelled_ = 0;
  Access last_{};
  std::optional<Access> first_unmodelled_;
  std::array<uint64_t, 2 * kSpaces> by_kind_{};
};

}  // namespace sim
