// The real-time clock and the two 128-byte CMOS banks: the lower bank
// (clock registers 0x00-0x0D, then RAM) through 0x70/0x71 and 0x74/0x75,
// the upper bank through 0x72/0x73 and 0x76/0x77. Time registers hold BCD
// unless register B selects binary; register A's update-in-progress bit can
// be held for a number of reads, or for ever.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/machine/Device.h"

namespace sim {

struct RtcTime {
  uint8_t seconds = 0, minutes = 0, hours = 0, day = 1, month = 1, year = 0;  // binary; year within the century
};

class RtcCmos : public Device {
 public:
  static constexpr uint8_t kStatusA = 0x0A;
  static constexpr uint8_t kStatusB = 0x0B;
  static constexpr uint8_t kStatusC = 0x0C;
  static constexpr uint8_t kStatusD = 0x0D;
  static constexpr uint8_t kUpdateInProgress = 0x80;

  RtcCmos() : Device("rtc-cmos") {
    lower_[kStatusA] = 0x26;
    lower_[kStatusB] = 0x02;  // 24-hour, BCD
    lower_[kStatusD] = 0x80;  // RAM and time valid
    SetTime(RtcTime{});
  }

  // Stores the time as the clock keeps it (BCD unless register B bit 2 is set).
  void SetTime(const RtcTime& time) {
    const uint8_t fields[][2] = {{0x00, time.seconds}, {0x02, time.minutes}, {0x04, time.hours},
                                 {0x07, time.day},     {0x08, time.month},   {0x09, time.year}};
    for (const auto& f : fields) lower_[f[0]] = Binary() ? f[1] : static_cast<uint8_t>((f[1] / 10) << 4 | f[1] % 10);
  }
  // Register A shows an update in progress for the next `reads` reads of it.
  void HoldUpdate(uint64_t reads) { update_reads_ = reads; }
  void SetUpdateStuck(bool stuck) { update_stuck_ = stuck; }
  uint64_t StatusAReads() const { return status_a_reads_; }

  std::array<uint8_t, 128>& Lower() { return lower_; }
  std::array<uint8_t, 128>& Upper() { return upper_; }

  // Every byte written through the data ports, with its value before the
  // first such write; presets through Lower()/Upper() are not writes.
  struct WrittenByte {
    unsigned bank;  // 0 lower, 1 upper
    uint8_t index;
    uint8_t before;
  };
  const std::vector<WrittenByte>& Written() const { return written_; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (width != 1) return false;
    switch (port) {
      case 0x71:
      case 0x75: value = ReadLower(lower_index_); return true;
      case 0x73:
      case 0x77: value = upper_[upper_index_]; return true;
      case 0x74: value = lower_index_; return true;
      case 0x76: value = upper_index_; return true;
      default: return false;
    }
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (width != 1) return false;
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (port) {
      case 0x70:  // bit 7 masks NMI; it is not part of the index
      case 0x74: lower_index_ = byte & 0x7F; return true;
      case 0x72:
      case 0x76: upper_index_ = byte & 0x7F; return true;
      case 0x71:
      case 0x75: WriteLower(lower_index_, byte); return true;
      case 0x73:
      case 0x77:
        NoteWrite(1, upper_index_, upper_[upper_index_]);
        upper_[upper_index_] = byte;
        return true;
      default: return false;
    }
  }

 private:
  bool Binary() const { return (lower_[kStatusB] & 0x04) != 0; }

  uint8_t ReadLower(uint8_t index) {
    if (index == kStatusA) {
      ++status_a_reads_;
      bool busy = update_stuck_;
      if (update_reads_ > 0) {
        --update_reads_;
        busy = true;
      }
      return static_cast<uint8_t>((lower_[kStatusA] & 0x7F) | (busy ? kUpdateInProgress : 0));
    }
    if (index == kStatusC) {
      const uint8_t flags = lower_[kStatusC];
      lower_[kStatusC] = 0;  // read to clear
      return flags;
    }
    return lower_[index];
  }
  void NoteWrite(unsigned bank, uint8_t index, uint8_t before) {
    const unsigned slot = bank * 128 + index;
    if (!noted_[slot]) {
      noted_[slot] = true;
      written_.push_back({bank, index, before});
    }
  }
  void WriteLower(uint8_t index, uint8_t value) {
    NoteWrite(0, index, lower_[index]);
    if (index == kStatusA) {
      lower_[kStatusA] = value & 0x7F;  // the update flag is the clock's own
    } else if (index != kStatusC && index != kStatusD) {
      lower_[index] = value;
    }
  }

  std::array<uint8_t, 128> lower_{};
  std::array<uint8_t, 128> upper_{};
  uint8_t lower_index_ = 0;
  uint8_t upper_index_ = 0;
  uint64_t update_reads_ = 0;
  bool update_stuck_ = false;
  uint64_t status_a_reads_ = 0;
  std::array<bool, 256> noted_{};
  std::vector<WrittenByte> written_;
};

}  // namespace sim
