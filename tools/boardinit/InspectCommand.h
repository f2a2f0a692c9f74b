// `boardinit inspect FILE`: prints what a firmware volume, a firmware file or
// a PE32 image holds, with every checksum's verdict.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace boardinit {

struct InspectOptions {
  std::string path;
  bool relocations = false;  // list every relocation, not only the count per page
  bool sizes = false;        // where a PE32 image's bytes go (SizesReport.h)
  std::optional<uint32_t> ceiling;  // with sizes: fail when the image is larger
};

// Registers the subcommand; the returned options are filled when it is parsed.
InspectOptions& AddInspectCommand(CLI::App& app, CLI::App*& command);
// 0: read and sound; 1: unreadable, unknown or damaged (the damage is printed).
int RunInspectCommand(const InspectOptions& options);

}  // namespace boardinit
