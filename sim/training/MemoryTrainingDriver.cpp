/*
 * Plays the memory training code's part on the simulated machine: it finds the policy tables,
 * calls services in the guest through the call table and records what came back. The tables must
 * be found first, since every later step takes its addresses from them. Most services go through
 * one helper that logs the call and its result; the SPD reader is called directly, with a decoder
 * watching the bus, and gets a record per slot and pass. The table lookup and the built-in SPD
 * ranges can also be used without a training run.
 */
#include "sim/training/MemoryTrainingDriver.h"

#include "sim/foundation/Guid.h"

namespace sim::training {

namespace {

// The policy-block table's header as the training code reads it.
constexpr uint32_t kBlockCountOffset = 17;
// Block i's offset is the 32-bit word at 24 + 4 * i, counted from the start of the table.
constexpr uint32_t kBlockOffsetsOffset = 24;
// Bounds the walk, as the count is a byte read from guest memory and could say 255.
constexpr uint32_t kMaxBlocks = 64;
// Three 16-bit words: the first is the block's id, the third its size in bytes.
constexpr uint32_t kBlockHeaderBytes = 6;

constexpr uint16_t kSystemAgentBlockId = 0;
constexpr uint16_t kSystemAgentBlockBytes = 101;
constexpr uint32_t kSpdAddressesOffset = 6;
constexpr uint32_t kSmbusIoBaseOffset = 28;
constexpr uint16_t kCallTableBlockId = 5;
constexpr uint16_t kCallTableBlockBytes = 272;
// Slot n is the 32-bit word at 8 + 4 * n. Slot 43 ends at byte 184, well inside the 272 bytes a
// call table block must have.
constexpr uint32_t kSlotsOffset = 8;

// Positions in the guest's call table; they must agree with the slot numbers in CallTableServices.
enum Slot : unsigned {
  kMmioRead8 = 6,
  kMmioWrite8 = 10,
  kMmioWrite32 = 12,
  kPciExpressOffset = 19,
  kReadCpuTimeMs = 21,
  kReadSpd = 30,
  kCpuMailboxRead = 32,
  kTrainingEventHook = 36,
  kReportCheckpoint = 37,
};

constexpr uint32_t kMailboxType = 1;        // the memory controller's mailbox
constexpr uint32_t kMailboxCommand = 0x01;  // read the mailbox's capability word

// The SMBus function, 0:31:4, reached through the configuration window.
constexpr uint32_t kPciExpressBase = 0xE0000000;
// Bus, device and function, in the order PciExpressOffset takes them.
constexpr uint32_t kSmbusFunction[3] = {0, 31, 4};
constexpr uint32_t kSmbusCommand = 0x04;
constexpr uint32_t kSmbusIoBase = 0x20;
constexpr uint32_t kSmbusHostConfig = 0x40;
constexpr uint8_t kIoDecode = 0x01;
constexpr uint8_t kHostEnable = 0x01;
constexpr uint8_t kHostConfigKeep = 0xF8;  // bits 1-2 (SMI, I2C mode) cleared

// Both page-select addresses have bit 0, the read flag, clear.
constexpr uint8_t kPageSelect0 = 0x6C;
constexpr uint8_t kPageSelect1 = 0x6E;
constexpr uint8_t kByteData = 0x08;

const char* const kEarlySiliconPolicy = "F5621AF5-F70B-4360-84F3-C2CF5143CDB8";

// The decoder sees the accesses of one call, however the call ends.
class Observing {
 public:
  Observing(Machine& machine, SmbusTransactionDecoder& decoder) : machine_(machine) {
    // The observer keeps a reference to the decoder, so the decoder must be declared before this
    // object and outlive it.
    machine_.SetAccessObserver([&decoder](const Access& a) { decoder.Feed(a); });
  }
  ~Observing() { machine_.SetAccessObserver(nullptr); }
  // A copy's destructor would take the observer off while the original still needs it.
  Observing(const Observing&) = delete;
  Observing& operator=(const Observing&) = delete;

 private:
  Machine& machine_;
};

// Holds references only: the foundation, configuration and record must outlive it.
class Driver {
 public:
  Driver(Foundation& foundation, const MemoryTrainingConfig& config, MemoryTrainingRecord& record)
      : f_(foundation), memory_(foundation.Memory()), config_(config), r_(record) {}

