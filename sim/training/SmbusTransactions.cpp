#include "sim/training/SmbusTransactions.h"

namespace sim::training {

namespace {

constexpr uint64_t kSmbusBaseRegister = 0xE0000000ull | 31u << 15 | 4u << 12 | 0x20;
constexpr uint8_t kStart = 0x40;
constexpr uint8_t kDoneMask = 0x9E;

enum Register : uint16_t {
  kHostStatus = 0x00,
  kHostControl = 0x02,
  kHostCommand = 0x03,
  kTransmitAddress = 0x04,
  kHostData0 = 0x05,
  kHostData1 = 0x06,
};

}  // namespace

std::vector<SmbusTransaction> SmbusTransactionsIn(const std::vector<Access>& entries, size_t begin, size_t end) {
  std::vector<SmbusTransaction> out;
  if (end > entries.size()) end = entries.size();
  bool have_base = false;
  uint16_t base = 0;
  SmbusTransaction next;  // registers as written so far
  SmbusTransaction* open = nullptr;
  for (size_t i = begin; i < end; ++i) {
    const Access& a = entries[i];
    if (a.space == Space::Pci && a.op == Op::Read && a.address == kSmbusBaseRegister && a.width == 4) {
      base = static_cast<uint16_t>(a.value & 0xFFE0u);
      have_base = true;
      continue;
    }
    if (!have_base || a.space != Space::Io || a.width != 1 || a.address < base || a.address > base + 0x0Fu) continue;
    const auto reg = static_cast<uint16_t>(a.address - base);
    const auto value = static_cast<uint8_t>(a.value);
    if (a.op == Op::Write) {
      switch (reg) {
        case kHostCommand: next.command = value; break;
        case kTransmitAddress: next.address = value; break;
        case kHostData0: next.data_out = static_cast<uint16_t>((next.data_out & 0xFF00u) | value); break;
        case kHostData1: next.data_out = static_cast<uint16_t>((next.data_out & 0x00FFu) | value << 8); break;
        case kHostControl:
          if ((value & kStart) != 0) {
            next.control = static_cast<uint8_t>(value & ~kStart);
            out.push_back(next);
            open = &out.back();
          }
          break;
        default: break;
      }
      continue;
    }
    if (open == nullptr) continue;
    if (reg == kHostStatus && !open->completed && (value & kDoneMask) != 0) {
      open->completed = true;
      open->status = value;
    } else if (open->completed && reg == kHostData0) {
      open->data_in = static_cast<uint16_t>((open->data_in & 0xFF00u) | value);
    } else if (open->completed && reg == kHostData1) {
      open->data_in = static_cast<uint16_t>((open->data_in & 0x00FFu) | value << 8);
    }
  }
  return out;
}

}  // namespace sim::training
