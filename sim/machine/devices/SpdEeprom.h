// Serial presence detect EEPROMs of memory modules on the SMBus.
//
// A DDR4 module's SPD holds 512 bytes in two pages of 256 (EE1004): a write
// to address 0x36 (slave byte 0x6C) selects page 0 for every DDR4 device on
// the segment, one to 0x37 (0x6E) page 1, taking whatever bytes follow as
// don't-cares. The page is the segment's, not a device's,
// and page 0 is selected at power-on. Those two addresses answer only when a
// DDR4 device is on the segment. DDR3 and LPDDR3 modules hold 256 bytes and
// know nothing of pages.
//
// Each device sits behind a one-byte address pointer within the current
// page: a write sets it with its first byte and stores the rest, reads run
// on from it, wrapping within the page. With PEC it sends and checks the
// packet error code; without, a code byte is just one more data byte.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/machine/devices/SmbusTarget.h"

namespace sim {

enum class SpdType : uint8_t { Ddr3, Ddr4, Lpddr3 };

constexpr uint8_t kSpdPageSelect0 = 0x36;  // slave byte 0x6C
constexpr uint8_t kSpdPageSelect1 = 0x37;  // slave byte 0x6E

// Bytes a device of the type holds: 512 for DDR4, 256 otherwise.
size_t SpdCapacity(SpdType type);
const char* SpdTypeName(SpdType type);

// A plausible image of the type: identification, organisation and timing
// bytes of an 8 GiB unbuffered module, the CRC of each checked block, and
// the performance-profile header when with_profile (DDR4 bytes 384-387 with
// 387 = 0x20; DDR3 and LPDDR3 bytes 176-179 with 179 = 0x13). The device-type
// byte 2 is 0x0C (DDR4), 0x0B (DDR3) or 0x0F (LPDDR3).
std::vector<uint8_t> BuildSpdImage(SpdType type, bool with_profile = true);
// A raw dump from a file, at most the type's capacity; throws std::runtime_error.
std::vector<uint8_t> LoadSpdImageFile(const std::string& path, SpdType type);

struct SpdDeviceConfig {
  uint8_t address = 0xA0;  // slave address byte as the training code gives it (bit 0 ignored)
  SpdType type = SpdType::Ddr4;
  std::vector<uint8_t> bytes;  // empty: BuildSpdImage(type); shorter than the capacity: 0xFF beyond
  bool pec = false;            // sends and checks packet error codes
  bool wrong_pec = false;      // sends a wrong packet error code
  bool no_acknowledge = false;
  // Offsets (0-511) whose every read after the first answers this value.
  std::map<uint16_t, uint8_t> later_reads;
  // Offsets (0-511) a marginal device fails at: the offset byte is not acknowledged.
  std::set<uint16_t> failing_offsets;
};

// The page state shared by the DDR4 devices of one segment.
struct SpdSegment {
  uint8_t page = 0;
};

class SpdEeprom : public RecordingTarget {
 public:
  SpdEeprom(const SpdDeviceConfig& config, std::shared_ptr<SpdSegment> segment);

  std::vector<uint8_t>& Bytes() { return bytes_; }
  SpdType Type() const { return config_.type; }
  // Bytes read from each absolute offset (0-511) so far.
  unsigned ReadsOf(uint16_t offset) const;

 protected:
  void OnStart(bool read) override;
  bool OnWrite(uint8_t byte) override;
  uint8_t OnRead() override;
  bool OnWritePec(uint8_t pec) override;
  uint8_t OnReadPec() override;
  void OnStop() override { crc_ = 0; }

 private:
  uint16_t Absolute() const;

  SpdDeviceConfig config_;
  std::shared_ptr<SpdSegment> segment_;
  std::vector<uint8_t> bytes_;
  std::map<uint16_t, unsigned> reads_;
  uint8_t pointer_ = 0;
  bool expect_pointer_ = true;
  uint8_t crc_ = 0;
};

// The page-select addresses of a segment: they take the write and its two
// don't-care bytes, and switch the segment's page.
class SpdPageSelect : public RecordingTarget {
 public:
  SpdPageSelect(uint8_t page, std::shared_ptr<SpdSegment> segment) : page_(page), segment_(std::move(segment)) {}
  // The address byte in write direction selects the page; nothing is read here.
  bool Start(bool read) override;

 protected:
  bool OnWrite(uint8_t) override { return true; }
  uint8_t OnRead() override { return 0xFF; }

 private:
  uint8_t page_;
  std::shared_ptr<SpdSegment> segment_;
};

class TargetMap;
// Attaches the devices, and the page-select addresses when any is DDR4.
// Throws std::invalid_argument for two devices at one address or a device at
// a page-select address.
std::vector<SpdEeprom*> AttachSpdDevices(TargetMap& targets, const std::vector<SpdDeviceConfig>& devices);

}  // namespace sim