  void Run() {
    if (!FindTables()) return;
    // Allocated before any service runs, because the checkpoint and event services are passed its
    // address.
    r_.context = memory_.Allocate(kTrainingContextBytes, 8, "training-context");
    if (config_.platform_services) {
      CallService("ReadCpuTimeMs", kReadCpuTimeMs, 8, {});
      // The second list is what the record shows; it leaves out the context's address.
      CallService("ReportCheckpoint", kReportCheckpoint, 4, {r_.context, kCheckpointSpdStart}, {kCheckpointSpdStart});
    }
    // Must precede the SPD reads, which go over this host controller.
    if (config_.enable_smbus) EnableSmbus();
    ReadAllSpd();
    if (config_.platform_services) {
      CallService("ReportCheckpoint", kReportCheckpoint, 4, {r_.context, kCheckpointSpdDone}, {kCheckpointSpdDone});
      ReadMailbox();
      CallService("TrainingEventHook", kTrainingEventHook, 4, {r_.context, kTrainingEventSpdDone},
                  {kTrainingEventSpdDone});
      CallService("ReadCpuTimeMs", kReadCpuTimeMs, 8, {});
    }
  }

 private:
  bool FindTables() {
    const PolicyTables found = FindPolicyTables(f_);
    // Copied before the failure test, so a failed run still records whichever tables were found.
    r_.table = found.table;
    r_.system_agent = found.system_agent;
    r_.call_table = found.call_table;
    if (!found.failure.empty()) return Fail(found.failure);
    if (!memory_.Read(r_.system_agent + kSpdAddressesOffset, r_.spd_addresses, sizeof r_.spd_addresses)) {
      return Fail("SpdAddresses unreadable");
    }
    return true;
  }

  bool Fail(const std::string& why) {
    r_.failure = why;
    return false;
  }

  GuestAddr SlotAddress(unsigned slot) { return ServiceAddress(f_, r_.call_table, slot); }

  // result_bytes: the width of the service's result; the rest of EDX:EAX is not its.
  ServiceCall& CallService(const std::string& name, unsigned slot, unsigned result_bytes,
                           const std::vector<uint32_t>& args) {
    return CallService(name, slot, result_bytes, args, args);
  }
  // shown: the arguments that are values, not the training code's own addresses.
  ServiceCall& CallService(const std::string& name, unsigned slot, unsigned result_bytes,
                           const std::vector<uint32_t>& args, const std::vector<uint32_t>& shown) {
    // The entry is added before the call, so a service whose slot holds 0 still shows up, with
    // result 0. Use the returned reference before the next CallService, which appends to the same
    // list.
    r_.calls.push_back({name, shown, 0, {}});
    ServiceCall& call = r_.calls.back();
    if (const GuestAddr address = SlotAddress(slot)) call.result = f_.Calls().Call(address, args) & AllOnes(result_bytes);
    return call;
  }

  // As the silicon code does before training: the host controller at the
  // policy's SmbusIoBase, I/O decode and host enable on, all through the table.
  void EnableSmbus() {
    uint32_t io_base = 0;
    memory_.ReadValue(r_.system_agent + kSmbusIoBaseOffset, io_base);
    // Each use makes a recorded PciExpressOffset call. In the standard configuration layout
    // register 0x20 of 0:31:4 is at 0xFC020, which gives address 0xE00FC020.
    const auto reg = [&](uint32_t offset) {
      const uint64_t at = CallService("PciExpressOffset", kPciExpressOffset, 4,
                                      {kSmbusFunction[0], kSmbusFunction[1], kSmbusFunction[2], offset})
                              .result;
      return kPciExpressBase + static_cast<uint32_t>(at);
    };
    // Reads, masks and writes back one byte. A host configuration of 0x07 becomes 0x01: keep 0xF8
    // clears the low three bits and set puts bit 0 back.
    const auto set_bits = [&](uint32_t offset, uint8_t keep, uint8_t set) {
      const uint32_t at = reg(offset);
      const auto value = static_cast<uint8_t>(CallService("MmioRead8", kMmioRead8, 1, {at}).result);
      CallService("MmioWrite8", kMmioWrite8, 1, {at, uint32_t((value & keep) | set)});
    };
    // The base goes in before decoding is switched on, so the controller never answers at a stale
    // address.
    CallService("MmioWrite32", kMmioWrite32, 4, {reg(kSmbusIoBase), io_base});
    set_bits(kSmbusCommand, 0xFF, kIoDecode);
    set_bits(kSmbusHostConfig, kHostConfigKeep, kHostEnable);
  }

  void ReadMailbox() {
    // Two 32-bit words side by side: the data at words, the status at words + 4.
    const GuestAddr words = memory_.Allocate(8, 4, "training-mailbox");
    ServiceCall& call = CallService("CpuMailboxRead", kCpuMailboxRead, 4, {kMailboxType, kMailboxCommand, words, words + 4},
                                    {kMailboxType, kMailboxCommand});
    call.outputs = {memory_.Read32(words), memory_.Read32(words + 4)};
  }

