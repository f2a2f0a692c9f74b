// The sideband bridge, 0:31:1, and the private-register window it places:
// 16 MiB of MMIO in which port pid owns the 64 KiB at base + (pid << 16).
// Ports exist only once a model adds them; any other port reads all-ones
// and is flagged unmodelled, as are all accesses while the window is closed.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/devices/SidebandMessage.h"

namespace sim {

class SidebandBridge : public PciFunction {
 public:
  static constexpr uint16_t kCommand = 0x04;
  static constexpr uint16_t kWindowBase = 0x10;
  static constexpr uint8_t kMemoryDecode = 0x02;

  SidebandBridge() : PciFunction("sideband-bridge", {0, 31, 1}, 0x8086, 0xA120) {
    Config().WatchDecode(*this, kWindowBase, 8);  // places the window
    Config().SetWritable(kCommand, 1, 0x06);
    Config().Set(kWindowBase, 4, 0x4);  // 64-bit memory BAR; type bits read-only
    Config().SetWritable(kWindowBase, 4, 0xFF000000);
    Config().SetWritable(kWindowBase + 4, 4, 0xFFFFFFFF);
    message_.Install(Config());
  }
  uint64_t WindowBase() const { return Config().Get(kWindowBase, 8) & ~0xFFFFFFull; }
  bool MemoryDecode() const { return (Config().Get(kCommand, 1) & kMemoryDecode) != 0; }
  // As earlier firmware would have left it, for tests that skip the early stage.
  void Open(uint32_t base) {
    Config().Set(kWindowBase, 4, (base & 0xFF000000u) | 0x4);
    Config().Set(kCommand, 1, Config().Get(kCommand, 1) | kMemoryDecode);
  }

  // Message interface and hiding. While hidden the whole configuration space
  // reads all-ones and only the hide register takes writes; the window it
  // placed keeps decoding.
  SidebandMessageInterface& Messages() { return message_; }
  const SidebandMessageInterface& Messages() const { return message_; }
  SIM_ACCESS_PATH bool Hidden() const { return SidebandMessageInterface::Hidden(Config()); }
  void SetHidden(bool hidden) { Config().Set(SidebandMessageInterface::kHide, 1, hidden ? 1 : 0); }
  SIM_ACCESS_PATH uint32_t ConfigRead(uint16_t offset, unsigned width) override {
    if (Present() && Hidden()) return uint32_t(AllOnes(width));
    if (message_.Completes(offset, width)) message_.BeforeRead(Config(), offset, width, NowNs());
    return PciFunction::ConfigRead(offset, width);
  }
  SIM_ACCESS_PATH void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override {
    if (Present() && Hidden()) {
      const uint16_t hide = SidebandMessageInterface::kHide;
      if (SidebandMessageInterface::TouchesHide(offset, width)) Config().Write(hide, 1, value >> (8 * (hide - offset)));
      return;
    }
    message_.BeforeWrite(Config());
    PciFunction::ConfigWrite(offset, width, value);
    if (Present()) message_.AfterWrite(Config(), offset, width, NowNs());
  }
  bool SetFault(const std::string& mode) override {
    return message_.SetFault(Config(), mode) || PciFunction::SetFault(mode);
  }

 private:
  uint64_t NowNs() const { return machine_ != nullptr ? machine_->Clock().NowNs() : 0; }
  SidebandMessageInterface message_;
};

class SidebandWindow : public Device {
 public:
  static constexpr uint64_t kSize = 1ull << 24;
  static constexpr uint32_t kPortSize = 0x10000;

  // Behaviour attached to a register: BeforeRead runs before the stored
  // bytes are returned (to bring time-driven state up to date), AfterWrite
  // after the masks have been applied. Either may be empty.
  struct Behaviour {
    std::function<void(uint16_t offset, unsigned width)> before_read;
    std::function<void(uint16_t offset, unsigned width, uint32_t value)> after_write;
  };
  struct Access {
    Op op;
    uint8_t pid;
    uint16_t offset;
    uint8_t width;
    uint32_t value;
  };

  explicit SidebandWindow(const SidebandBridge& bridge) : Device("sideband"), bridge_(bridge) {}

