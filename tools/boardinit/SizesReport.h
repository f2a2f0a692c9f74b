// `boardinit inspect --sizes IMAGE`: where the image's bytes go. Per
// section, per subsystem folder, and the largest functions and constants,
// from the link map next to the image and, after link-time optimisation has
// merged every object into one, the build's list of which source defined
// each symbol (IMAGE with .symbols for .efi).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace boardinit {

struct SizedSymbol {
  std::string name;     // plain name
  std::string source;   // defining source under src/, or what stands in for it
  std::string section;
  bool code;
  uint32_t rva;
  uint32_t size;        // up to the next symbol or the end of the section's data
};

struct FolderSizes {
  std::map<std::string, uint32_t> by_section;  // section name -> bytes
  uint32_t relocations = 0;
};

struct SectionSizes {
  std::string name;
  uint32_t file_bytes;
  uint32_t in_use;  // virtual size
};

struct ImageSizes {
  uint32_t total = 0;
  uint32_t headers = 0;
  uint32_t relocations = 0;
  std::vector<SectionSizes> sections;
  std::map<std::string, FolderSizes> folders;  // "pch", "memory", ...
  std::vector<SizedSymbol> symbols;            // largest first
};

// nullopt with a reason when the image or its link map cannot be read.
std::optional<ImageSizes> MeasureImage(const std::string& image_path, std::string* error);

// Prints the report; with a ceiling, 1 when the image is larger (0 otherwise, 1 when unreadable).
int RunSizesReport(const std::string& image_path, std::optional<uint32_t> ceiling, unsigned largest,
                   std::ostream& out, std::ostream& err);

}  // namespace boardinit
