// Text helpers shared by the report's sections.
#pragma once

#include <cstdint>
#include <ostream>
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

// The human form stays within this many columns.
constexpr size_t kReportColumns = 100;

// Bytes given as BytesHex text (the JSON form), as rows of 16 with their
// offset and an ASCII column; a run of two or more all-zero rows folds into
// one line. At most `limit` bytes.
void FormatHexDump(const std::string& hex, std::ostream& out, const std::string& indent, size_t limit = SIZE_MAX);

// `head` followed by the items, ", " between them, wrapped under the first
// item so that no line passes kReportColumns.
void WriteWrapped(std::ostream& out, const std::string& head, const std::vector<std::string>& items);
// The same for words of a sentence, with spaces between them.
void WriteWords(std::ostream& out, const std::string& head, const std::vector<std::string>& words);

}  // namespace boardinit
