// Driving the SMBus host controller register by register, as a driver
// does: the controller enabled at an I/O base, one transaction at a time.
#pragma once

#include "sim/machine/devices/SmbusHost.h"
#include "sim/machine/devices/SpdEeprom.h"
#include "support/Fixture.h"

namespace smbus_support {

using namespace testing_support;

constexpr uint16_t kSmbusBase = 0xEFA0;
constexpr uint64_t kBitNs = 10000;  // 100 kHz

// Gives the host controller its I/O base, I/O decode and host enable, as the
// silicon code does before memory training.
inline void EnableSmbusHost(sim::Machine& machine, uint16_t base = kSmbusBase) {
  machine.MmioWrite(PciAddr(0, 31, 4, 0x20), 4, base);
  machine.MmioWrite(PciAddr(0, 31, 4, 0x04), 1, 1);
  machine.MmioWrite(PciAddr(0, 31, 4, 0x40), 1, 1);
}

struct Outcome {
  uint8_t status = 0;      // host status when a completion or error bit showed, or the last read
  uint8_t aux_status = 0;
  uint8_t data0 = 0;
  uint8_t data1 = 0;
  uint64_t elapsed_ns = 0; // from the start until the completion was seen
  bool completed = false;
};

class SmbusDriver {
 public:
  explicit SmbusDriver(sim::Machine& machine) : m_(machine) {}

  uint8_t Read(uint16_t offset) { return static_cast<uint8_t>(m_.IoRead(kSmbusBase + offset, 1)); }
  void Write(uint16_t offset, uint8_t value) { m_.IoWrite(kSmbusBase + offset, 1, value); }

  // One byte-data (0x08) or word-data (0x0C) transaction; control may carry PEC (0x80).
  // aux: auxiliary control. Polls for up to limit_ns of virtual time.
  Outcome Transact(uint8_t control, uint8_t slave_byte, uint8_t command, uint8_t data0 = 0, uint8_t data1 = 0,
                   uint8_t aux = 0, uint64_t limit_ns = 10000000) {
    Write(sim::SmbusHost::kHostCommand, command);
    Write(sim::SmbusHost::kHostData0, data0);
    Write(sim::SmbusHost::kHostData1, data1);
    Write(sim::SmbusHost::kAuxControl, aux);
    Write(sim::SmbusHost::kTransmitAddress, slave_byte);
    const uint64_t start = m_.Clock().NowNs();
    Write(sim::SmbusHost::kHostControl, static_cast<uint8_t>(control | 0x40));
    Outcome out;
    while (m_.Clock().NowNs() - start < limit_ns) {
      out.status = Read(sim::SmbusHost::kHostStatus);
      if (out.status & 0x9E) {
        out.completed = true;
        break;
      }
      m_.Clock().Advance(1000);
    }
    out.elapsed_ns = m_.Clock().NowNs() - start;
    out.aux_status = Read(sim::SmbusHost::kAuxStatus);
    out.data0 = Read(sim::SmbusHost::kHostData0);
    out.data1 = Read(sim::SmbusHost::kHostData1);
    return out;
  }
  // Clears every flag, the in-use semaphore included.
  void Release() {
    Write(sim::SmbusHost::kHostStatus, 0xFF);
    Write(sim::SmbusHost::kAuxStatus, 0x01);
  }

 private:
  sim::Machine& m_;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

}  // namespace smbus_support
