// Any bytes given to `boardinit inspect`: the volume, file and section reader
// must judge them without reading outside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/FirmwareVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  if (const auto volume = image::ParseVolume(bytes)) {
    // What the reader reports must lie inside the bytes.
    for (const auto& file : volume->files) {
      if (uint64_t{file.offset} + file.size > bytes.size()) __builtin_trap();
      for (const auto& section : file.sections) {
        if (uint64_t{section.body_offset} + section.body_size > file.offset + file.size) __builtin_trap();
      }
    }
  }
  for (bool polarity : {true, false}) image::ParseFile(bytes, polarity);
  std::vector<image::ParsedSection> sections;
  image::ParseSections(bytes, 0, static_cast<uint32_t>(bytes.size()), sections);
  return 0;
}
