// The SMBus and SPD services of the call table with SPD devices on the bus
// and the host controller enabled, and the controller's view of what the
// services did: host-register accesses and the messages each target took.
#pragma once

#include "machine/SmbusSupport.h"
#include "meminit/MemInitSupport.h"

namespace meminit_support {

using smbus_support::kSmbusBase;

struct HostAccess {
  Op op;
  uint8_t offset;  // from the I/O base
  uint8_t value;
  bool operator==(const HostAccess& o) const { return op == o.op && offset == o.offset && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const HostAccess& a) {
  return os << (a.op == Op::Write ? "W" : "R") << "+" << std::hex << int(a.offset) << "=" << int(a.value);
}

// One transaction as the controller was told to run it.
struct Sent {
  uint8_t slave;
  uint8_t command;
  bool operator==(const Sent& o) const { return slave == o.slave && command == o.command; }
};

inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << std::hex << "{0x" << int(s.slave) << ", " << std::dec << int(s.command) << "}";
}

constexpr uint32_t kEfiTimeout = 0x80000012;
constexpr uint32_t kEfiDeviceError = 0x80000007;
constexpr uint32_t kEfiCrcError = 0x8000001B;

class SmbusServiceTest : public MemInitTest {
 protected:
  void StartWith(const std::vector<sim::SpdDeviceConfig>& devices, const sim::SmbusHostConfig& host = {}) {
    sim::MachineConfig config;
    config.spd_devices = devices;
    config.smbus_host = host;
    Start(config);
    smbus_support::EnableSmbusHost(p->machine);
    p->machine.Trace().Clear();
  }
  sim::SmbusHost& Host() { return *p->machine.FindAs<sim::SmbusHost>("smbus-host"); }
  sim::RecordingTarget* Target(uint8_t slave_byte) {
    return static_cast<sim::RecordingTarget*>(Host().Targets().At(slave_byte >> 1));
  }
  sim::SpdEeprom* Spd(uint8_t slave_byte) { return static_cast<sim::SpdEeprom*>(Target(slave_byte)); }

  // Every host-register access since the trace was last cleared.
  std::vector<HostAccess> HostAccesses() {
    std::vector<HostAccess> out;
    for (const auto& a : Trace()) {
      if (a.space == Space::Io && a.address >= kSmbusBase && a.address < kSmbusBase + 0x20) {
        out.push_back({a.op, static_cast<uint8_t>(a.address - kSmbusBase), static_cast<uint8_t>(a.value)});
      }
    }
    return out;
  }
  std::vector<HostAccess> HostWrites() {
    std::vector<HostAccess> out;
    for (const auto& a : HostAccesses()) {
      if (a.op == Op::Write) out.push_back(a);
    }
    return out;
  }
  // Transactions started: the slave byte written last before each start with the command written before it.
  std::vector<Sent> Transactions() {
    std::vector<Sent> out;
    uint8_t slave = 0, command = 0;
    for (const auto& a : HostWrites()) {
      if (a.offset == 3) command = a.value;
      if (a.offset == 4) slave = a.value;
      if (a.offset == 2 && (a.value & 0x40)) out.push_back({slave, command});
    }
    return out;
  }
  // A service's result and the status it stored (the status word starts as 0xA5A5A5A5).
  struct Result {
    uint16_t value;
    uint32_t status;
  };
  Result CallSmbus(unsigned slot, uint32_t address, std::optional<uint32_t> value = std::nullopt) {
    const uint32_t status = Scratch(4, 0xA5);
    std::vector<uint32_t> args = {address};
    if (value) args.push_back(*value);
    args.push_back(status);
    const uint16_t result = static_cast<uint16_t>(Call(slot, args));
    return {result, GuestRead<uint32_t>(p->memory, status)};
  }
};

}  // namespace meminit_support
