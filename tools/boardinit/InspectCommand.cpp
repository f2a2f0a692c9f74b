/*
 * Works out what kind of file it was given, has the image library parse it and prints the outcome
 * as indented text. RunInspectCommand tries a PE32 image, then a firmware volume, then a lone
 * firmware file, and hands the first match to a Printer. The Printer walks downwards from volume
 * to files to sections, and prints a PE32 section's body as an image of its own. Damage found on
 * the way clears the Printer's `sound` flag, which becomes the exit code. AddInspectCommand has to
 * run before the command line is parsed, since the parse fills the options it returns.
 */
#include "tools/boardinit/InspectCommand.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "sim/foundation/Guid.h"
#include "image/Files.h"
#include "image/FirmwareVolume.h"
#include "image/PeImage.h"
#include "image/Text.h"
#include "tools/boardinit/SizesReport.h"

namespace boardinit {

namespace {

using image::Hex;

std::string Braced(const EFI_GUID& guid) { return "{" + sim::FormatGuid(guid) + "}"; }

// Only words the verdict. Printing WRONG leaves Printer::sound alone, so a bad checksum fails the
// command through a problem list, not through this text.
const char* Verdict(bool ok) { return ok ? "valid" : "WRONG"; }

// A type outside the table is shown by its number, so an unknown file is still listed.
std::string FileTypeName(uint8_t type) {
  static const std::map<uint8_t, const char*> names = {
      {EFI_FV_FILETYPE_RAW, "RAW"},
      {EFI_FV_FILETYPE_FREEFORM, "FREEFORM"},
      {EFI_FV_FILETYPE_SECURITY_CORE, "SECURITY_CORE"},
      {EFI_FV_FILETYPE_PEI_CORE, "PEI_CORE"},
      {EFI_FV_FILETYPE_DXE_CORE, "DXE_CORE"},
      {EFI_FV_FILETYPE_PEIM, "PEIM"},
      {EFI_FV_FILETYPE_DRIVER, "DRIVER"},
      {EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER, "COMBINED_PEIM_DRIVER"},
      {EFI_FV_FILETYPE_APPLICATION, "APPLICATION"},
      {EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, "FIRMWARE_VOLUME_IMAGE"},
      {EFI_FV_FILETYPE_FFS_PAD, "FFS_PAD"}};
  const auto it = names.find(type);
  return it != names.end() ? it->second : "type " + Hex(type, 2);
}

std::string SectionTypeName(uint8_t type) {
  static const std::map<uint8_t, const char*> names = {
      {EFI_SECTION_COMPRESSION, "COMPRESSION"},
      {EFI_SECTION_GUID_DEFINED, "GUID_DEFINED"},
      {EFI_SECTION_PE32, "PE32"},
      {EFI_SECTION_TE, "TE"},
      {EFI_SECTION_DXE_DEPEX, "DXE_DEPEX"},
      {EFI_SECTION_VERSION, "VERSION"},
      {EFI_SECTION_USER_INTERFACE, "USER_INTERFACE"},
      {EFI_SECTION_FIRMWARE_VOLUME_IMAGE, "FIRMWARE_VOLUME_IMAGE"},
      {EFI_SECTION_FREEFORM_SUBTYPE_GUID, "FREEFORM_SUBTYPE_GUID"},
      {EFI_SECTION_RAW, "RAW"},
      {EFI_SECTION_PEI_DEPEX, "PEI_DEPEX"}};
  const auto it = names.find(type);
  return it != names.end() ? it->second : "type " + Hex(type, 2);
}

// The highest state bit set decides what the file is.
std::string StateName(uint8_t state) {
  // The order matters: the first match wins, so the bits stand from highest to lowest. State 0x07
  // has the construction, header valid and data valid bits set, and comes out as "data valid".
  static const std::pair<uint8_t, const char*> bits[] = {
      {EFI_FILE_HEADER_INVALID, "header invalid"}, {EFI_FILE_DELETED, "deleted"},
      {EFI_FILE_MARKED_FOR_UPDATE, "marked for update"}, {EFI_FILE_DATA_VALID, "data valid"},
      {EFI_FILE_HEADER_VALID, "header valid, data not valid"}, {EFI_FILE_HEADER_CONSTRUCTION, "under construction"}};
  for (const auto& [bit, name] : bits) {
    if ((state & bit) != 0) return name;
  }
  return "empty";
}

std::string FileAttributes(const image::ParsedFile& f) {
  std::string out = Hex(f.attributes, 2) + " (";
  if (f.large) out += "large, ";
  if (f.attributes & FFS_ATTRIB_CHECKSUM) out += "checksum, ";
  if (f.attributes & FFS_ATTRIB_FIXED) out += "fixed, ";
  return out + "data alignment " + std::to_string(f.data_alignment) + ")";
}

// Turns a dependency expression into words, using each opcode byte as the index into `ops`. A PUSH
// byte, a 16-byte GUID and an END byte print as "PUSH {guid} END". The walk goes on to `end` even
// after an END opcode, so bytes behind it show up too. The caller must keep `end` within `bytes`.
std::string Depex(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t end) {
  static const char* const ops[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
  std::string out;
  while (at < end) {
    const uint8_t op = bytes[at++];
    out += out.empty() ? "" : " ";
    // Whether an unknown opcode has an operand cannot be told, so the next opcode cannot be found
    // and the walk stops here.
    if (op > 9) return out + "?" + Hex(op, 2);
    out += ops[op];
    // BEFORE, AFTER and PUSH, the first three opcodes, are the ones followed by a GUID.
    if (op <= 2) {
      // `at` is already past the opcode and not beyond `end`, so the unsigned difference cannot
      // wrap.
      if (end - at < 16) return out + " (truncated)";
      EFI_GUID guid;
      // Copied because the GUID can lie at any byte offset, where reading it in place could be
      // misaligned.
      std::memcpy(&guid, &bytes[at], sizeof guid);
      out += " " + Braced(guid);
      at += 16;
    }
  }
  return out;
}

// Reads little-endian 16-bit characters up to a null or the end of the range. The bytes 41 00 42
// 00 00 00 give "AB". Characters outside ASCII become '?', and an odd last byte is ignored.
std::string Ucs2(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t end) {
  std::string out;
  for (; at + 1 < end; at += 2) {
    const uint16_t c = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (c == 0) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

struct Printer {
  std::ostream& out;
  bool all_relocations;
  // Cleared by Image and Problems and never set again, so one damaged part makes the whole run
  // return 1.
  bool sound = true;

  // `volume_offset`: where the image lies in a volume, to tell where the
  // volume must be mapped for the image to run at its base.
  void Image(const std::vector<uint8_t>& pe, const std::string& indent, std::optional<uint32_t> volume_offset) {
    std::string why;
    const auto image = image::ParsePe(pe, &why);
    if (!image) {
      out << indent << "not a PE32 image: " << why << "\n";
      sound = false;
      return;
    }
    out << indent << "PE32 image: machine " << Hex(image->machine, 4)
        << (image->machine == image::kMachineI386 ? " (IA-32)" : "") << ", subsystem " << image->subsystem << ", "
        << pe.size() << " bytes\n";
    out << indent << "  base " << Hex(image->image_base, 8) << ", entry " << Hex(image->image_base + image->entry_rva, 8)
        << " (RVA " << Hex(image->entry_rva) << "), size of image " << Hex(image->size_of_image) << ", headers "
        << Hex(image->size_of_headers) << "\n";
    out << indent << "  section alignment " << Hex(image->section_alignment) << ", file alignment "
        << Hex(image->file_alignment) << "\n";
    // An image based at 0xFFF10240 that lies at volume offset 0x240 needs its volume at
    // 0xFFF10000.
    if (volume_offset) {
      out << indent << "  at volume offset " << Hex(*volume_offset) << ": based for a volume at "
          << Hex(static_cast<uint32_t>(image->image_base - *volume_offset), 8) << "\n";
    }
    for (const auto& s : image->sections) {
      char line[160];
      std::snprintf(line, sizeof line, "  section %-8s RVA 0x%05X  %6u bytes  file offset 0x%05X  characteristics 0x%08X",
                    s.name.c_str(), s.virtual_address, s.virtual_size, s.raw_offset, s.characteristics);
      out << indent << line << "\n";
    }
    // Counts relocations per 4 KB page: clearing the low twelve bits puts RVA 0x2A14 under page
    // 0x2000. The map keeps the pages in ascending order for printing.
    std::map<uint32_t, unsigned> per_page;
    unsigned applied = 0, highlow = 0;
    for (const auto& r : image->relocations) {
      if (r.type == image::kRelBasedAbsolute) continue;  // block padding
      ++per_page[r.rva & ~0xFFFu];
      ++applied;
      highlow += r.type == image::kRelBasedHighLow;
    }
    out << indent << "  relocations: " << applied << " (" << highlow << " HIGHLOW)\n";
    for (const auto& [page, count] : per_page) out << indent << "    page " << Hex(page, 5) << ": " << count << "\n";
    if (all_relocations) {
      for (const auto& r : image->relocations) {
        if (r.type == image::kRelBasedAbsolute) continue;
        uint32_t word = 0;
        if (r.rva + 4 <= pe.size()) std::memcpy(&word, &pe[r.rva], 4);
        out << indent << "    " << Hex(r.rva, 5) << " type " << r.type << " -> " << Hex(word, 8) << "\n";
      }
    }
  }

  // Prints the sections and, one indent deeper, their children. Children are read from the same
  // buffer as their parent, so offsets at every depth count from the start of `bytes`. `in_volume`
  // tells whether that start is a volume's, which decides whether Image may derive a volume
  // address.
  void Sections(const std::vector<uint8_t>& bytes, const std::vector<image::ParsedSection>& sections,
                const std::string& indent, bool in_volume) {
    for (const auto& s : sections) {
      out << indent << Hex(s.offset, 6) << " section " << SectionTypeName(s.type) << ", " << s.size
          << " bytes";
      // One past the last body byte. The parser has to deliver bodies that lie inside `bytes`,
      // because the reads below rely on it.
      const uint32_t body_end = s.body_offset + s.body_size;
      if (s.type == EFI_SECTION_PEI_DEPEX || s.type == EFI_SECTION_DXE_DEPEX) {
        out << ": " << Depex(bytes, s.body_offset, body_end);
      } else if (s.type == EFI_SECTION_USER_INTERFACE) {
        out << ": \"" << Ucs2(bytes, s.body_offset, body_end) << "\"";
      } else if (s.guid) {
        out << ": " << Braced(*s.guid);
        if (s.type == EFI_SECTION_GUID_DEFINED) {
          // Counted from the section's own start, so this is the length of everything before the
          // data, the GUID included.
          out << ", attributes " << Hex(s.guid_attributes, 4) << ", data at +" << Hex(s.body_offset - s.offset);
        }
      }
      out << "\n";
      if (s.type == EFI_SECTION_PE32) {
        // Image takes a buffer that begins with the image, so the body is copied out and its old
        // offset is passed separately. For a lone file that offset says nothing about a volume, so
        // none is passed.
        Image(std::vector<uint8_t>(bytes.begin() + s.body_offset, bytes.begin() + body_end), indent + "  ",
              in_volume ? std::optional<uint32_t>(s.body_offset) : std::nullopt);
      }
      Sections(bytes, s.children, indent + "  ", in_volume);
    }
  }

  void File(const std::vector<uint8_t>& bytes, const image::ParsedFile& f, const std::string& indent,
            bool in_volume) {
    out << indent << Hex(f.offset, 6) << " file " << Braced(f.name) << " " << FileTypeName(f.type)
        << ", " << f.size << " bytes\n";
    out << indent << "  attributes " << FileAttributes(f) << ", state " << Hex(f.state, 2) << " ("
        << StateName(f.state) << ")\n";
    // Without FFS_ATTRIB_CHECKSUM the data checksum field holds a fixed value instead of a sum
    // over the data, and the verdict is about that value.
    out << indent << "  header checksum " << Hex(f.header_checksum, 2) << " " << Verdict(f.header_checksum_ok)
        << ", data checksum " << Hex(f.data_checksum, 2) << " " << Verdict(f.data_checksum_ok)
        << (f.attributes & FFS_ATTRIB_CHECKSUM ? "" : " (fixed value)") << ", data at " << Hex(f.data_offset)
        << (f.alignment_ok ? "" : " MISALIGNED") << "\n";
    if (!f.sections_ok) out << indent << "  sections do not tile the file\n";
    Sections(bytes, f.sections, indent + "  ", in_volume);
  }

  void Volume(const std::vector<uint8_t>& bytes, const image::ParsedVolume& v) {
    const bool ffs3 = image::SameGuid(v.file_system, EFI_FIRMWARE_FILE_SYSTEM3_GUID);
    out << "firmware volume: " << v.length << " bytes (" << Hex(v.length) << ")\n";
    out << "  file system " << Braced(v.file_system) << (ffs3 ? " (FFS3)" : " (FFS2)") << "\n";
    // The alignment field is the exponent of a power of two, held from bit 16 up: a field of 4
    // prints as 16 bytes in hex. The 64-bit one leaves room for the largest exponent, 31, which
    // would overflow an int.
    out << "  attributes " << Hex(v.attributes, 8) << " (erase polarity " << (v.erase_polarity ? 1 : 0)
        << ((v.attributes & EFI_FVB2_MEMORY_MAPPED) ? ", memory mapped" : "") << ", alignment "
        << Hex(uint64_t{1} << ((v.attributes & EFI_FVB2_ALIGNMENT) >> 16)) << ")\n";
    out << "  header " << v.header_length << " bytes, revision " << int(v.revision) << ", checksum "
        << Hex(v.checksum, 4) << " " << Verdict(v.header_checksum_ok) << "\n";
    out << "  block map";
    for (const auto& b : v.block_map) out << " " << b.NumBlocks << " x " << Hex(b.Length);
    out << "\n";
    if (v.name) {
      out << "  name " << Braced(*v.name) << " (extended header at " << Hex(v.ext_header_offset) << ", "
          << v.ext_header_size << " bytes)\n";
    }
    for (const auto& f : v.files) File(bytes, f, "  ", true);
    out << "  free space " << Hex(v.free_offset) << ".." << Hex(v.length) << ", " << (v.length - v.free_offset)
        << " bytes" << (v.free_space_erased ? ", erased" : ", NOT ERASED") << "\n";
    Problems(v.problems);
  }

  // An empty list leaves `sound` as it was, so an embedded image that failed to parse still counts
  // against a volume with no problems of its own.
  void Problems(const std::vector<std::string>& problems) {
    if (problems.empty()) {
      out << "  problems: none\n";
      return;
    }
    sound = false;
    out << "  problems:\n";
    for (const auto& p : problems) out << "    " << p << "\n";
  }
};

// A lone file is judged under the polarity its state byte makes sense for.
std::optional<image::ParsedFile> ParseLoneFile(const std::vector<uint8_t>& bytes) {
  // The first parse that succeeded without looking right. It is kept so that a damaged or deleted
  // file is still printed instead of being called unknown. Polarity true is tried first and
  // therefore wins when neither fits.
  std::optional<image::ParsedFile> fallback;
  for (bool polarity : {true, false}) {
    auto f = image::ParseFile(bytes, polarity);
    if (!f) continue;
    // Both tests are needed to accept a polarity at once: the header sum must hold and the state
    // must read as a finished file.
    if (f->header_checksum_ok && StateName(f->state) == std::string("data valid")) return f;
    if (!fallback) fallback = f;
  }
  return fallback;
}

}  // namespace

// The options are static because the parser keeps references to the fields and writes them after
// this function has returned. Every call shares the one object.
InspectOptions& AddInspectCommand(CLI::App& app, CLI::App*& command) {
  static InspectOptions options;
  command = app.add_subcommand("inspect", "print what a firmware volume, a firmware file or a PE32 image holds");
  command->add_option("file", options.path, "volume, FFS file or PE32 image")->required();
  command->add_flag("--relocations", options.relocations, "list every relocation and the word it patches");
  command->add_flag("--sizes", options.sizes,
                    "bytes of a PE32 image per section and subsystem folder, its largest functions and constants");
  command->add_option("--ceiling", options.ceiling, "with --sizes: fail when the image has more bytes")
      ->needs("--sizes");
  return options;
}

// With --sizes the report's own result is returned and nothing below runs.
int RunInspectCommand(const InspectOptions& options) {
  if (options.sizes) return RunSizesReport(options.path, options.ceiling, 15, std::cout, std::cerr);
  std::string why;
  const auto read = image::ReadFileBytes(options.path, &why);
  // An empty file is refused as well, so the parsers below get at least one byte.
  if (!read || read->empty()) {
    std::cerr << "boardinit: cannot read " << options.path << ": " << (read ? "empty file" : why) << "\n";
    return 1;
  }
  const std::vector<uint8_t>& bytes = *read;
  Printer printer{std::cout, options.relocations};
  std::cout << options.path << ": ";
  // The size test must come first to keep the two reads in range. A file that starts with MZ is
  // committed to the PE32 path: if it does not parse, that is reported and no other format is
  // tried.
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    printer.Image(bytes, "", std::nullopt);
  } else if (const auto volume = image::ParseVolume(bytes)) {
    printer.Volume(bytes, *volume);
  } else if (const auto file = ParseLoneFile(bytes)) {
    std::cout << "firmware file\n";
    printer.File(bytes, *file, "", false);
    // A lone file's problems are collected here from its flags, whereas a volume brings its own
    // list. Passing them to Problems is what turns a bad checksum into exit code 1.
    std::vector<std::string> problems;
    if (!file->header_checksum_ok) problems.push_back("header checksum wrong");
    if (!file->data_checksum_ok) problems.push_back("data checksum wrong");
    if (!file->sections_ok) problems.push_back("sections do not tile the file");
    // A 4096-byte input whose file is 4000 bytes long reports "96 bytes after the file".
    if (file->size != bytes.size()) problems.push_back(std::to_string(bytes.size() - file->size) + " bytes after the file");
    printer.Problems(problems);
  } else {
    std::cout << "neither a firmware volume, a firmware file nor a PE32 image\n";
    return 1;
  }
  return printer.sound ? 0 : 1;
}

}  // namespace boardinit
