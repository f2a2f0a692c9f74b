// The SMBus packet error code: CRC-8 with the polynomial x^8 + x^2 + x + 1,
// initial value 0, over every byte of the message as it goes over the wire
// (address bytes with their direction bit included).
#pragma once

#include <cstdint>

namespace sim {

inline uint8_t PecUpdate(uint8_t crc, uint8_t byte) {
  crc = static_cast<uint8_t>(crc ^ byte);
  for (int bit = 0; bit < 8; ++bit) {
    crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

}  // namespace sim
