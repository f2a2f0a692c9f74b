/*
 * Reads 32-bit PE images from a byte buffer, moves them to another base address, and looks up
 * names from linker maps. ParsePe walks the headers in order, each giving the offset of the next,
 * and collects the relocations that Rebase then applies to the same buffer. Parse failures come
 * back as an empty optional or false, with the reason in the caller's string if one was passed.
 * ReadLinkMap keeps the order of the map's lines, while SymbolAt does a binary search, so the list
 * must be sorted by rva in between.
 */
#include "image/PeImage.h"

#include "image/Files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace image {

namespace {

// Little-endian, and v stays untouched on failure. The 64-bit offset keeps sums built from 32-bit
// file fields from wrapping past the bounds check.
bool Get16(const std::vector<uint8_t>& b, uint64_t at, uint16_t& v) {
  if (at + 2 > b.size()) return false;
  v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
  return true;
}
bool Get32(const std::vector<uint8_t>& b, uint64_t at, uint32_t& v) {
  if (at + 4 > b.size()) return false;
  v = uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
  return true;
}
// Has no bounds check: callers must already have read the same four bytes successfully.
void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

std::optional<PeImage> ParsePe(const std::vector<uint8_t>& b, std::string* error) {
  PeImage pe;
  uint16_t mz = 0;
  uint32_t pe_offset = 0, signature = 0;
  // The order matters: each read succeeds before its value is used as the next offset.
  if (!Get16(b, 0, mz) || mz != 0x5A4D || !Get32(b, 0x3C, pe_offset) || !Get32(b, pe_offset, signature) ||
      signature != 0x00004550) {
    Fail(error, "not a PE image");
    return std::nullopt;
  }
  pe.pe_offset = pe_offset;
  const uint64_t coff = pe_offset + 4;
  uint16_t sections = 0, optional_size = 0, magic = 0;
  if (!Get16(b, coff, pe.machine) || !Get16(b, coff + 2, sections) || !Get16(b, coff + 16, optional_size) ||
      !Get16(b, coff + 18, pe.characteristics)) {
    Fail(error, "truncated COFF header");
    return std::nullopt;
  }
  const uint64_t opt = coff + 20;
  if (!Get16(b, opt, magic) || magic != 0x10B) {
    Fail(error, "not a PE32 optional header");
    return std::nullopt;
  }
  uint32_t directory_count = 0;
  if (!Get32(b, opt + 16, pe.entry_rva) || !Get32(b, opt + 28, pe.image_base) ||
      !Get32(b, opt + 32, pe.section_alignment) || !Get32(b, opt + 36, pe.file_alignment) ||
      !Get32(b, opt + 56, pe.size_of_image) || !Get32(b, opt + 60, pe.size_of_headers) ||
      !Get16(b, opt + 68, pe.subsystem) || !Get32(b, opt + 92, directory_count)) {
    Fail(error, "truncated optional header");
    return std::nullopt;
  }
  pe.image_base_offset = static_cast<uint32_t>(opt + 28);
  // The directories follow 96 fixed bytes, 8 bytes each, so all 16 need an optional header of at
  // least 224 bytes.
  if (directory_count > 16 || 96 + 8ull * directory_count > optional_size) {
    Fail(error, "bad data-directory count");
    return std::nullopt;
  }
  for (uint32_t i = 0; i < directory_count; ++i) {
    DataDirectory d{};
    Get32(b, opt + 96 + 8 * i, d.rva);
    Get32(b, opt + 100 + 8 * i, d.size);
    pe.directories.push_back(d);
  }
  // The declared optional header size, not the number of directories read, decides where the
  // section table starts.
  const uint64_t table = opt + optional_size;
  for (uint16_t i = 0; i < sections; ++i) {
    const uint64_t at = table + 40ull * i;
    if (at + 40 > b.size()) {
      Fail(error, "truncated section table");
      return std::nullopt;
    }
    Section s{};
    // A name that fills all 8 bytes has no terminator, hence the bounded length.
    s.name.assign(reinterpret_cast<const char*>(&b[at]), strnlen(reinterpret_cast<const char*>(&b[at]), 8));
    Get32(b, at + 8, s.virtual_size);
    Get32(b, at + 12, s.virtual_address);
    Get32(b, at + 16, s.raw_size);
    Get32(b, at + 20, s.raw_offset);
    Get32(b, at + 36, s.characteristics);
    if (uint64_t(s.raw_offset) + s.raw_size > b.size()) {
      Fail(error, "section " + s.name + " runs past the file");
      return std::nullopt;
    }
    pe.sections.push_back(s);
  }
  if (pe.directories.size() > kDirBaseReloc && pe.directories[kDirBaseReloc].size != 0) {
    const DataDirectory d = pe.directories[kDirBaseReloc];
    // Find the file offset of the directory through its section.
    uint64_t file_at = 0;
    bool found = false;
    for (const auto& s : pe.sections) {
      // Compared with the raw size because the directory must have bytes in the file. A section at
      // RVA 0x2000 with raw offset 0x1000 maps RVA 0x2040 to file offset 0x1040.
      if (d.rva >= s.virtual_address && uint64_t(d.rva) + d.size <= uint64_t(s.virtual_address) + s.raw_size) {
        file_at = s.raw_offset + (d.rva - s.virtual_address);
        found = true;
      }
    }
    if (!found) {
      Fail(error, "relocation directory outside every section");
      return std::nullopt;
    }
    uint64_t at = file_at;
    const uint64_t end = file_at + d.size;
    while (at + 8 <= end) {
      uint32_t page = 0, block = 0;
      Get32(b, at, page);
      Get32(b, at + 4, block);
      // The block size includes its 8-byte header. Rejecting smaller values also guarantees that
      // the loop advances; a zero would repeat forever.
      if (block < 8 || at + block > end) {
        Fail(error, "damaged relocation block");
        return std::nullopt;
      }
      for (uint64_t e = at + 8; e + 2 <= at + block; e += 2) {
        uint16_t entry = 0;
        Get16(b, e, entry);
        // The low 12 bits are the offset in the page and the top 4 the type: entry 0x3010 in page
        // 0x1000 becomes RVA 0x1010, type 3.
        pe.relocations.push_back({page + (entry & 0xFFF), static_cast<uint16_t>(entry >> 12)});
      }
      at += block;
    }
  }
  return pe;
}

// Patches the buffer in place. A failure inside the loop leaves the earlier relocations applied,
// so discard the bytes when this returns false.
bool Rebase(std::vector<uint8_t>& bytes, uint32_t new_base, std::string* error) {
  auto pe = ParsePe(bytes, error);
  if (!pe) return false;
  // The loop below uses RVAs directly as file offsets, which only works when the file is laid out
  // as it is in memory.
  if (pe->section_alignment != pe->file_alignment) return Fail(error, "section and file alignment differ");
  // Unsigned wraparound handles moves to a lower base: from 0x400000 to 0x300000 the delta is
  // 0xFFF00000, and 0x401000 becomes 0x301000.
  const uint32_t delta = new_base - pe->image_base;
  for (const auto& r : pe->relocations) {
    // Absolute entries are padding and patch nothing.
    if (r.type == kRelBasedAbsolute) continue;
    if (r.type != kRelBasedHighLow) return Fail(error, "unsupported relocation type " + std::to_string(r.type));
    uint32_t value = 0;
    if (!Get32(bytes, r.rva, value)) return Fail(error, "relocation outside the image");
    Put32(bytes, r.rva, value + delta);
  }
  // Keeps the header in step with the patched addresses, so a later call computes its delta from
  // the new base.
  Put32(bytes, pe->image_base_offset, new_base);
  return true;
}

// An unreadable file gives an empty vector, which callers cannot tell from an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) { return ReadFileBytes(path).value_or(std::vector<uint8_t>{}); }

std::string PlainSymbolName(const std::string& decorated) {
  // A template's instance: its name, and an object it takes by reference
  // ("??$Packed@$E?kRows@..." -> "Packed<kRows>").
  if (decorated.rfind("??$", 0) == 0) {
    const size_t end = decorated.find('@', 3);
    std::string name = decorated.substr(3, end == std::string::npos ? std::string::npos : end - 3);
    // In the example above, end is 9, "$E?" fills 10 to 12, and the argument's name starts at end
    // + 4.
    if (end != std::string::npos && decorated.compare(end + 1, 3, "$E?") == 0) {
      const size_t argument_end = decorated.find('@', end + 4);
      if (argument_end != std::string::npos) name += "<" + decorated.substr(end + 4, argument_end - end - 4) + ">";
    }
    return name;
  }
  if (!decorated.empty() && decorated[0] == '?') {
    const size_t end = decorated.find('@');
    return decorated.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  // Drops one leading underscore only, so "__foo" becomes "_foo".
  if (!decorated.empty() && decorated[0] == '_') return decorated.substr(1);
  return decorated;
}

// Scopes are stored innermost first, so each further part is put in front: "?Read@File@io@@..."
// becomes "io::File::Read".
std::string QualifiedSymbolName(const std::string& decorated) {
  // A template instance is named by its template ("??$Name@..."), a special member plainly.
  if (decorated.rfind("??$", 0) == 0) return decorated.substr(3, decorated.find('@', 3) - 3);
  if (decorated.size() < 2 || decorated[0] != '?' || decorated[1] == '?') return PlainSymbolName(decorated);
  const size_t end = decorated.find("@@");
  if (end == std::string::npos) return PlainSymbolName(decorated);
  std::string name;
  size_t at = 1;
  while (at < end) {
    size_t next = decorated.find('@', at);
    if (next == std::string::npos || next > end) next = end;
    const std::string part = decorated.substr(at, next - at);
    if (name.empty()) {
      name = part;
    } else if (part.rfind("?A", 0) != 0) {
      name = part + "::" + name;
    }
    at = next + 1;
  }
  return name.empty() ? PlainSymbolName(decorated) : name;
}

std::vector<MapSymbol> ReadLinkMap(const std::string& path) {
  std::vector<MapSymbol> symbols;
  std::ifstream in(path);
  std::string line;
  bool publics = false;
  while (std::getline(in, line)) {
    if (line.find("Publics by Value") != std::string::npos) {
      publics = true;
      continue;
    }
    if (!publics) continue;
    std::istringstream fields(line);
    std::string address, name, rva_base, object;
    if (!(fields >> address >> name >> rva_base)) continue;
    // Keeps only lines whose first field looks like "0001:00000010", four digits, a colon and
    // eight more, which drops headings and other text.
    if (address.size() != 13 || address[4] != ':') continue;
    // The object is the last field (a flag column may stand before it).
    for (std::string field; fields >> field;) object = field;
    symbols.push_back({static_cast<uint32_t>(std::stoull(rva_base, nullptr, 16)), name, object});
  }
  return symbols;
}

// Returns the last symbol at or below rva, or null when rva precedes them all. With symbols at
// 0x10 and 0x40, 0x3F gives the first and 0x0F null. Symbols have no end, so the last one matches
// everything above it. The pointer refers into the caller's vector.
const MapSymbol* SymbolAt(const std::vector<MapSymbol>& sorted, uint32_t rva) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), rva,
                             [](uint32_t value, const MapSymbol& s) { return value < s.rva; });
  return it == sorted.begin() ? nullptr : &*std::prev(it);
}

}  // namespace image
