// The sideband bridge's message interface (configuration registers 0xD0-0xDC)
// and its hide bit (0xE1). Software loads address, data, opcode and byte
// enables, sets the busy bit, and the fabric answers after a latency with a
// response code in bits 2:1 of 0xD8 while clearing busy. Some units (the GPIO
// lock registers) can only be written this way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/Device.h"

namespace sim {

struct SidebandMessage {
  uint8_t pid;
  uint16_t offset;
  uint32_t extended_offset;  // 0xDC
  uint8_t opcode;
  uint8_t byte_enables;  // 0xDA bits 15:12
  uint32_t data;
  uint64_t start_ns;
  uint8_t response;  // what the fabric answered; meaningful once completed
  bool completed;
};

// Calls write(offset, byte) for each byte the message enables that lies inside regs.
template <class Write>
void ForEachEnabledByte(const RegisterBlock& regs, const SidebandMessage& m, Write write) {
  for (unsigned byte = 0; byte < 4; ++byte) {
    if (((m.byte_enables >> byte) & 1) != 0 && regs.Contains(m.offset + byte, 1)) {
      write(uint32_t(m.offset + byte), uint8_t(m.data >> (8 * byte)), byte);
    }
  }
}

class SidebandMessageInterface {
 public:
  static constexpr uint16_t kAddress = 0xD0;
  static constexpr uint16_t kData = 0xD4;
  static constexpr uint16_t kStatus = 0xD8;
  static constexpr uint16_t kRouting = 0xDA;
  static constexpr uint16_t kExtendedAddress = 0xDC;
  static constexpr uint16_t kHide = 0xE1;
  static constexpr uint16_t kBusy = 0x0001;
  static constexpr uint16_t kResponseMask = 0x0006;
  static constexpr uint8_t kResponseSuccess = 0;
  static constexpr uint8_t kResponseUnsuccessful = 1;
  static constexpr uint8_t kOpcodeRegisterWrite = 0x13;

  // Delivers a message to the unit it names and returns the unit's response code.
  using Sink = std::function<uint8_t(const SidebandMessage&)>;

  struct Settings {
    uint64_t latency_ns = 2000;    // busy time of one message
    bool never_completes = false;  // a started message keeps busy set for ever
    bool stuck_busy = false;       // busy set from power-on, nothing is ever sent
    bool force_response = false;   // answer every message with `response`
    uint8_t response = 0;
  };

  void Install(RegisterBlock& config) {
    config.SetWritable(kAddress, 4, 0xFFFFFFFF);
    config.SetWritable(kData, 4, 0xFFFFFFFF);
    config.SetWritable(kStatus, 2, 0xFFF9);  // response bits are the fabric's
    config.SetWritable(kRouting, 2, 0xFFFF);
    config.SetWritable(kExtendedAddress, 4, 0xFFFFFFFF);
    config.SetWritable(kHide, 1, 0x01);
  }
  void Configure(RegisterBlock& config, const Settings& settings) {
    settings_ = settings;
    if (settings_.stuck_busy) SetBusy(config, true);
  }
  Settings& Current() { return settings_; }
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  [[gnu::always_inline]] static bool Hidden(const RegisterBlock& config) { return (config.Get(kHide, 1) & 1) != 0; }
  static bool TouchesHide(uint16_t offset, unsigned width) { return offset <= kHide && kHide < offset + width; }

  // Whether a read may see a message complete (cheap: the bridge asks on every read).
  [[gnu::always_inline]] bool Completes(uint16_t offset, unsigned width) const {
    return in_flight_ && !settings_.never_completes && Overlaps(offset, width, kStatus, 2);
  }
  // Brings the busy bit up to date before software reads the status.
  void BeforeRead(RegisterBlock& config, uint16_t offset, unsigned width, uint64_t now_ns) {
    if (!Completes(offset, width)) return;
    SidebandMessage& message = messages_.back();
    if (now_ns < message.start_ns + settings_.latency_ns) return;
    // A forced error answer means the unit never took the message.
    uint8_t response = settings_.response;
    if (!settings_.force_response || response == kResponseSuccess) {
      response = sink_ ? sink_(message) : kResponseUnsuccessful;
    }
    message.response = response;
    message.completed = true;
    in_flight_ = false;
    config.Set(kStatus, 2, (config.Get(kStatus, 2) & ~uint64_t(kResponseMask | kBusy)) | (uint64_t(response & 3) << 1));
  }
  // The busy bit is set by software and cleared only by the fabric.
  void BeforeWrite(const RegisterBlock& config) { was_busy_ = (config.Get(kStatus, 2) & kBusy) != 0; }
  void AfterWrite(RegisterBlock& config, uint16_t offset, unsigned width, uint64_t now_ns) {
    if (!Overlaps(offset, width, kStatus, 2)) return;
    const bool busy = (config.Get(kStatus, 2) & kBusy) != 0;
    if (was_busy_) {
      SetBusy(config, true);
      return;
    }
    if (!busy) return;
    const uint32_t address = uint32_t(config.Get(kAddress, 4));
    const uint16_t status = uint16_t(config.Get(kStatus, 2));
    messages_.push_back({uint8_t(address >> 24), uint16_t(address), uint32_t(config.Get(kExtendedAddress, 4)),
                         uint8_t(status >> 8), uint8_t((config.Get(kRouting, 2) >> 12) & 0xF),
                         uint32_t(config.Get(kData, 4)), now_ns, 0, false});
    in_flight_ = true;
  }

  // Every message software started, in order.
  const std::vector<SidebandMessage>& Messages() const { return messages_; }

  // Fault modes of the message interface; false for any other name.
  bool SetFault(RegisterBlock& config, const std::string& mode) {
    if (mode == "message-stuck-busy") {
      settings_.stuck_busy = true;
      SetBusy(config, true);
    } else if (mode == "message-never-completes") {
      settings_.never_completes = true;
    } else if (mode == "message-error") {
      settings_.force_response = true;
      settings_.response = kResponseUnsuccessful;
    } else {
      return false;
    }
    return true;
  }

 private:
  [[gnu::always_inline]] static bool Overlaps(uint16_t at, unsigned width, uint16_t reg, unsigned size) {
    return at < reg + size && reg < at + width;
  }
  static void SetBusy(RegisterBlock& config, bool busy) {
    const uint64_t status = config.Get(kStatus, 2);
    config.Set(kStatus, 2, busy ? (status | kBusy) : (status & ~uint64_t(kBusy)));
  }

  Settings settings_;
  Sink sink_;
  std::vector<SidebandMessage> messages_;
  bool in_flight_ = false;
  bool was_busy_ = false;
};

}  // namespace sim
