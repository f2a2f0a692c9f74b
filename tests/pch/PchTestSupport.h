// Shared by the PCH tests: the writes a step made, in order, in a form that
// reads like the description (space, width, address, value).
#pragma once

#include <ostream>
#include <vector>

#include "support/Fixture.h"

namespace pch_test {

struct Write {
  sim::Space space;
  unsigned width;
  uint64_t address;
  uint64_t value;
  bool operator==(const Write& o) const {
    return space == o.space && width == o.width && address == o.address && value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Write& w) {
  return out << sim::SpaceName(w.space) << " w" << w.width << " 0x" << std::hex << w.address << " = 0x" << w.value
             << std::dec;
}

inline Write Pci(uint8_t dev, uint8_t fn, uint16_t reg, unsigned width, uint64_t value) {
  return {sim::Space::Pci, width, testing_support::PciAddr(0, dev, fn, reg), value};
}
inline Write Sb(uint8_t pid, uint16_t offset, unsigned width, uint64_t value) {
  return {sim::Space::Mmio, width, 0xFD000000ull | uint64_t(pid) << 16 | offset, value};
}
inline Write Io(uint16_t port, unsigned width, uint64_t value) { return {sim::Space::Io, width, port, value}; }

// Writes in the trace from index `from` on.
inline std::vector<Write> WritesSince(const sim::Machine& m, size_t from = 0) {
  std::vector<Write> out;
  const auto& e = m.Trace().Entries();
  for (size_t i = from; i < e.size(); ++i) {
    if (e[i].op == sim::Op::Write) out.push_back({e[i].space, e[i].width, e[i].address, e[i].value});
  }
  return out;
}

// Number of reads of 0xC7:0x3418 from index `from` on.
inline size_t ReadBacks(const sim::Machine& m, size_t from = 0) {
  size_t n = 0;
  const auto& e = m.Trace().Entries();
  for (size_t i = from; i < e.size(); ++i) {
    if (e[i].op == sim::Op::Read && e[i].space == sim::Space::Mmio && e[i].address == 0xFDC73418) ++n;
  }
  return n;
}

}  // namespace pch_test