  // Adds a port of plain storage (every bit writable); returns its registers
  // so that the caller can set read-only or write-one-to-clear masks.
  RegisterBlock& AddPort(uint8_t pid) {
    auto& port = ports_[pid];
    if (!port) {
      port = std::make_unique<Port>();
      port->regs.SetAllWritable();
      by_pid_[pid] = port.get();
    }
    return port->regs;
  }
  bool HasPort(uint8_t pid) const { return by_pid_[pid] != nullptr; }
  RegisterBlock& Registers(uint8_t pid) { return AddPort(pid); }
  static constexpr uint64_t kDefaultBase = 0xFD000000;

  // Hardware-side preset and read-back, bypassing masks and behaviour.
  void Set(uint8_t pid, uint16_t offset, unsigned width, uint32_t value) { AddPort(pid).Set(offset, width, value); }
  // A machine description's preset by address: taken at the window's base,
  // or at the fixed base while the window is not yet placed; modelled ports only.
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    const uint64_t base = bridge_.WindowBase() != 0 ? bridge_.WindowBase() : kDefaultBase;
    if (space != int(Space::Mmio) || width > 4 || address < base || address + width > base + kSize) return false;
    const uint8_t pid = uint8_t((address - base) >> 16);
    if ((address & 0xFFFF) + width > kPortSize || !HasPort(pid)) return false;
    Set(pid, OffsetOf(address), width, uint32_t(value));
    return true;
  }
  uint32_t Get(uint8_t pid, uint16_t offset, unsigned width = 4) const {
    const Port* port = by_pid_[pid];
    return port == nullptr ? uint32_t(AllOnes(width)) : uint32_t(port->regs.Get(offset, width));
  }
  // Attaches behaviour to the register [offset, offset + size) of a port.
  void Attach(uint8_t pid, uint16_t offset, unsigned size, Behaviour behaviour) {
    AddPort(pid);
    ports_[pid]->behaviours.push_back({offset, size, std::move(behaviour)});
  }

  // Every access that reached a port, in order.
  const std::vector<Access>& Log() const { return log_; }
  std::vector<Access> LogOf(uint8_t pid) const {
    std::vector<Access> out;
    for (const auto& a : log_) {
      if (a.pid == pid) out.push_back(a);
    }
    return out;
  }

  bool MmioRead(uint64_t address, unsigned width, uint64_t& value) override {
    Port* port = Decode(address, width);
    if (port == nullptr) return false;
    const uint16_t offset = OffsetOf(address);
    for (auto& b : port->behaviours) {
      if (b.Overlaps(offset, width) && b.behaviour.before_read) b.behaviour.before_read(offset, width);
    }
    value = port->regs.Read(offset, width);
    log_.push_back({Op::Read, PidOf(address), offset, uint8_t(width), uint32_t(value)});
    return true;
  }
  bool MmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    Port* port = Decode(address, width);
    if (port == nullptr) return false;
    const uint16_t offset = OffsetOf(address);
    port->regs.Write(offset, width, value);
    log_.push_back({Op::Write, PidOf(address), offset, uint8_t(width), uint32_t(value)});
    for (auto& b : port->behaviours) {
      if (b.Overlaps(offset, width) && b.behaviour.after_write) b.behaviour.after_write(offset, width, uint32_t(value));
    }
    return true;
  }

 private:
  struct Attached {
    uint16_t offset;
    unsigned size;
    Behaviour behaviour;
    bool Overlaps(uint16_t at, unsigned width) const { return at < offset + size && offset < at + width; }
  };
  struct Port {
    RegisterBlock regs{kPortSize};
    std::vector<Attached> behaviours;
  };
  uint8_t PidOf(uint64_t address) const { return uint8_t((address - bridge_.WindowBase()) >> 16); }
  static uint16_t OffsetOf(uint64_t address) { return uint16_t(address & 0xFFFF); }

  bool MmioRange(uint64_t& base, uint64_t& size) const override {
    base = bridge_.WindowBase();
    size = base == 0 ? 0 : kSize;
    return true;
  }
  Port* Decode(uint64_t address, unsigned width) {
    if (!bridge_.Present() || !bridge_.MemoryDecode() || width > 4) return nullptr;
    const uint64_t base = bridge_.WindowBase();
    if (base == 0 || address < base || address + width > base + kSize) return nullptr;
    if ((address & 0xFFFF) + width > kPortSize) return nullptr;
    return by_pid_[PidOf(address)];
  }

  const SidebandBridge& bridge_;
  std::map<uint8_t, std::unique_ptr<Port>> ports_;
  std::array<Port*, 256> by_pid_{};  // the same ports, found without a search
  std::vector<Access> log_;
};

}  // namespace sim
