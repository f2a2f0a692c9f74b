// SPD images and the range tables passed to ReadSpd, through the call table
// as the memory-training code calls it: which addresses answer, the
// modules' types and bytes, the three tables with any size and contents
// (sizes that are not multiples of 8, entries whose last offset is below
// their first), the passes. Whatever they are, the boot completes within
// its virtual-time budget, ReadSpd answers 0 or 1, never touches the
// buffer's byte 511 or what lies past it, and no module's byte 511 is read.
//
// The input, read front to back (bytes past the end read as 0):
//   u8 device count (0-7); per device: u8 address (0xA0 + 2 * (n % 7): the
//     FRU EEPROM holds 0xAE),
//     u8 kind (bits 0-1 type: 0 DDR3, 1 DDR4, 2 LPDDR3, 3 DDR4; bit 2 no
//     acknowledge; bit 3 built image, bit 4 with a profile header), then
//     for a built image u8 count (0-16) of changes, u16 offset and u8 value
//     each, else u16 image length and the image bytes (the rest of the
//     type's capacity erased); u8 count (0-4) of later reads, u16 offset
//     and u8 value each (every read of that byte after the first);
//   per table (DDR3, DDR4, LPDDR3): u8 form (0 the driver's own, 1 given,
//     2 null with a size, 3 none), then for 1 u8 size and the bytes, for 2
//     u8 size;
//   u8 pass count (0-3), u32 per pass.
//
// Seeds: with FUZZ_SPD_WRITE_SEEDS=DIR and machine descriptions as
// arguments, the fuzzer writes one input per description that has SPD
// devices (its devices, the driver's tables, passes 0 and 1) and exits.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "fuzz/FuzzBoot.h"
#include "sim/machine/devices/SpdEeprom.h"
#include "sim/scenario/MachineDescription.h"

