/*
 * Lays out hex dumps and wrapped lists for the text form of the report. The dump works on hex text
 * with three characters a byte, two digits and a space, and folds long runs of zeros. Both list
 * writers share one wrapping routine and differ only in the separator.
 */
#include "tools/boardinit/ReportText.h"

#include <algorithm>
#include <cstdio>

namespace boardinit {

namespace {

constexpr size_t kRowBytes = 16;

bool ZeroRow(const std::string& hex, size_t first, size_t count) {
  for (size_t i = first; i < first + count; ++i) {
    if (hex[3 * i] != '0' || hex[3 * i + 1] != '0') return false;
  }
  return true;
}

// Clearing bit 0x20 turns lower case into upper, so both work; other characters are not detected.
uint8_t ByteAt(const std::string& hex, size_t i) {
  const auto digit = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10); };
  return static_cast<uint8_t>(digit(hex[3 * i]) << 4 | digit(hex[3 * i + 1]));
}

}  // namespace

void FormatHexDump(const std::string& hex, std::ostream& out, const std::string& indent, size_t limit) {
  // n bytes take 3n - 1 characters, as the last has no space: 47 give 16, and empty text gives 0.
  const size_t size = std::min((hex.size() + 1) / 3, limit);
  char line[32];
  for (size_t row = 0; row < size;) {
    const size_t n = std::min(kRowBytes, size - row);
    size_t end = row;
    while (end < size && ZeroRow(hex, end, std::min(kRowBytes, size - end))) end += std::min(kRowBytes, size - end);
    // A single zero row prints as usual; folding needs more than 16 zero bytes.
    if (end - row > kRowBytes) {
      std::snprintf(line, sizeof line, "%04zX-%04zX  all zero", row, end - 1);
      out << indent << line << "\n";
      row = end;
      continue;
    }
    std::snprintf(line, sizeof line, "%04zX  ", row);
    std::string text = hex.substr(3 * row, 3 * n - 1);
    // Pads a short last row so that its ASCII column lines up.
    text.resize(3 * kRowBytes - 1, ' ');
    std::string ascii;
    for (size_t i = row; i < row + n; ++i) {
      const uint8_t b = ByteAt(hex, i);
      ascii.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
    }
    out << indent << line << text << "  " << ascii << "\n";
    row += n;
  }
}

namespace {

void Wrap(std::ostream& out, const std::string& head, const std::vector<std::string>& items, const char* separator) {
  std::string line = head;
  const std::string hang(std::min(head.size(), kReportColumns / 2), ' ');
  bool first = true;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string item = items[i] + (i + 1 < items.size() ? separator : "");
    // The first item on a line is never wrapped, so one too long for any line overruns instead of
    // leaving an empty line.
    if (!first && line.size() + 1 + item.size() > kReportColumns) {
      out << line << "\n";
      line = hang;
      first = true;
    }
    line += (first ? "" : " ") + item;
    first = false;
  }
  out << line << "\n";
}

}  // namespace

void WriteWrapped(std::ostream& out, const std::string& head, const std::vector<std::string>& items) {
  Wrap(out, head, items, ",");
}

void WriteWords(std::ostream& out, const std::string& head, const std::vector<std::string>& words) {
  Wrap(out, head, words, "");
}

}  // namespace boardinit
