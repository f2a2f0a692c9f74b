// SMBus host-controller transactions as the controller was told them, read
// back from the hardware access trace: the I/O base taken from each read of
// 0:31:4 register 0x20, the registers written before the start, the first
// completion status, the data registers read after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/machine/AccessTrace.h"

namespace sim::training {

struct SmbusTransaction {
  uint8_t address = 0;   // transmit slave address byte (bit 0 = read)
  uint8_t command = 0;   // host command byte
  uint8_t control = 0;   // host control as started, start bit removed (bits 2-4 protocol, bit 7 PEC)
  uint16_t data_out = 0; // host data 1:0 before the start
  bool completed = false;
  uint8_t status = 0;    // host status at completion
  uint16_t data_in = 0;  // host data 1:0 read after completion

  bool Read() const { return (address & 1u) != 0; }
  uint8_t Protocol() const { return control & 0x1Cu; }
  // Completed without device, bus or arbitration error.
  bool Succeeded() const { return completed && (status & 0x1Cu) == 0; }
};

// Transactions started by accesses [begin, end) of entries.
std::vector<SmbusTransaction> SmbusTransactionsIn(const std::vector<Access>& entries, size_t begin, size_t end);

}  // namespace sim::training
