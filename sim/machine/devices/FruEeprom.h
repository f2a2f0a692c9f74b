// The board's FRU EEPROM: 256 bytes behind a one-byte address pointer, as a
// 2-kbit serial EEPROM holds them. A write sets the pointer with its first
// byte and stores the rest; reads run on from the pointer and wrap at 256.
// The contents follow the IPMI FRU information storage layout, built here
// from names or taken from a raw dump.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/devices/SmbusTarget.h"

namespace sim {

constexpr uint8_t kFruEepromAddress = 0x57;
constexpr size_t kFruEepromSize = 256;

struct FruFields {
  std::string manufacturer;
  std::string product_name;
  std::string serial_number;
  std::string part_number;
};

// A FRU image: the common header (version 1, board area at offset 8) and a
// board info area with 8-bit ASCII type/length fields, the end marker,
// padding to a multiple of 8 and both zero checksums; the rest of the 256
// bytes reads as erased (0xFF). Throws std::invalid_argument for a field
// longer than 63 bytes or of exactly one byte (0xC1 is the end marker).
std::vector<uint8_t> BuildFruImage(const FruFields& fields);
// A raw dump from a file, at most 256 bytes; throws std::runtime_error.
std::vector<uint8_t> LoadFruImageFile(const std::string& path);

struct FruConfig {
  bool present = true;
  bool no_acknowledge = false;  // present on the bus but never acknowledges
  FruFields fields{"Quorin", "Bench Board", "", ""};
  std::vector<uint8_t> image;  // a raw image; when not empty it replaces fields
};

class FruEeprom : public RecordingTarget {
 public:
  // Images shorter than 256 bytes read as erased beyond their end.
  explicit FruEeprom(const std::vector<uint8_t>& image);

  std::array<uint8_t, kFruEepromSize>& Bytes() { return bytes_; }
  uint8_t Pointer() const { return pointer_; }

 protected:
  bool OnWrite(uint8_t byte) override;
  uint8_t OnRead() override;
  void OnStart(bool read) override { expect_pointer_ = !read; }

 private:
  std::array<uint8_t, kFruEepromSize> bytes_{};
  uint8_t pointer_ = 0;
  bool expect_pointer_ = true;
};

}  // namespace sim
