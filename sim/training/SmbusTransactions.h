// SMBus host-controller transactions as the controller was told them, read
// from the hardware accesses: the I/O base taken from each read of 0:31:4
// register 0x20, the registers written before the start, the first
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

// Fed the accesses in order, as they are made.
class SmbusTransactionDecoder {
 public:
  void Feed(const Access& access);
  const std::vector<SmbusTransaction>& Transactions() const { return transactions_; }

 private:
  bool have_base_ = false;
  uint16_t base_ = 0;
  bool open_ = false;     // the last transaction may still complete
  SmbusTransaction next_; // registers as written so far
  std::vector<SmbusTransaction> transactions_;
};

// Transactions started by accesses [begin, end) of a trace.
std::vector<SmbusTransaction> SmbusTransactionsIn(const std::vector<Access>& entries, size_t begin, size_t end);

}  // namespace sim::training