  GuestAddr PlaceTable(const RangeTable& table, const char* purpose) {
    // A table marked null, or one without bytes, is passed to the service as address 0.
    if (table.null || table.bytes.empty()) return 0;
    const auto size = static_cast<uint32_t>(table.bytes.size());
    const GuestAddr at = memory_.Allocate(size, 1, purpose);
    memory_.Write(at, table.bytes.data(), size);
    return at;
  }

  void ReadAllSpd() {
    const GuestAddr ddr3 = PlaceTable(config_.ddr3, "training-ddr3-ranges");
    const GuestAddr ddr4 = PlaceTable(config_.ddr4, "training-ddr4-ranges");
    const GuestAddr lpddr3 = PlaceTable(config_.lpddr3, "training-lpddr3-ranges");
    // Sizes come from the configuration, not from PlaceTable, so a table marked null can still be
    // passed with a nonzero size.
    const std::vector<uint32_t> tables = {ddr3,   static_cast<uint32_t>(config_.ddr3.bytes.size()),
                                          ddr4,   static_cast<uint32_t>(config_.ddr4.bytes.size()),
                                          lpddr3, static_cast<uint32_t>(config_.lpddr3.bytes.size())};
    // If the slot holds 0 the four SPD slots are still recorded, each without passes.
    const GuestAddr read_spd = SlotAddress(kReadSpd);
    for (unsigned slot = 0; slot < 4; ++slot) {
      r_.slots.push_back({slot, r_.spd_addresses[slot], {}});
      SpdSlotRecord& s = r_.slots.back();
      // One buffer serves all passes of a slot and is not cleared between them, so a later pass
      // also shows what earlier ones left.
      const GuestAddr buffer = memory_.Allocate(kSpdBufferBytes + kSpdGuardBytes, 8, "training-spd-buffer");
      // The guard starts on the buffer's own last byte and runs on past its end. It is written
      // once per slot, so damage done in one pass is reported by the later ones too.
      const std::vector<uint8_t> guard(kSpdGuardBytes + 1, kSpdGuardByte);
      memory_.Write(buffer + kSpdBufferBytes - 1, guard.data(), kSpdGuardBytes + 1);
      for (uint32_t pass : config_.passes) {
        if (read_spd == 0) break;
        s.passes.push_back(ReadSpd(read_spd, pass, s.address, buffer, tables));
      }
    }
  }

  SpdPassRecord ReadSpd(GuestAddr read_spd, uint32_t pass, uint8_t slave, GuestAddr buffer,
                        const std::vector<uint32_t>& tables) {
    SpdPassRecord p;
    p.pass = pass;
    // Declared before the observer so that it is destroyed after it.
    SmbusTransactionDecoder decoder;
    const Observing observing(f_.Hardware(), decoder);
    std::vector<uint32_t> args = {pass, slave, buffer};
    // Makes nine arguments: pass, slave and buffer, then an address and a size for each of the
    // three tables.
    args.insert(args.end(), tables.begin(), tables.end());
    p.result = static_cast<uint8_t>(f_.Calls().Call(read_spd, args));  // a BOOLEAN, in AL
    // Copied now because the next pass writes into the same buffer.
    p.buffer = memory_.ReadBytes(buffer, kSpdBufferBytes);
    const std::vector<uint8_t> tail = memory_.ReadBytes(buffer + kSpdBufferBytes - 1, kSpdGuardBytes + 1);
    for (uint8_t b : tail) p.guard_intact = p.guard_intact && b == kSpdGuardByte;
    // Changes the copy only; the guest's byte keeps the guard value for the next pass.
    p.buffer.back() = 0;  // byte 511 is the guard's, never the device's
    p.transactions = decoder.Transactions();
    for (const SmbusTransaction& t : p.transactions) {
      // Reads carry the slave address with bit 0 set, so slave 0xA0 is counted at 0xA1. Failed
      // reads are left out, whereas page selects count whether or not they succeed.
      if (t.address == (slave | 1u) && t.Protocol() == kByteData && t.Succeeded()) ++p.bytes_read;
      if (!t.Read() && (t.address == kPageSelect0 || t.address == kPageSelect1)) ++p.page_selects;
    }
    return p;
  }

