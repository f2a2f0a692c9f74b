// `boardinit inspect FILE`: prints what a firmware volume, a firmware file or
// a PE32 image holds, with every checksum's verdict.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace boardinit {

struct InspectOptions {
  std::string path;
  bool relocations = false;  // list every relocation, not only the count per page
};

// Registers the subcommand; the returned options are filled when it is parsed.
InspectOptions& AddInspectCommand(CLI::App& app, CLI::App*& command);
// 0: read and sound; 1: unreadable, unknown or damaged (the damage is printed).
int RunInspectCommand(const InspectOptions& options);

}  // namespace boardinit
