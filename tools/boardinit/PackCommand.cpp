/*
 * Turns the command line of `pack` into packing options, reads and checks the module image, and
 * writes the resulting volume. AddPackCommand binds the flags to one options object that CLI11
 * fills during parsing, so RunPackCommand has to run after that. The option handles kept in the
 * object tell a number the user typed from a default of the same value. Results go to stdout,
 * errors to stderr and the exit code.
 */
#include "tools/boardinit/PackCommand.h"

#include <fstream>
#include <iostream>

#include "sim/foundation/Guid.h"
#include "image/Files.h"
#include "image/PeImage.h"
#include "image/PeimPackage.h"
#include "image/Text.h"

namespace boardinit {

namespace {

using image::Hex;

// A failed open already puts the stream in a failed state, where write does nothing, so the one
// check at the end covers both opening and writing.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

PackCommandOptions& AddPackCommand(CLI::App& app, CLI::App*& command) {
  // CLI11 keeps references to these fields until it parses, so the object has to outlive this
  // function. Being static, it is also shared by repeated calls.
  static PackCommandOptions o;
  command = app.add_subcommand("pack", "put the module into a firmware volume as two rebased PEIM files");
#ifdef BOARDINIT_DEFAULT_IMAGE
  // Has to be set before capture_default_str, which records the value of that moment for the help
  // text.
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
  // Numbers in C notation (0x hex, decimal); CLI11 refuses what a 32-bit word cannot hold.
  o.volume_size_option =
      command->add_option("--volume-size", o.volume_size, "volume size in bytes, a multiple of the block size");
  o.volume_base_option =
      command->add_option("--volume-base", o.volume_base, "address the volume is mapped at (default: ends at 4 GiB)");
  command->add_option("--block-size", o.block_size, "flash block size")->capture_default_str();
  o.address_options[0] = command->add_option("--first-address", o.addresses[0], "address of the first copy's image");
  o.address_options[1] = command->add_option("--second-address", o.addresses[1], "address of the second copy's image");
  command->footer("Without --volume-size, --volume-base or an address the copies execute in place at " +
                  Hex(image::kFlashCopyAddresses[0], 8) + " and " + Hex(image::kFlashCopyAddresses[1], 8) +
                  " in the smallest volume ending at 4 GiB that holds them. Given a volume, the first copy takes "
                  "its first place and the second the same place in its second half.");
  return o;
}

// Returns 0 on success, 2 for an argument it refuses, and 1 when reading, parsing, laying out or
// writing fails. Arguments are checked before the image is read.
int RunPackCommand(const PackCommandOptions& o) {
  image::PackOptions options;
  const char* const name_flags[2] = {"--first-name", "--second-name"};
  for (int i = 0; i < 2; ++i) {
    if (!o.names[i].empty()) {
      const auto guid = sim::ParseGuid(o.names[i]);
      if (!guid) {
        std::cerr << "boardinit: " << name_flags[i] << ": not a GUID: " << o.names[i] << "\n";
        return 2;
      }
      options.names[i] = *guid;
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
  const auto given = [](const CLI::Option* option) { return option != nullptr && option->count() > 0; };
  // A volume size of 0 is also the default for "not given", so it is refused only when typed. The
  // block size has a nonzero default, so 0 is refused in any case.
  if ((given(o.volume_size_option) && o.volume_size == 0) || o.block_size == 0) {
    std::cerr << "boardinit: " << (o.block_size == 0 ? "--block-size" : "--volume-size") << ": must not be 0\n";
    return 2;
  }
  // One of these four flags is enough to drop the fixed flash addresses for both copies. With
  // --first-address alone, the second address keeps its PackOptions default and is left to
  // PackPeimVolume; --block-size alone does not count as a layout.
  const bool layout_given = given(o.volume_size_option) || given(o.volume_base_option) ||
                            given(o.address_options[0]) || given(o.address_options[1]);
  if (given(o.volume_size_option)) options.volume_size = o.volume_size;
  if (given(o.volume_base_option)) options.volume_base = o.volume_base;
  options.block_size = o.block_size;
  for (int i = 0; i < 2; ++i) {
    if (given(o.address_options[i])) options.addresses[i] = o.addresses[i];
    // The flash's own places unless the user lays the volume out.
    if (!layout_given) options.addresses[i] = image::kFlashCopyAddresses[i];
  }

  std::string why;
  const auto read = image::ReadFileBytes(o.image, &why);
  if (!read || read->empty()) {
    std::cerr << "boardinit: cannot read " << o.image << ": " << (read ? "empty file" : why) << "\n";
    return 1;
  }
  const std::vector<uint8_t>& pe = *read;
  std::string error;
  // Only success matters here, the parsed result is dropped: a bad image is reported under its own
  // path and not as a layout failure.
  if (!image::ParsePe(pe, &error)) {
    std::cerr << "boardinit: " << o.image << ": " << error << "\n";
    return 1;
  }
  const auto packed = image::PackPeimVolume(pe, options, &error);
  if (!packed) {
    std::cerr << "boardinit: cannot lay out the volume: " << error << "\n";
    return 1;
  }
  if (!WriteBytes(o.output, packed->bytes)) {
    std::cerr << "boardinit: cannot write " << o.output << "\n";
    return 1;
  }
  if (!o.file_output.empty()) {
    // Built from the bytes as read, so the image is not rebased, and named like the first copy.
    // The volume is already written by now and stays on disk if this step fails.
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
