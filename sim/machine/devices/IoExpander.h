// A 24-bit I2C I/O expander: three 8-bit ports behind a command byte.
// Registers 0x00-0x02 input, 0x04-0x06 output, 0x08-0x0A polarity
// inversion, 0x0C-0x0E configuration (1 = input). Command bit 7 makes the
// pointer step through the three ports of the register group after each
// byte, wrapping within the group.
#pragma once

#include <array>
#include <cstdint>

#include "sim/machine/devices/SmbusTarget.h"

namespace sim {

class IoExpander : public RecordingTarget {
 public:
  static constexpr uint8_t kInput = 0x00;
  static constexpr uint8_t kOutput = 0x04;
  static constexpr uint8_t kPolarity = 0x08;
  static constexpr uint8_t kConfiguration = 0x0C;
  static constexpr uint8_t kAutoIncrement = 0x80;

  IoExpander() {
    Set(kOutput, 0xFFFFFF);
    Set(kPolarity, 0);
    Set(kConfiguration, 0xFFFFFF);
  }

  // A register group as a 24-bit image, port 0 in bits 7:0.
  uint32_t Image(uint8_t group) const {
    return uint32_t(regs_[group]) | uint32_t(regs_[group + 1]) << 8 | uint32_t(regs_[group + 2]) << 16;
  }
  // Levels driven on the pins from outside (inputs read them).
  void SetPinLevels(uint32_t levels) { pins_ = levels & 0xFFFFFF; }

 protected:
  void OnStart(bool read) override {
    if (!read) expect_command_ = true;
  }
  bool OnWrite(uint8_t byte) override {
    if (expect_command_) {
      expect_command_ = false;
      auto_increment_ = (byte & kAutoIncrement) != 0;
      pointer_ = byte & 0x0F;
      return true;
    }
    if (pointer_ >= kOutput && (pointer_ & 3) != 3) regs_[pointer_] = byte;
    Advance();
    return true;
  }
  uint8_t OnRead() override {
    uint8_t value = regs_[pointer_ & 0x0F];
    if (pointer_ < kOutput) value = InputPort(pointer_);
    Advance();
    return value;
  }

 private:
  void Set(uint8_t group, uint32_t image) {
    for (int i = 0; i < 3; ++i) regs_[group + i] = static_cast<uint8_t>(image >> (8 * i));
  }
  uint8_t InputPort(uint8_t port) const {
    if (port > 2) return 0xFF;
    const uint32_t config = Image(kConfiguration), output = Image(kOutput);
    const uint32_t level = (pins_ & config) | (output & ~config);
    return static_cast<uint8_t>(((level ^ Image(kPolarity)) >> (8 * port)) & 0xFF);
  }
  void Advance() {
    if (!auto_increment_) return;
    const uint8_t group = pointer_ & 0x0C, port = pointer_ & 3;
    pointer_ = static_cast<uint8_t>(group | (port >= 2 ? 0 : port + 1));
  }

  std::array<uint8_t, 16> regs_{};
  uint32_t pins_ = 0xFFFFFF;  // pulled up
  uint8_t pointer_ = 0;
  bool auto_increment_ = false;
  bool expect_command_ = false;
};

}  // namespace sim
