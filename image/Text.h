// Small text helpers shared by the image tools' error messages and printouts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace image {

// "0x" and at least `digits` upper-case hex digits.
inline std::string Hex(uint64_t value, int digits = 1) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Stores the reason, when asked for, and reports failure.
inline bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace image