  Foundation& f_;
  GuestMemory& memory_;
  const MemoryTrainingConfig& config_;
  MemoryTrainingRecord& r_;
};

// The first block carrying id whose header says it holds at least min_bytes.
GuestAddr FindBlock(GuestMemory& memory, GuestAddr table, uint16_t id, uint16_t min_bytes) {
  // Returns 0 when no block fits. One that is unreadable, too small or not wholly in valid memory
  // is passed over and the search goes on.
  uint8_t count = 0;
  if (!memory.ReadValue(table + kBlockCountOffset, count)) return 0;
  for (uint32_t i = 0; i < count && i < kMaxBlocks; ++i) {
    const GuestAddr block = table + memory.Read32(table + kBlockOffsetsOffset + 4 * i);
    uint16_t header[3] = {};
    if (!memory.Read(block, header, kBlockHeaderBytes)) continue;
    if (header[0] == id && header[2] >= min_bytes && memory.Valid(block, header[2])) return block;
  }
  return 0;
}

}  // namespace

PolicyTables FindPolicyTables(Foundation& f) {
  PolicyTables t;
  GuestMemory& memory = f.Memory();
  // Holds the 16-byte GUID, then two 32-bit outputs: the descriptor's address at 16 and the
  // interface's at 20.
  const GuestAddr scratch = memory.Allocate(sizeof(EFI_GUID) + 8, 8, "training-locate");
  const EFI_GUID guid = *ParseGuid(kEarlySiliconPolicy);
  memory.WriteValue(scratch, guid);
  if (f.LocatePpi(scratch, 0, scratch + 16, scratch + 20) != EFI_SUCCESS) {
    t.failure = "EarlySiliconPolicy not installed";
    return t;
  }
  t.table = memory.Read32(scratch + 20);
  // Both blocks are looked up before either is judged, so one can be returned beside a failure. If
  // both are missing, the call table is the one named.
  t.system_agent = FindBlock(memory, t.table, kSystemAgentBlockId, kSystemAgentBlockBytes);
  t.call_table = FindBlock(memory, t.table, kCallTableBlockId, kCallTableBlockBytes);
  if (t.call_table == 0) {
    t.failure = "no MemoryInitCallTable block";
  } else if (t.system_agent == 0) {
    t.failure = "no SystemAgentBlock";
  }
  return t;
}

GuestAddr ServiceAddress(Foundation& f, GuestAddr call_table, unsigned slot) {
  // Slot 30 is read at 8 + 120 = 128. The driver takes an address of 0 as a service that is not
  // there.
  return f.Memory().Read32(call_table + kSlotsOffset + 4 * slot);
}

std::vector<uint8_t> RangeTableBytes(const std::vector<SpdRange>& ranges) {
  std::vector<uint8_t> bytes;
  for (const SpdRange& r : ranges) {
    // Each entry is first and last as little-endian 16-bit words, the passes byte and three zeros:
    // {320, 383, 0x01} becomes 40 01 7F 01 01 00 00 00.
    const uint8_t entry[kSpdRangeEntryBytes] = {uint8_t(r.first), uint8_t(r.first >> 8), uint8_t(r.last),
                                                uint8_t(r.last >> 8), r.passes, 0, 0, 0};
    bytes.insert(bytes.end(), entry, entry + kSpdRangeEntryBytes);
  }
  return bytes;
}

const std::vector<SpdRange>& Ddr3Ranges() {
  // Bounds are inclusive. The 0x01 ranges cover 0 to 255 without a gap; the 0x02 range repeats
  // bytes 117 to 125 of the first.
  static const std::vector<SpdRange> ranges = {
      {0, 127, 0x01}, {128, 175, 0x01}, {176, 219, 0x01}, {220, 255, 0x01}, {117, 125, 0x02}};
  return ranges;
}

const std::vector<SpdRange>& Ddr4Ranges() {
  // Nothing covers 256 to 319, and the highest offset is 503, which stays below the guard at byte
  // 511.
  static const std::vector<SpdRange> ranges = {
      {0, 127, 0x01}, {128, 255, 0x01}, {320, 383, 0x01}, {384, 447, 0x01}, {448, 503, 0x01}, {320, 328, 0x02}};
  return ranges;
}

const std::vector<SpdRange>& Lpddr3Ranges() {
  static const std::vector<SpdRange> ranges = {{0, 127, 0x01}, {128, 255, 0x01}, {117, 125, 0x02}};
  return ranges;
}

void RunMemoryTraining(Foundation& foundation, const MemoryTrainingConfig& config, MemoryTrainingRecord& record) {
  record.start_ns = foundation.Hardware().Clock().NowNs();
  // Run reports a failure through the record and returns normally, so the end time is set then
  // too.
  Driver(foundation, config, record).Run();
  record.end_ns = foundation.Hardware().Clock().NowNs();
}

}  // namespace sim::training
