/*
 * Builds the contents of simulated SPD EEPROMs and answers bus traffic from them. AttachSpdDevices
 * checks the addresses, then gives the devices and the page-select targets one shared SpdSegment,
 * so a start at a page-select address moves the page that later DDR4 accesses use. Starts and
 * bytes arrive through RecordingTarget, which logs them and calls the On... hooks here. Those
 * hooks combine the segment's page with the device's own pointer to find a byte, and run crc_ over
 * the message so that the closing packet error code can be checked or sent.
 */
#include "sim/machine/devices/SpdEeprom.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "sim/machine/devices/SmbusPec.h"

namespace sim {

namespace {

constexpr uint8_t kErased = 0xFF;

// The CRC-16 of SPD blocks: polynomial 0x1021, initial value 0.
uint16_t SpdCrc(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  // Each byte enters at the top of the register and is shifted out high bit first. A single byte
  // 0x01 gives 0x0100, reaches 0x8000 after seven shifts, and the eighth drops that bit and leaves
  // 0x1021.
  uint16_t crc = 0;
  for (size_t i = from; i < from + count; ++i) {
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

void StoreCrc(std::vector<uint8_t>& bytes, size_t from, size_t count, size_t at) {
  const uint16_t crc = SpdCrc(bytes, from, count);
  // The low byte goes first: 0x1021 is stored as 0x21, 0x10.
  bytes[at] = static_cast<uint8_t>(crc);
  bytes[at + 1] = static_cast<uint8_t>(crc >> 8);
}

struct Byte {
  uint16_t offset;
  uint8_t value;
};

// An 8 GiB single-rank unbuffered DDR4-2400 module: 8 Gbit x8 devices, 64-bit bus.
constexpr Byte kDdr4[] = {
    {0, 0x23},   {1, 0x11},   {2, 0x0C},   {3, 0x02},   {4, 0x85},   {5, 0x21},   {6, 0x00},   {8, 0x00},
    {11, 0x03},  {12, 0x01},  {13, 0x03},  {17, 0x00},  {18, 0x07},  {19, 0x0D},  {20, 0xF8},  {21, 0xFF},
    {24, 0x6E},  {25, 0x6E},  {26, 0x6E},  {27, 0x11},  {28, 0x00},  {29, 0x6E},  {30, 0xF0},  {31, 0x0A},
    {32, 0x20},  {33, 0x08},  {34, 0x00},  {35, 0x05},  {36, 0x00},  {37, 0xA8},  {38, 0x1B},  {39, 0x28},
    {40, 0x28},  {128, 0x11}, {129, 0x01}, {130, 0x00}, {131, 0x00}, {320, 0x80}, {321, 0x2C}, {322, 0x01},
    {323, 0x19}, {324, 0x20}, {325, 0x12}, {326, 0x34}, {327, 0x56}, {328, 0x78}, {329, 'B'},  {330, 'I'},
    {331, 'M'},  {332, '8'},  {333, 'G'},  {334, '2'},  {335, '4'},  {336, '0'},  {337, '0'},
};
// A 4 GiB single-rank unbuffered DDR3-1600 module.
constexpr Byte kDdr3[] = {
    {0, 0x92},   {1, 0x13},   {2, 0x0B},   {3, 0x02},   {4, 0x04},   {5, 0x19},   {6, 0x00},   {7, 0x01},
    {8, 0x03},   {9, 0x52},   {10, 0x01},  {11, 0x08},  {12, 0x0A},  {14, 0xFE},  {15, 0x00},  {16, 0x69},
    {17, 0x78},  {18, 0x69},  {19, 0x30},  {20, 0x69},  {21, 0x11},  {22, 0x18},  {23, 0x81},  {24, 0x20},
    {25, 0x08},  {26, 0x3C},  {27, 0x3C},  {28, 0x00},  {29, 0xF0},  {117, 0x80}, {118, 0x2C}, {119, 0x01},
    {120, 0x19}, {121, 0x20}, {122, 0x12}, {123, 0x34}, {124, 0x56}, {125, 0x78}, {128, 'B'},  {129, 'I'},
    {130, 'M'},  {131, '4'},  {132, 'G'},  {133, '1'},  {134, '6'},  {135, '0'},  {136, '0'},
};
// A 4 GiB LPDDR3-1866 memory-down set.
constexpr Byte kLpddr3[] = {
    {0, 0x92},   {1, 0x11},   {2, 0x0F},   {3, 0x0B},   {4, 0x05},   {5, 0x1A},   {6, 0x00},   {7, 0x0A},
    {8, 0x03},   {9, 0x11},   {10, 0x01},  {11, 0x08},  {12, 0x09},  {14, 0x50},  {15, 0x05},  {16, 0x3C},
    {17, 0x3C},  {18, 0x0F},  {117, 0x80}, {118, 0xCE}, {120, 0x19}, {121, 0x20}, {122, 0x12}, {123, 0x34},
};

}  // namespace

size_t SpdCapacity(SpdType type) { return type == SpdType::Ddr4 ? 512 : 256; }

const char* SpdTypeName(SpdType type) {
  switch (type) {
    case SpdType::Ddr3: return "ddr3";
    case SpdType::Ddr4: return "ddr4";
    case SpdType::Lpddr3: return "lpddr3";
  }
  return "?";
}

std::vector<uint8_t> BuildSpdImage(SpdType type, bool with_profile) {
  // Offsets the tables leave out therefore read 0, whereas a short image given in the config is
  // padded with kErased.
  std::vector<uint8_t> image(SpdCapacity(type), 0);
  auto apply = [&image](const auto& table) {
    for (const Byte& b : table) image[b.offset] = b.value;
  };
  if (type == SpdType::Ddr4) {
    apply(kDdr4);
    // The table must be applied first, since the codes cover its bytes. The blocks are 0-125 and
    // 128-253, so the module identification from 320 and the profile from 384 can change without a
    // new CRC.
    StoreCrc(image, 0, 126, 126);
    StoreCrc(image, 128, 126, 254);
    if (with_profile) {
      image[384] = 0x0C;  // profile identification string
      image[385] = 0x4A;
      image[386] = 0x01;  // profile 1 enabled
      image[387] = 0x20;  // version 2.0
      image[393] = 0x08;  // profile 1: 2666 MT/s (tCKAVGmin 0.750 ns)
    }
  } else {
    if (type == SpdType::Ddr3) apply(kDdr3);
    else apply(kLpddr3);
    StoreCrc(image, 0, 117, 126);  // byte 0 bit 7: the CRC covers bytes 0-116
    if (with_profile) {
      image[176] = 0x0C;
      image[177] = 0x4A;
      image[178] = 0x01;
      image[179] = 0x13;  // version 1.3
    }
  }
  return image;
}

std::vector<uint8_t> LoadSpdImageFile(const std::string& path, SpdType type) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the SPD image \"" + path + "\"");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A shorter file is accepted. An empty one returns an empty vector, which SpdEeprom takes as a
  // request for the built image.
  if (bytes.size() > SpdCapacity(type)) {
    throw std::runtime_error("the SPD image \"" + path + "\" is larger than the " +
                             std::to_string(SpdCapacity(type)) + "-byte " + SpdTypeName(type) + " SPD");
  }
  return bytes;
}

SpdEeprom::SpdEeprom(const SpdDeviceConfig& config, std::shared_ptr<SpdSegment> segment)
    : config_(config), segment_(std::move(segment)), bytes_(SpdCapacity(config.type), kErased) {
  const std::vector<uint8_t> image = config.bytes.empty() ? BuildSpdImage(config.type) : config.bytes;
  // Bytes of a config image beyond the capacity are dropped here without an error.
  for (size_t i = 0; i < image.size() && i < bytes_.size(); ++i) bytes_[i] = image[i];
  SetNoAcknowledge(config.no_acknowledge);
}

uint16_t SpdEeprom::Absolute() const {
  // Page 1 with pointer 0x80 gives offset 0x180 (384). Other types stay on page 0 whatever the
  // segment holds, which keeps the index inside their 256 bytes.
  const unsigned page = config_.type == SpdType::Ddr4 && segment_ ? segment_->page : 0;
  return static_cast<uint16_t>(page << 8 | pointer_);
}

unsigned SpdEeprom::ReadsOf(uint16_t offset) const {
  auto it = reads_.find(offset);
  return it == reads_.end() ? 0 : it->second;
}

void SpdEeprom::OnStart(bool read) {
  // A read start leaves crc_ running, because after a repeated start the code also covers the
  // write address and the offset byte. For address 0xA0 that is 0xA0, the offset, 0xA1, then the
  // data.
  if (!read) {
    expect_pointer_ = true;
    crc_ = 0;  // a message begins with the address in write direction
  }
  crc_ = PecUpdate(crc_, static_cast<uint8_t>((config_.address & 0xFE) | (read ? 1 : 0)));
}

bool SpdEeprom::OnWrite(uint8_t byte) {
  crc_ = PecUpdate(crc_, byte);
  if (expect_pointer_) {
    pointer_ = byte;
    expect_pointer_ = false;
    // The pointer has already moved when the offset is refused, and the check uses the page
    // selected now.
    if (config_.failing_offsets.count(Absolute())) return false;
  } else {
    bytes_[Absolute()] = byte;
    // The 8-bit pointer wraps from 0xFF to 0x00 without touching the page.
    ++pointer_;
  }
  return true;
}

uint8_t SpdEeprom::OnRead() {
  const uint16_t at = Absolute();
  ++pointer_;
  // The count runs over the device's life, not one transaction: the first read of an offset
  // answers from bytes_, and later ones prefer a later_reads entry, even over a byte written
  // since.
  const unsigned earlier = reads_[at]++;
  auto later = config_.later_reads.find(at);
  const uint8_t byte = earlier > 0 && later != config_.later_reads.end() ? later->second : bytes_[at];
  crc_ = PecUpdate(crc_, byte);
  return byte;
}

bool SpdEeprom::OnWritePec(uint8_t pec) {
  // Without PEC the code is stored at the pointer and advances it, like any data byte.
  if (!config_.pec) return OnWrite(pec);
  return pec == crc_;  // a wrong code is not acknowledged and nothing more is taken
}

uint8_t SpdEeprom::OnReadPec() {
  if (!config_.pec) return OnRead();
  // XOR with a nonzero constant can never give crc_ back, so the code sent is sure to mismatch.
  return config_.wrong_pec ? static_cast<uint8_t>(crc_ ^ 0x5A) : crc_;
}

bool SpdPageSelect::Start(bool read) {
  if (read) return false;
  // The page changes on the address byte itself, before any data byte arrives.
  segment_->page = page_;
  return RecordingTarget::Start(read);
}

std::vector<SpdEeprom*> AttachSpdDevices(TargetMap& targets, const std::vector<SpdDeviceConfig>& devices) {
  // Each call makes its own segment, so all DDR4 devices that share a page must come in one call.
  // The returned pointers follow the order of devices and are owned by targets.
  auto segment = std::make_shared<SpdSegment>();
  std::set<uint8_t> taken;
  std::vector<SpdEeprom*> attached;
  bool ddr4 = false;
  for (const SpdDeviceConfig& device : devices) {
    // The shift drops the direction bit, so 0xA0 and 0xA1 both become 0x50 and count as
    // duplicates.
    const uint8_t address = static_cast<uint8_t>(device.address >> 1);
    if (address == kSpdPageSelect0 || address == kSpdPageSelect1) {
      throw std::invalid_argument("an SPD device cannot sit at a page-select address (0x6C, 0x6E)");
    }
    // This has to precede Attach, which would replace and destroy a target already at the address.
    // Devices attached before a throw stay attached.
    if (!taken.insert(address).second || targets.At(address) != nullptr) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", device.address & 0xFE);
      throw std::invalid_argument(std::string("two devices at SMBus address ") + text);
    }
    attached.push_back(&targets.Attach<SpdEeprom>(address, device, segment));
    ddr4 = ddr4 || device.type == SpdType::Ddr4;
  }
  if (ddr4) {
    targets.Attach<SpdPageSelect>(kSpdPageSelect0, uint8_t{0}, segment);
    targets.Attach<SpdPageSelect>(kSpdPageSelect1, uint8_t{1}, segment);
  }
  return attached;
}

}  // namespace sim
