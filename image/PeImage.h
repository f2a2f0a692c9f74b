// A reader for the PE32 images the firmware build produces: headers,
// sections, data directories and base relocations, all bounds-checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint32_t kScnCntCode = 0x00000020;
constexpr uint32_t kScnCntInitializedData = 0x00000040;
constexpr uint32_t kScnCntUninitializedData = 0x00000080;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemRead = 0x40000000;
constexpr uint32_t kScnMemWrite = 0x80000000;
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirBaseReloc = 5;
constexpr uint16_t kRelBasedAbsolute = 0;
constexpr uint16_t kRelBasedHighLow = 3;

struct Section {
  std::string name;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_offset;
  uint32_t raw_size;
  uint32_t characteristics;
};

struct Relocation {
  uint32_t rva;
  uint16_t type;
};

struct DataDirectory {
  uint32_t rva;
  uint32_t size;
};

struct PeImage {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t subsystem = 0;
  uint32_t entry_rva = 0;
  uint32_t image_base = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t pe_offset = 0;         // offset of "PE\0\0"
  uint32_t image_base_offset = 0; // file offset of the ImageBase field
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;
  std::vector<Relocation> relocations;
};

// Parses a PE32 image; nullopt with a reason when it is not one or is damaged.
std::optional<PeImage> ParsePe(const std::vector<uint8_t>& bytes, std::string* error = nullptr);

// Applies the image's HIGHLOW relocations for a move to new_base and sets
// ImageBase. Works in place on the file bytes (section and file alignment
// must be equal, as they are for execute-in-place images).
bool Rebase(std::vector<uint8_t>& bytes, uint32_t new_base, std::string* error = nullptr);

// The file's bytes; empty when it cannot be read (image/Files.h says why).
std::vector<uint8_t> ReadFile(const std::string& path);

// Public symbols of an lld-link map: RVA -> undecorated-enough name, and
// the object file that defined it.
struct MapSymbol {
  uint32_t rva;
  std::string name;
  std::string object;
};
std::vector<MapSymbol> ReadLinkMap(const std::string& path);
// The symbol whose code holds rva: the last one at or below it in a list
// sorted by rva; null below the first.
const MapSymbol* SymbolAt(const std::vector<MapSymbol>& sorted, uint32_t rva);
// A readable name for a decorated symbol ("?Foo@@YA..." -> "Foo", "_Bar" -> "Bar").
std::string PlainSymbolName(const std::string& decorated);
// The name with its named namespaces, which tell apart functions of the same
// name ("?MmioRead32@meminit@@YA..." -> "meminit::MmioRead32"); anonymous
// namespaces are left out, since their decoration changes with the build's paths.
std::string QualifiedSymbolName(const std::string& decorated);

}  // namespace image
