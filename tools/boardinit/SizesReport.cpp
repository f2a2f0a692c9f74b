/*
 * Measures where the bytes of a PE image go and prints the result as tables. MeasureImage parses
 * the image, reads the link map beside it and turns the gaps between neighbouring symbol addresses
 * into sizes, which it then adds up per source folder and section. The source of a symbol comes
 * from the build's symbol list, or from the object name when the list lacks it. RunSizesReport
 * prints that data and turns an exceeded ceiling into the exit code. The address sort must come
 * before the measuring, and the sort by size after the relocations are assigned.
 */
#include "tools/boardinit/SizesReport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "image/PeImage.h"

namespace boardinit {

namespace {

// A dot counts as an extension only after the last slash: "build/board.efi" gives
// "build/board.map", while "out.d/board" gives "out.d/board.map".
std::string WithExtension(const std::string& path, const std::string& extension) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// Decorated name -> defining source, from the build's "source symbol" lines.
// A name several sources define (an internal one of the same spelling) keeps
// its folder when they agree, else it is marked as shared.
std::map<std::string, std::string> ReadOwners(const std::string& path) {
  std::map<std::string, std::string> owners;
  std::ifstream in(path);
  std::string source, symbol;
  // Pairs are split on white space, so neither field can contain a space. A file that does not
  // open gives an empty map, not an error.
  while (in >> source >> symbol) {
    auto [it, inserted] = owners.emplace(symbol, source);
    if (!inserted && it->second != source) {
      const auto folder = [](const std::string& s) { return s.substr(0, s.find('/')); };
      // The merged text keeps a folder in front, so later lines still compare by folder. With
      // sources pch/A.cpp, pch/B.cpp and memory/C.cpp, the entry goes from "pch/A.cpp" to
      // "pch/(several)" to "(inline in several)", and stays there.
      it->second = folder(it->second) == folder(source) ? folder(source) + "/(several)" : "(inline in several)";
    }
  }
  return owners;
}

// Without the list, the object name stands in: the build names an object
// after its source with "/" as "_" ("pch_GpioProgramming.cpp.obj").
std::string SourceOf(const image::MapSymbol& s, const std::map<std::string, std::string>& owners) {
  if (const auto it = owners.find(s.name); it != owners.end()) return it->second;
  const std::string& o = s.object;
  // Objects with ".lto." in the name hold merged code, so their name says nothing about a source.
  if (o.size() > 8 && o.compare(o.size() - 8, 8, ".cpp.obj") == 0 && o.find(".lto.") == std::string::npos) {
    std::string source = o.substr(0, o.size() - 4);
    const size_t underscore = source.find('_');
    // Just the first underscore becomes a slash: "pch_Lane_Setup.cpp.obj" gives
    // "pch/Lane_Setup.cpp".
    if (underscore != std::string::npos) source[underscore] = '/';
    return source;
  }
  return "(compiler)";
}

std::string FolderOf(const std::string& source) {
  const size_t slash = source.find('/');
  return slash == std::string::npos ? source : source.substr(0, slash);
}

// Text that fills or exceeds the width still gets one space, so neighbouring columns cannot run
// together; Right does the same on the left.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Right(const std::string& text, size_t width) {
  return text.size() >= width ? " " + text : std::string(width - text.size(), ' ') + text;
}
std::string Right(uint64_t value, size_t width) { return Right(std::to_string(value), width); }

}  // namespace

