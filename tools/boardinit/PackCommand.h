// `boardinit pack`: puts the module into a firmware volume as two PEIM files,
// each image rebased to the address it executes in place at.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace boardinit {

struct PackCommandOptions {
  std::string image;
  std::string output = "BoardInitPeim.fv";
  std::string file_output;  // the PEIM file alone, not rebased
  std::string names[2];
  std::string volume_name;
  std::string volume_size;
  std::string volume_base;
  std::string block_size;
  std::string addresses[2];
};

// Registers the subcommand; the returned options are filled when it is parsed.
PackCommandOptions& AddPackCommand(CLI::App& app, CLI::App*& command);
int RunPackCommand(const PackCommandOptions& options);

}  // namespace boardinit
