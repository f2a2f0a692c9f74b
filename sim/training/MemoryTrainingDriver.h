// The memory-training code's side of the memory-init call table: it finds
// the published EarlySiliconPolicy, walks the policy-block table by its
// own header, and calls the platform services through the 32-bit slot
// addresses of block 5, as the outside training module does. It reaches
// module code only through GuestCalls and module memory only through
// GuestMemory, so it runs unchanged under either backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/foundation/Foundation.h"
#include "sim/training/SmbusTransactions.h"

namespace sim::training {

// One SpdRangeEntry as the training code lays it out (8 bytes: first,
// last, pass mask, three unused bytes).
struct SpdRange {
  uint16_t first;
  uint16_t last;
  uint8_t passes;  // bit p: read in pass p
};
constexpr uint32_t kSpdRangeEntryBytes = 8;

std::vector<uint8_t> RangeTableBytes(const std::vector<SpdRange>& ranges);

// The training code's range tables. Pass 0 reads what training needs, the
// performance profile last: for a module without one, the header check
// after the range holding the header skips the rest. Pass 1 reads only
// the module identity (manufacturer, date, serial number), enough to tell
// whether the module was changed.
//   DDR3 (256 bytes): pass 0 0-127 base configuration, 128-175
//     module-specific, 176-219 profile header and profile 1, 220-255
//     profile 2; pass 1 117-125.
//   DDR4 (512 bytes in two pages): pass 0 0-127 base configuration, 128-255
//     module-specific, 320-383 manufacturing data, 384-447 profile header
//     and profile 1, 448-503 profile 2; pass 1 320-328.
//   LPDDR3 (256 bytes): pass 0 0-127 and 128-255; pass 1 117-125.
const std::vector<SpdRange>& Ddr3Ranges();
const std::vector<SpdRange>& Ddr4Ranges();
const std::vector<SpdRange>& Lpddr3Ranges();

// A range table argument: its bytes (the size passed is their count,
// whatever it is), or a null pointer with that size.
struct RangeTable {
  std::vector<uint8_t> bytes;
  bool null = false;
};

struct MemoryTrainingConfig {
  RangeTable ddr3{RangeTableBytes(Ddr3Ranges())};
  RangeTable ddr4{RangeTableBytes(Ddr4Ranges())};
  RangeTable lpddr3{RangeTableBytes(Lpddr3Ranges())};
  // ReadSpd passes, in order, for every SPD address.
  std::vector<uint32_t> passes = {0, 1};
  // Places and enables the SMBus host controller at the policy's
  // SmbusIoBase (SystemAgentBlock offset 28) before reading SPD, as the
  // silicon code does.
  bool enable_smbus = true;
  // Processor time, checkpoints, a mailbox read and the training event
  // around the SPD reading.
  bool platform_services = true;
};

constexpr uint32_t kSpdBufferBytes = 512;
// Bytes after the buffer's last readable byte (511) that the driver fills
// with kSpdGuardByte and checks after every call.
constexpr uint32_t kSpdGuardBytes = 64;
constexpr uint8_t kSpdGuardByte = 0xA5;
constexpr uint32_t kTrainingContextBytes = 0x2600;
constexpr uint16_t kCheckpointSpdStart = 0xDD10;
constexpr uint16_t kCheckpointSpdDone = 0xDD11;
constexpr uint32_t kTrainingEventSpdDone = 0x43;

struct SpdPassRecord {
  uint32_t pass = 0;
  uint32_t result = 0;          // ReadSpd's answer: 1 normal end, 0 a refused range
  std::vector<uint8_t> buffer;  // the slot's 512-byte buffer after the call
  bool guard_intact = true;     // byte 511 and the bytes past the buffer untouched
  std::vector<SmbusTransaction> transactions;  // what the SMBus host was told during the call
  uint32_t bytes_read = 0;            // byte reads from the slot's device that completed
  uint32_t page_selects = 0;
};

struct SpdSlotRecord {
  unsigned slot = 0;
  uint8_t address = 0;  // SMBus slave address byte from SpdAddresses
  std::vector<SpdPassRecord> passes;
  // The device-type byte as the first pass left it in the buffer.
  uint8_t TypeByte() const { return passes.empty() ? 0 : passes.front().buffer.at(2); }
};

// A platform service other than ReadSpd, called through its slot.
struct ServiceCall {
  std::string service;
  std::vector<uint32_t> args;  // the arguments that are values; the training code's addresses left out
  uint64_t result = 0;
  std::vector<uint32_t> outputs;  // words the service wrote back (mailbox data and status)
};

struct MemoryTrainingRecord {
  // Why the training code found nothing to call; empty when it did.
  std::string failure;
  GuestAddr table = 0;         // the EarlySiliconPolicy record
  GuestAddr call_table = 0;    // block 5
  GuestAddr system_agent = 0;  // block 0
  uint8_t spd_addresses[4] = {};
  std::vector<SpdSlotRecord> slots;
  std::vector<ServiceCall> calls;
  GuestAddr context = 0;  // the training code's working record
  uint64_t start_ns = 0;
  uint64_t end_ns = 0;
};

// What the training code finds first: the EarlySiliconPolicy record and, in
// its block table, the SystemAgentBlock (0) and the MemoryInitCallTable (5).
struct PolicyTables {
  GuestAddr table = 0;
  GuestAddr system_agent = 0;
  GuestAddr call_table = 0;
  std::string failure;  // why a block is missing; empty when both were found
};
PolicyTables FindPolicyTables(Foundation& foundation);
// The address in a slot of the call table (0 when empty).
GuestAddr ServiceAddress(Foundation& foundation, GuestAddr call_table, unsigned slot);

// Runs the training code's SPD reading and service calls once. What it did
// goes into record as it goes, so a boot stopped midway keeps what came before.
void RunMemoryTraining(Foundation& foundation, const MemoryTrainingConfig& config, MemoryTrainingRecord& record);

}  // namespace sim::training