std::optional<ImageSizes> MeasureImage(const std::string& image_path, std::string* error) {
  const std::vector<uint8_t> bytes = image::ReadFile(image_path);
  std::string why;
  const auto pe = image::ParsePe(bytes, &why);
  if (!pe) {
    if (error) *error = "cannot read " + image_path + (why.empty() ? "" : ": " + why);
    return std::nullopt;
  }
  const std::string map_path = WithExtension(image_path, ".map");
  std::vector<image::MapSymbol> symbols = image::ReadLinkMap(map_path);
  if (symbols.empty()) {
    if (error) *error = "cannot read the link map " + map_path;
    return std::nullopt;
  }
  const auto owners = ReadOwners(WithExtension(image_path, ".symbols"));
  // Stable, so names at one address keep their map order; the folding below keeps the first of
  // them.
  std::stable_sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });

  ImageSizes sizes;
  sizes.total = static_cast<uint32_t>(bytes.size());
  sizes.headers = pe->size_of_headers;
  for (const auto& s : pe->sections) sizes.sections.push_back({s.name, s.raw_size, s.virtual_size});

  for (const auto& section : pe->sections) {
    const uint32_t begin = section.virtual_address;
    // Stops at the smaller of the two sizes, leaving out file padding and the zero-filled tail:
    // virtual 0x1234 with raw 0x1400 ends at 0x1234. A section with no file data is measured by
    // its virtual size.
    const uint32_t end = begin + std::min(section.virtual_size, section.raw_size ? section.raw_size : section.virtual_size);
    const bool code = (section.characteristics & image::kScnCntCode) != 0;
    std::vector<const image::MapSymbol*> inside;
    for (const auto& s : symbols) {
      // Names the linker folded onto one body count once, under the first.
      if (s.rva >= begin && s.rva < end && (inside.empty() || inside.back()->rva != s.rva)) inside.push_back(&s);
    }
    if (inside.empty()) continue;
    if (inside.front()->rva > begin) {
      sizes.symbols.push_back({"(before the first symbol)", "(linker)", section.name, code, begin, inside.front()->rva - begin});
    }
    for (size_t i = 0; i < inside.size(); ++i) {
      // Padding after a symbol counts toward it, so the sizes add up to the whole range. For a
      // section from 0x1000 to 0x1050 with symbols at 0x1010 and 0x1040, the rows are 0x10 (before
      // the first), 0x30 and 0x10.
      const uint32_t next = i + 1 < inside.size() ? inside[i + 1]->rva : end;
      sizes.symbols.push_back({image::PlainSymbolName(inside[i]->name), SourceOf(*inside[i], owners), section.name,
                               code, inside[i]->rva, next - inside[i]->rva});
    }
  }
  for (const auto& s : sizes.symbols) sizes.folders[FolderOf(s.source)].by_section[s.section] += s.size;

  // A relocation belongs to whatever holds the word it patches.
  std::vector<const SizedSymbol*> by_rva;
  for (const auto& s : sizes.symbols) by_rva.push_back(&s);
  std::sort(by_rva.begin(), by_rva.end(), [](const auto* a, const auto* b) { return a->rva < b->rva; });
  for (const auto& r : pe->relocations) {
    if (r.type != image::kRelBasedHighLow) continue;
    ++sizes.relocations;
    // Finds the first symbol past the address; the one before it is the holder. With symbols at
    // 0x1000 and 0x1040, a relocation at 0x1020 belongs to the first.
    auto it = std::upper_bound(by_rva.begin(), by_rva.end(), r.rva, [](uint32_t v, const auto* s) { return v < s->rva; });
    const std::string folder = it == by_rva.begin() ? "(headers)" : FolderOf((*std::prev(it))->source);
    ++sizes.folders[folder].relocations;
  }
  // Must stay after the relocation loop: by_rva points into this vector, and sorting moves other
  // symbols under those pointers.
  std::stable_sort(sizes.symbols.begin(), sizes.symbols.end(),
                   [](const auto& a, const auto& b) { return a.size > b.size; });
  return sizes;
}

int RunSizesReport(const std::string& image_path, std::optional<uint32_t> ceiling, unsigned largest,
                   std::ostream& out, std::ostream& err) {
  std::string error;
  const auto sizes = MeasureImage(image_path, &error);
  if (!sizes) {
    err << "boardinit: " << error << "\n";
    return 1;
  }
  out << image_path << ": " << sizes->total << " bytes";
  if (ceiling) out << " (ceiling " << *ceiling << ")";
  out << "\n\n  section        bytes  in use\n";
  out << "  " << Padded("headers", 12) << Right(sizes->headers, 7) << "\n";
  std::vector<std::string> names;
  for (const auto& s : sizes->sections) {
    out << "  " << Padded(s.name, 12) << Right(s.file_bytes, 7) << Right(s.in_use, 8);
    if (s.name == ".reloc") out << "  " << sizes->relocations << " relocations";
    out << "\n";
    // The folder table leaves .reloc out, as its relocations column shows each folder's share by
    // count.
    if (s.name != ".reloc") names.push_back(s.name);
  }

  out << "\n  " << Padded("folder", 20);
  for (const auto& n : names) out << Right(n, 8);
  out << "   total  relocations\n";
  for (const auto& [folder, f] : sizes->folders) {
    out << "  " << Padded(folder, 20);
    uint32_t total = 0;
    for (const auto& n : names) {
      const auto it = f.by_section.find(n);
      const uint32_t bytes = it == f.by_section.end() ? 0 : it->second;
      out << Right(bytes, 8);
      total += bytes;
    }
    out << Right(total, 8) << Right(f.relocations, 13) << "\n";
  }

  // Relies on the symbols being sorted largest first. "constants" covers whatever lies in sections
  // not marked as code.
  const auto list = [&](const char* title, bool code) {
    out << "\n  largest " << title << "\n";
    unsigned shown = 0;
    for (const auto& s : sizes->symbols) {
      if (shown == largest) break;
      if (s.code != code) continue;
      out << "  " << Right(s.size, 7) << "  " << Padded(s.name, 34) << s.source << "\n";
      ++shown;
    }
  };
  list("functions", true);
  list("constants", false);

  // An image exactly at the ceiling passes. The strict comparison also keeps the unsigned
  // subtraction from wrapping: 70000 against 69632 reports 368 bytes over.
  if (ceiling && sizes->total > *ceiling) {
    err << "boardinit: " << image_path << " is " << sizes->total - *ceiling << " bytes over its ceiling of "
        << *ceiling << "\n";
    return 1;
  }
  return 0;
}

}  // namespace boardinit
