#include "sim/training/SmbusTransactions.h"

#include "sim/machine/devices/SmbusHost.h"

namespace sim::training {

namespace {

constexpr uint64_t kSmbusBaseRegister = 0xE0000000ull | 31u << 15 | 4u << 12 | 0x20;
constexpr uint8_t kStart = SmbusHost::kStart;
constexpr uint8_t kDoneMask = 0x9E;

// The register offsets the host-controller model decodes.
constexpr uint16_t kHostStatus = SmbusHost::kHostStatus;
constexpr uint16_t kHostControl = SmbusHost::kHostControl;
constexpr uint16_t kHostCommand = SmbusHost::kHostCommand;
constexpr uint16_t kTransmitAddress = SmbusHost::kTransmitAddress;
constexpr uint16_t kHostData0 = SmbusHost::kHostData0;
constexpr uint16_t kHostData1 = SmbusHost::kHostData1;

uint16_t WithLow(uint16_t word, uint8_t low) { return static_cast<uint16_t>((word & 0xFF00u) | low); }
uint16_t WithHigh(uint16_t word, uint8_t high) { return static_cast<uint16_t>((word & 0x00FFu) | high << 8); }

}  // namespace

void SmbusTransactionDecoder::Feed(const Access& a) {
  if (a.space == Space::Pci && a.op == Op::Read && a.address == kSmbusBaseRegister && a.width == 4) {
    base_ = static_cast<uint16_t>(a.value & 0xFFE0u);
    have_base_ = true;
    return;
  }
  if (!have_base_ || a.space != Space::Io || a.width != 1 || a.address < base_ || a.address > base_ + 0x0Fu) return;
  const auto reg = static_cast<uint16_t>(a.address - base_);
  const auto value = static_cast<uint8_t>(a.value);
  if (a.op == Op::Write) {
    switch (reg) {
      case kHostCommand: next_.command = value; break;
      case kTransmitAddress: next_.address = value; break;
      case kHostData0: next_.data_out = WithLow(next_.data_out, value); break;
      case kHostData1: next_.data_out = WithHigh(next_.data_out, value); break;
      case kHostControl:
        if ((value & kStart) != 0) {
          next_.control = static_cast<uint8_t>(value & ~kStart);
          transactions_.push_back(next_);
          open_ = true;
        }
        break;
      default: break;
    }
    return;
  }
  if (!open_) return;
  SmbusTransaction& t = transactions_.back();
  if (reg == kHostStatus && !t.completed && (value & kDoneMask) != 0) {
    t.completed = true;
    t.status = value;
  } else if (t.completed && reg == kHostData0) {
    t.data_in = WithLow(t.data_in, value);
  } else if (t.completed && reg == kHostData1) {
    t.data_in = WithHigh(t.data_in, value);
  }
}

std::vector<SmbusTransaction> SmbusTransactionsIn(const std::vector<Access>& entries, size_t begin, size_t end) {
  SmbusTransactionDecoder decoder;
  for (size_t i = begin; i < end && i < entries.size(); ++i) decoder.Feed(entries[i]);
  return decoder.Transactions();
}

}  // namespace sim::training
