// The processor's three mailboxes: a command/interface register whose bit
// 31 is run/busy and whose low byte reads back the completion code, and a
// data register. Type 1 lives in the memory-controller window at MCHBAR +
// 0x5DA4 (interface) / 0x5DA0 (data); type 2 is MSR 0x150 (interface in the
// upper half, data in the lower); type 3 is MSR 0x607 (interface) and 0x608 (data).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/machine/Device.h"
#include "sim/machine/Machine.h"
#include "sim/machine/devices/HostBridge.h"

namespace sim {

// How one mailbox answers, and the ways it fails.
struct MailboxBehaviour {
  uint64_t latency_ns = 3000;      // busy after each command
  uint64_t busy_at_start_ns = 0;   // busy from power-on for this long
  bool stuck_busy = false;         // run/busy never clears
  bool unstable = false;           // every reading differs from the last in both registers
  uint8_t completion = 0;          // completion code of every command
  // Data register after a command; by default it keeps what was written.
  std::function<uint32_t(uint32_t command, uint32_t data)> respond;
};

class CpuMailboxes : public Device {
 public:
  static constexpr uint32_t kMmioData = 0x5DA0;
  static constexpr uint32_t kMmioInterface = 0x5DA4;
  static constexpr uint32_t kPairMsr = 0x150;
  static constexpr uint32_t kSplitInterfaceMsr = 0x607;
  static constexpr uint32_t kSplitDataMsr = 0x608;
  static constexpr uint32_t kRunBusy = 0x80000000u;

  struct Command {
    unsigned type;
    uint32_t command;  // bit 31 removed
    uint32_t data;
    uint64_t time_ns;
  };

  explicit CpuMailboxes(const HostBridge& bridge) : Device("cpu-mailboxes"), bridge_(bridge) {}

  MailboxBehaviour& Behaviour(unsigned type) { return boxes_[Index(type)].behaviour; }
  const std::vector<Command>& Commands() const { return commands_; }
  uint32_t DataRegister(unsigned type) const { return boxes_[Index(type)].data; }

  bool MmioRead(uint64_t address, unsigned width, uint64_t& value) override {
    const int reg = MmioRegister(address, width);
    if (reg < 0) return false;
    Box& box = boxes_[0];
    value = reg == 0 ? ReadData(box) : ReadInterface(box);
    return true;
  }
  bool MmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    const int reg = MmioRegister(address, width);
    if (reg < 0) return false;
    Box& box = boxes_[0];
    if (reg == 0) {
      box.data = static_cast<uint32_t>(value);
    } else {
      WriteInterface(box, 1, static_cast<uint32_t>(value));
    }
    return true;
  }
  bool MsrRead(uint32_t index, uint64_t& value) override {
    switch (index) {
      case kPairMsr: value = uint64_t(ReadInterface(boxes_[1])) << 32 | ReadData(boxes_[1]); return true;
      case kSplitInterfaceMsr: {
        Box& box = boxes_[2];
        const uint64_t noise = box.behaviour.unstable ? uint64_t(box.reads & 0xFF) << 32 : 0;
        value = noise | ReadInterface(box);
        return true;
      }
      case kSplitDataMsr: value = ReadData(boxes_[2]); return true;
      default: return false;
    }
  }
  bool MsrWrite(uint32_t index, uint64_t value) override {
    switch (index) {
      case kPairMsr:
        boxes_[1].data = static_cast<uint32_t>(value);
        WriteInterface(boxes_[1], 2, static_cast<uint32_t>(value >> 32));
        return true;
      case kSplitInterfaceMsr: WriteInterface(boxes_[2], 3, static_cast<uint32_t>(value)); return true;
      case kSplitDataMsr: boxes_[2].data = static_cast<uint32_t>(value); return true;
      default: return false;
    }
  }

 private:
  struct Box {
    MailboxBehaviour behaviour;
    uint32_t interface = 0;
    uint32_t data = 0;
    uint64_t busy_until_ns = 0;
    uint64_t reads = 0;
  };

  static unsigned Index(unsigned type) { return type >= 1 && type <= 3 ? type - 1 : 0; }

  bool MmioRange(uint64_t& base, uint64_t& size) const override {
    base = uint64_t(bridge_.MchBar()) + kMmioData;
    size = 8;
    return true;
  }
  int MmioRegister(uint64_t address, unsigned width) const {
    if (!bridge_.MchBarEnabled() || width != 4) return -1;
    const uint64_t base = bridge_.MchBar();
    if (address == base + kMmioData) return 0;
    if (address == base + kMmioInterface) return 1;
    return -1;
  }

  bool Busy(const Box& box) const {
    const uint64_t now = machine_->Clock().NowNs();
    return box.behaviour.stuck_busy || now < box.busy_until_ns || now < box.behaviour.busy_at_start_ns;
  }
  uint32_t ReadInterface(Box& box) {
    ++box.reads;
    const uint32_t noise = box.behaviour.unstable ? static_cast<uint32_t>(box.reads & 0xFF) << 8 : 0;
    return ((box.interface ^ noise) & ~kRunBusy) | (Busy(box) ? kRunBusy : 0);
  }
  uint32_t ReadData(Box& box) {
    ++box.reads;
    return box.data ^ (box.behaviour.unstable ? static_cast<uint32_t>(box.reads) : 0);
  }
  // A write with run/busy set is a command: busy for the latency, then the
  // completion code in the low byte and the response in the data register.
  void WriteInterface(Box& box, unsigned type, uint32_t value) {
    if ((value & kRunBusy) == 0 || Busy(box)) {
      if (!Busy(box)) box.interface = value;
      return;
    }
    const uint32_t command = value & ~kRunBusy;
    commands_.push_back({type, command, box.data, machine_->Clock().NowNs()});
    if (box.behaviour.respond) box.data = box.behaviour.respond(command, box.data);
    // The command's upper bits stay; the low byte becomes the completion code.
    box.interface = (command & 0x7FFFFF00u) | box.behaviour.completion;
    box.busy_until_ns = machine_->Clock().NowNs() + box.behaviour.latency_ns;
  }

  const HostBridge& bridge_;
  Box boxes_[3];
  std::vector<Command> commands_;
};

}  // namespace sim
