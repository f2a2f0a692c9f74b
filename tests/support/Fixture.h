// Shared test helpers: a platform in a few lines, and queries over the
// access trace and the foundation's log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/HostPlatform.h"

namespace testing_support {

using sim::Access;
using sim::Op;
using sim::Space;

// Both configurations default to value-initialised ones, so MakePlatform() gives the standard
// machine. The caller owns the platform and must keep it alive while it uses references into its
// machine, memory or foundation.
inline std::unique_ptr<sim::host::HostPlatform> MakePlatform(const sim::MachineConfig& machine = {},
                                                             const sim::FoundationConfig& foundation = {}) {
  return std::make_unique<sim::host::HostPlatform>(machine, foundation);
}

// Returns copies in trace order. The address must equal the recorded one, so a wider access that
// starts lower and merely covers the address is not found.
inline std::vector<Access> Accesses(const sim::Machine& m, Space space, Op op, uint64_t address) {
  std::vector<Access> out;
  for (const auto& a : m.Trace().Entries()) {
    if (a.space == space && a.op == op && a.address == address) out.push_back(a);
  }
  return out;
}

// Values keep trace order, so back() is the last one written; the result is empty when nothing was
// written, and back() then must not be called.
inline std::vector<uint64_t> WrittenValues(const sim::Machine& m, Space space, uint64_t address) {
  std::vector<uint64_t> out;
  for (const auto& a : Accesses(m, space, Op::Write, address)) out.push_back(a.value);
  return out;
}

// Index in the trace of the first access matching, or -1.
inline long IndexOf(const sim::Machine& m, Space space, Op op, uint64_t address, long from = 0) {
  const auto& e = m.Trace().Entries();
  for (long i = from; i < static_cast<long>(e.size()); ++i) {
    if (e[i].space == space && e[i].op == op && e[i].address == address) return i;
  }
  return -1;
}

// For 0:31.4 register 0x20 the parts are 31 << 15 = 0xF8000, 4 << 12 = 0x4000 and 0x20, giving
// offset 0xFC020 and address 0xE00FC020. Keep reg below 0x1000, or its high bits merge into the
// function number.
inline uint64_t PciAddr(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg) {
  return 0xE0000000ull + (uint64_t(bus) << 20 | uint64_t(dev) << 15 | uint64_t(fn) << 12 | reg);
}

// Services called, in order, optionally only those at a given name.
inline std::vector<sim::CallRecord> Calls(const sim::Foundation& f, const std::string& service = "") {
  std::vector<sim::CallRecord> out;
  for (const auto& c : f.Log()) {
    if (service.empty() || c.service == service) out.push_back(c);
  }
  return out;
}

// The service must match exactly, the detail only in part; an empty detail_part matches every
// detail. To find the next match pass the previous index plus one; from must not be negative.
inline long LogIndex(const sim::Foundation& f, const std::string& service, const std::string& detail_part = "",
                     long from = 0) {
  const auto& log = f.Log();
  for (long i = from; i < static_cast<long>(log.size()); ++i) {
    if (log[i].service == service && log[i].detail.find(detail_part) != std::string::npos) return i;
  }
  return -1;
}

template <class T>
T GuestRead(sim::GuestMemory& memory, sim::GuestAddr address) {
  T value{};
  memory.ReadValue(address, value);
  return value;
}

}  // namespace testing_support
