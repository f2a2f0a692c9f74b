// Text helpers shared by the report's sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/Text.h"

namespace boardinit {

using image::Hex;

inline std::string BytesHex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    if (i) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

inline std::string BytesHex(const std::vector<uint8_t>& bytes) { return BytesHex(bytes.data(), bytes.size()); }

}  // namespace boardinit
