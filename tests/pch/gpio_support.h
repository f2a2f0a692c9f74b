// Shared pieces of the GPIO tests: platforms of either series with the
// sideband window open, and register addresses named as the hardware
// description names them.
#pragma once

#include <vector>

#include "pch/GpioProgramming.h"
#include "sim/machine/devices/GpioCommunity.h"
#include "support/Fixture.h"

namespace gpio_support {

using namespace testing_support;

constexpr uint16_t kLpcH = 0xA145;
constexpr uint16_t kLpcLp = 0x9D48;
constexpr uint16_t kLpcUnlisted = 0xA14C;

inline uint64_t Sb(uint8_t pid, uint32_t offset) { return 0xFD000000ull | uint64_t(pid) << 16 | offset; }

inline std::unique_ptr<sim::host::HostPlatform> GpioPlatform(uint16_t lpc = kLpcH, sim::MachineConfig config = {}) {
  config.lpc_device_id = lpc;
  config.pch.sideband_window_open = true;
  return MakePlatform(config);
}

inline sim::GpioCommunities& Gpio(sim::host::HostPlatform& p) { return *p.machine.FindAs<sim::GpioCommunities>("gpio"); }
inline sim::SidebandWindow& Window(sim::host::HostPlatform& p) { return *p.machine.FindAs<sim::SidebandWindow>("sideband"); }
inline sim::SidebandBridge& Bridge(sim::host::HostPlatform& p) {
  return *p.machine.FindAs<sim::SidebandBridge>("sideband-bridge");
}

// Writes the module made into the GPIO communities' ports (ordinary MMIO).
inline std::vector<sim::Access> GpioWrites(const sim::Machine& m) {
  std::vector<sim::Access> out;
  for (const auto& a : m.Trace().Entries()) {
    const uint64_t pid = (a.address >> 16) & 0xFF;
    if (a.space == Space::Mmio && a.op == Op::Write && (a.address & 0xFF000000) == 0xFD000000 && pid >= 0xAC &&
        pid <= 0xAF) {
      out.push_back(a);
    }
  }
  return out;
}

inline size_t WritesTo(const sim::Machine& m, uint64_t address) {
  return Accesses(m, Space::Mmio, Op::Write, address).size();
}

// Pad configuration registers: H and LP place pad n of a group at PadCfgBase + 8n.
struct PadAddress {
  uint8_t pid;
  uint16_t cfg_base;
  uint64_t Dw0(uint32_t pad) const { return Sb(pid, cfg_base + 8 * pad); }
  uint64_t Dw1(uint32_t pad) const { return Sb(pid, cfg_base + 8 * pad + 4); }
};

}  // namespace gpio_support
