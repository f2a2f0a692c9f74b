/*
 * Builds or loads a FRU image and serves its bytes through a pointer that moves on with every byte
 * read or stored. The constructor copies the image over erased memory. After a start for writing,
 * the first byte sets the pointer; a start for reading leaves it, so setting an address and then
 * restarting to read begins there.
 */
#include "sim/machine/devices/FruEeprom.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint8_t kFormatVersion = 0x01;
constexpr uint8_t kAsciiType = 0xC0;  // type bits 7:6 = 11b: 8-bit ASCII + Latin 1
constexpr uint8_t kEndOfFields = 0xC1;
constexpr uint8_t kErased = 0xFF;

// Returns the byte that brings the range's sum to zero modulo 256: the common header sums to 2, so
// its checksum is 0xFE.
uint8_t ZeroChecksum(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  uint8_t sum = 0;
  for (size_t i = from; i < to; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(0x100 - sum);
}

void AppendField(std::vector<uint8_t>& out, const std::string& text, const char* what) {
  // The length has six bits: 64 would merge into the type bits and read as an empty field.
  if (text.size() > 63 || text.size() == 1) {
    throw std::invalid_argument(std::string("FRU ") + what + " must be 0 or 2 to 63 bytes long");
  }
  out.push_back(static_cast<uint8_t>(kAsciiType | text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<uint8_t> BuildFruImage(const FruFields& fields) {
  std::vector<uint8_t> image = {kFormatVersion, 0, 0, 1, 0, 0, 0, 0};
  image[7] = ZeroChecksum(image, 0, 7);

  const size_t board = image.size();
  image.insert(image.end(), {kFormatVersion, 0, 0x00 /* English */, 0, 0, 0 /* manufacturing time unknown */});
  AppendField(image, fields.manufacturer, "manufacturer");
  AppendField(image, fields.product_name, "product name");
  AppendField(image, fields.serial_number, "serial number");
  AppendField(image, fields.part_number, "part number");
  AppendField(image, "", "file ID");
  image.push_back(kEndOfFields);
  while ((image.size() - board + 1) % 8 != 0) image.push_back(0);
  image.push_back(0);
  // The length counts 8-byte units and must be set before the checksum that covers it. With all
  // fields empty, 12 bytes grow to 16, giving 2.
  image[board + 1] = static_cast<uint8_t>((image.size() - board) / 8);
  image.back() = ZeroChecksum(image, board, image.size() - 1);

  if (image.size() > kFruEepromSize) throw std::invalid_argument("FRU fields do not fit the 256-byte EEPROM");
  image.resize(kFruEepromSize, kErased);
  return image;
}

std::vector<uint8_t> LoadFruImageFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the FRU image \"" + path + "\"");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > kFruEepromSize) {
    throw std::runtime_error("the FRU image \"" + path + "\" is larger than the 256-byte EEPROM");
  }
  return bytes;
}

FruEeprom::FruEeprom(const std::vector<uint8_t>& image) {
  bytes_.fill(kErased);
  for (size_t i = 0; i < image.size() && i < bytes_.size(); ++i) bytes_[i] = image[i];
}

bool FruEeprom::OnWrite(uint8_t byte) {
  if (expect_pointer_) {
    pointer_ = byte;
    expect_pointer_ = false;
  } else {
    // The 8-bit pointer wraps from 255 to 0, so the index stays inside the 256 bytes.
    bytes_[pointer_++] = byte;
  }
  return true;
}

uint8_t FruEeprom::OnRead() { return bytes_[pointer_++]; }

}  // namespace sim
