#include "tools/boardinit/PackCommand.h"

#include <fstream>
#include <iostream>

#include "sim/foundation/Guid.h"
#include "image/PeImage.h"
#include "image/PeimPackage.h"
#include "image/Text.h"

namespace boardinit {

namespace {

using image::Hex;

bool ParseNumber(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  size_t used = 0;
  unsigned long long parsed = 0;
  try {
    parsed = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    return false;
  }
  if (used != text.size() || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

PackCommandOptions& AddPackCommand(CLI::App& app, CLI::App*& command) {
  static PackCommandOptions o;
  command = app.add_subcommand("pack", "put the module into a firmware volume as two rebased PEIM files");
#ifdef BOARDINIT_DEFAULT_IMAGE
  o.image = BOARDINIT_DEFAULT_IMAGE;
  command->add_option("image", o.image, "the module image (BoardInitPeim.efi)")->capture_default_str();
#else
  command->add_option("image", o.image, "the module image (BoardInitPeim.efi)")->required();
#endif
  command->add_option("-o,--output", o.output, "the volume to write")->capture_default_str();
  command->add_option("--file-output", o.file_output, "also write the PEIM file alone, image not rebased");
  command->add_option("--first-name", o.names[0], "file name GUID of the first copy");
  command->add_option("--second-name", o.names[1], "file name GUID of the second copy");
  command->add_option("--volume-name", o.volume_name, "volume name GUID (extended header)");
  command->add_option("--volume-size", o.volume_size,
                      "volume size in bytes (default: the smallest power of two from 64 KiB that holds a copy in each half)");
  command->add_option("--volume-base", o.volume_base, "address the volume is mapped at (default: ends at 4 GiB)");
  command->add_option("--block-size", o.block_size, "flash block size (default 0x1000)");
  command->add_option("--first-address", o.addresses[0],
                      "address of the first copy's image (default: the first place in the volume)");
  command->add_option("--second-address", o.addresses[1],
                      "address of the second copy's image (default: the same place in the second half)");
  return o;
}

int RunPackCommand(const PackCommandOptions& o) {
  image::PackOptions options;
  const char* const name_flags[2] = {"--first-name", "--second-name"};
  const char* const address_flags[2] = {"--first-address", "--second-address"};
  for (int i = 0; i < 2; ++i) {
    if (!o.names[i].empty()) {
      const auto guid = sim::ParseGuid(o.names[i]);
      if (!guid) {
        std::cerr << "boardinit: " << name_flags[i] << ": not a GUID: " << o.names[i] << "\n";
        return 2;
      }
      options.names[i] = *guid;
    }
    if (!o.addresses[i].empty()) {
      uint32_t address = 0;
      if (!ParseNumber(o.addresses[i], address)) {
        std::cerr << "boardinit: " << address_flags[i] << ": not a 32-bit number: " << o.addresses[i] << "\n";
        return 2;
      }
      options.addresses[i] = address;
    }
  }
  if (!o.volume_name.empty()) {
    const auto guid = sim::ParseGuid(o.volume_name);
    if (!guid) {
      std::cerr << "boardinit: --volume-name: not a GUID: " << o.volume_name << "\n";
      return 2;
    }
    options.volume_name = *guid;
  }
  const std::pair<const std::string*, const char*> numbers[] = {
      {&o.volume_size, "--volume-size"}, {&o.volume_base, "--volume-base"}, {&o.block_size, "--block-size"}};
  uint32_t values[3] = {0, 0, options.block_size};
  for (int i = 0; i < 3; ++i) {
    if (numbers[i].first->empty()) continue;
    if (!ParseNumber(*numbers[i].first, values[i]) || (i != 1 && values[i] == 0)) {
      std::cerr << "boardinit: " << numbers[i].second << ": not a usable number: " << *numbers[i].first << "\n";
      return 2;
    }
  }
  options.volume_size = values[0];
  if (!o.volume_base.empty()) options.volume_base = values[1];
  options.block_size = values[2];

  const std::vector<uint8_t> pe = image::ReadFile(o.image);
  if (pe.empty()) {
    std::cerr << "boardinit: cannot read " << o.image << "\n";
    return 1;
  }
  std::string error;
  const auto packed = image::PackPeimVolume(pe, options, &error);
  if (!packed) {
    std::cerr << "boardinit: " << o.image << ": " << error << "\n";
    return 1;
  }
  if (!WriteBytes(o.output, packed->bytes)) {
    std::cerr << "boardinit: cannot write " << o.output << "\n";
    return 1;
  }
  if (!o.file_output.empty()) {
    const auto file = image::BuildPeimFile(pe, options.names[0], &error);
    if (!file || !WriteBytes(o.file_output, *file)) {
      std::cerr << "boardinit: cannot write " << o.file_output << (file ? "" : ": " + error) << "\n";
      return 1;
    }
    std::cout << o.file_output << ": PEIM file {" << sim::FormatGuid(options.names[0]) << "}, " << file->size()
              << " bytes\n";
  }
  std::cout << o.output << ": firmware volume at " << Hex(packed->base, 8) << ", " << packed->bytes.size() << " bytes ("
            << Hex(static_cast<uint32_t>(packed->bytes.size()), 1) << ")\n";
  for (const image::PackedCopy& copy : packed->copies) {
    std::cout << "  {" << sim::FormatGuid(copy.name) << "} PEIM file at offset " << Hex(copy.file_offset, 6) << ", "
              << copy.file_size << " bytes: image at " << Hex(copy.image_address, 8) << ", entry "
              << Hex(copy.entry_address, 8) << "\n";
  }
  return 0;
}

}  // namespace boardinit