namespace {

constexpr unsigned kMaxDevices = 7;
constexpr unsigned kMaxChanges = 16;
constexpr unsigned kMaxLaterReads = 4;
constexpr unsigned kMaxPasses = 3;
constexpr uint8_t kFirstAddress = 0xA0;
constexpr uint64_t kFuzzBitTimeNs = 20;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count && at_ < size_; ++i) out.push_back(data_[at_++]);
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Output {
 public:
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Bytes(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  std::vector<uint8_t> bytes;
};

constexpr sim::SpdType kTypes[4] = {sim::SpdType::Ddr3, sim::SpdType::Ddr4, sim::SpdType::Lpddr3, sim::SpdType::Ddr4};

struct Case {
  std::vector<sim::SpdDeviceConfig> devices;
  sim::training::MemoryTrainingConfig training;
};

Case Decode(const uint8_t* data, size_t size) {
  Input in(data, size);
  Case c;
  const unsigned devices = in.U8() % (kMaxDevices + 1);
  for (unsigned i = 0; i < devices; ++i) {
    sim::SpdDeviceConfig d;
    d.address = static_cast<uint8_t>(kFirstAddress + 2 * (in.U8() % kMaxDevices));
    const uint8_t kind = in.U8();
    d.type = kTypes[kind & 3];
    d.no_acknowledge = (kind & 4) != 0;
    if ((kind & 8) != 0) {
      d.bytes = sim::BuildSpdImage(d.type, (kind & 16) != 0);
      const unsigned changes = in.U8() % (kMaxChanges + 1);
      for (unsigned j = 0; j < changes; ++j) {
        const uint16_t offset = static_cast<uint16_t>(in.U16() % d.bytes.size());
        d.bytes[offset] = in.U8();
      }
    } else {
      d.bytes = in.Bytes(in.U16() % (sim::SpdCapacity(d.type) + 1));
      if (d.bytes.empty()) d.bytes.push_back(0xFF);  // empty means the built image
    }
    const unsigned later = in.U8() % (kMaxLaterReads + 1);
    for (unsigned j = 0; j < later; ++j) {
      const uint16_t offset = in.U16() % 512;
      d.later_reads[offset] = in.U8();
    }
    bool taken = false;
    for (const auto& other : c.devices) taken = taken || other.address == d.address;
    if (!taken) c.devices.push_back(std::move(d));
  }
  sim::training::RangeTable* tables[3] = {&c.training.ddr3, &c.training.ddr4, &c.training.lpddr3};
  for (sim::training::RangeTable* t : tables) {
    switch (in.U8() % 4) {
      case 0: break;
      case 1: t->bytes = in.Bytes(in.U8()); break;
      case 2:
        t->null = true;
        t->bytes.assign(in.U8(), 0);
        break;
      default: t->bytes.clear(); break;
    }
  }
  c.training.passes.clear();
  const unsigned passes = in.U8() % (kMaxPasses + 1);
  for (unsigned i = 0; i < passes; ++i) c.training.passes.push_back(in.U32());
  c.training.platform_services = false;  // the SPD reading is what this fuzzer feeds
  return c;
}

void EncodeTable(Output& out, const sim::training::RangeTable& t) {
  out.U8(1);
  out.U8(static_cast<uint8_t>(t.bytes.size()));
  out.Bytes(t.bytes);
}

std::vector<uint8_t> Encode(const std::vector<sim::SpdDeviceConfig>& devices,
                            const sim::training::MemoryTrainingConfig& training) {
  Output out;
  out.U8(static_cast<uint8_t>(devices.size()));
  for (const auto& d : devices) {
    out.U8(static_cast<uint8_t>((d.address - kFirstAddress) / 2));
    out.U8(static_cast<uint8_t>((d.type == sim::SpdType::Ddr3 ? 0 : d.type == sim::SpdType::Ddr4 ? 1 : 2) |
                                (d.no_acknowledge ? 4 : 0)));
    const std::vector<uint8_t> image = d.bytes.empty() ? sim::BuildSpdImage(d.type) : d.bytes;
    out.U16(static_cast<uint16_t>(image.size()));
    out.Bytes(image);
    out.U8(static_cast<uint8_t>(d.later_reads.size()));
    for (const auto& [offset, value] : d.later_reads) {
      out.U16(offset);
      out.U8(value);
    }
  }
  EncodeTable(out, training.ddr3);
  EncodeTable(out, training.ddr4);
  EncodeTable(out, training.lpddr3);
  out.U8(static_cast<uint8_t>(training.passes.size()));
  for (uint32_t pass : training.passes) out.U32(pass);
  return out.bytes;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* out_dir = std::getenv("FUZZ_SPD_WRITE_SEEDS");
  if (out_dir == nullptr) return 0;
  for (int i = 1; i < *argc; ++i) {
    auto loaded = sim::scenario::LoadMachineDescription((*argv)[i]);
    if (auto* error = std::get_if<sim::scenario::DescriptionError>(&loaded)) {
      std::cerr << error->Format() << "\n";
      std::exit(2);
    }
    const auto& s = std::get<sim::scenario::Scenario>(loaded);
    if (s.machine.spd_devices.empty()) continue;
    const std::vector<uint8_t> seed = Encode(s.machine.spd_devices, s.plan.memory_training);
    const std::string name = std::filesystem::path((*argv)[i]).stem().string();
    std::ofstream(std::string(out_dir) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    std::cout << name << ": " << seed.size() << " bytes\n";
  }
  std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Case c = Decode(data, size);
  sim::MachineConfig machine;
  machine.spd_devices = c.devices;
  // A fast bus: the bytes matter here, not the bus time, and a whole DDR4
  // walk then costs the host milliseconds instead of a second.
  machine.smbus_host.bit_time_ns = kFuzzBitTimeNs;
  fuzz::InputPlatform input(machine, {});
  sim::host::HostPlatform& platform = input.Get();
  sim::BootPlan plan;
  plan.permanent_memory = false;
  plan.run_memory_training = true;
  plan.memory_training = c.training;
  const sim::BootOutcome outcome = fuzz::BootAndCheck(platform, plan);
  // BootAndCheck has aborted on a stop for a fault; the training ran to its end.
  if (!outcome.memory_training || !outcome.memory_training->failure.empty()) Finding("training found no call table");
  for (const auto& slot : outcome.memory_training->slots) {
    for (const auto& pass : slot.passes) {
      if (pass.result > 1) Finding("ReadSpd answered " + std::to_string(pass.result));
      if (!pass.guard_intact) Finding("ReadSpd wrote SPD byte 511 or past the buffer");
    }
  }
  for (const auto& d : c.devices) {
    auto* eeprom = dynamic_cast<sim::SpdEeprom*>(platform.machine.FindAs<sim::SmbusHost>("smbus-host")->Targets().At(d.address >> 1));
    if (eeprom != nullptr && eeprom->ReadsOf(511) != 0) Finding("SPD byte 511 was read");
  }
  return 0;
}
