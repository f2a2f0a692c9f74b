// The board controller on the LPC bus, ports 0x900-0xA03: a page-select
// register at 0x9FF and paged registers behind it. Page 0 port 0x904 bit 2
// reads 1 once the controller is ready; page 0x0C port 0x982 holds the
// board revision code; port 0xA03 (any page) holds the page to go back to.
#pragma once

#include <map>
#include <string>

#include "sim/machine/AccessTrace.h"
#include "sim/machine/Device.h"

namespace sim {

struct BoardControllerConfig {
  bool present = true;
  uint8_t revision_code = 0x01;
  bool never_ready = false;
  uint32_t ready_after_reads = 0;  // status reads on page 0 before ready shows
  uint8_t home_page = 0x00;        // what port 0xA03 reads
  // Paged registers at power-on: page << 16 | port -> value.
  std::map<uint32_t, uint8_t> registers;
};

class BoardController : public Device {
 public:
  static constexpr uint16_t kFirstPort = 0x900;
  static constexpr uint16_t kLastPort = 0xA03;
  static constexpr uint16_t kPageSelect = 0x9FF;
  static constexpr uint16_t kStatus = 0x904;
  static constexpr uint16_t kRevision = 0x982;
  static constexpr uint16_t kHomePage = 0xA03;
  static constexpr uint8_t kReady = 0x04;

  explicit BoardController(const BoardControllerConfig& config)
      : Device("board-controller"), config_(config), paged_(config.registers) {}

  uint8_t Page() const { return page_; }
  BoardControllerConfig& Config() { return config_; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (!Decodes(port, width)) return false;
    value = 0;
    for (unsigned i = 0; i < width; ++i) value |= uint32_t(ReadByte(static_cast<uint16_t>(port + i))) << (8 * i);
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (!Decodes(port, width)) return false;
    for (unsigned i = 0; i < width; ++i) WriteByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
    return true;
  }
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    if (space != static_cast<int>(Space::Io) || !Decodes(static_cast<uint16_t>(address), width)) return false;
    for (unsigned i = 0; i < width; ++i) paged_[Key(static_cast<uint16_t>(address + i))] = static_cast<uint8_t>(value >> (8 * i));
    return true;
  }
  // "absent": the ports read all-ones; "never-ready".
  bool SetFault(const std::string& mode) override {
    if (mode == "absent") {
      config_.present = false;
    } else if (mode == "never-ready") {
      config_.never_ready = true;
    } else {
      return false;
    }
    return true;
  }

 private:
  bool Decodes(uint16_t port, unsigned width) const {
    return config_.present && port >= kFirstPort && port + width - 1 <= kLastPort;
  }
  uint32_t Key(uint16_t port) const { return uint32_t(page_) << 16 | port; }

  uint8_t ReadByte(uint16_t port) {
    if (port == kPageSelect) return page_;
    if (port == kHomePage) return config_.home_page;
    if (page_ == 0 && port == kStatus) {
      const bool ready = !config_.never_ready && status_reads_ >= config_.ready_after_reads;
      ++status_reads_;
      return static_cast<uint8_t>((Stored(port) & ~kReady) | (ready ? kReady : 0));
    }
    if (page_ == 0x0C && port == kRevision) return config_.revision_code;
    return Stored(port);
  }
  void WriteByte(uint16_t port, uint8_t value) {
    if (port == kPageSelect) {
      page_ = value;
    } else {
      paged_[Key(port)] = value;
    }
  }
  uint8_t Stored(uint16_t port) const {
    auto it = paged_.find(Key(port));
    return it == paged_.end() ? 0 : it->second;
  }

  BoardControllerConfig config_;
  uint8_t page_ = 0;
  uint32_t status_reads_ = 0;
  std::map<uint32_t, uint8_t> paged_;
};

}  // namespace sim
