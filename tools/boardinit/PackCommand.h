// `boardinit pack`: puts the module into a firmware volume as two PEIM files,
// each image rebased to the address it executes in place at.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace boardinit {

struct PackCommandOptions {
  std::string image;
  std::string output = "BoardInitPeim.fv";
  std::string file_output;  // the PEIM file alone, not rebased
  std::string names[2];
  std::string volume_name;
  uint32_t volume_size = 0;
  uint32_t volume_base = 0;
  uint32_t block_size = 0x1000;
  uint32_t addresses[2] = {0, 0};
  // Set once parsed: which of the numbers were given.
  CLI::Option* volume_size_option = nullptr;
  CLI::Option* volume_base_option = nullptr;
  CLI::Option* address_options[2] = {nullptr, nullptr};
};

// Registers the subcommand; the returned options are filled when it is parsed.
PackCommandOptions& AddPackCommand(CLI::App& app, CLI::App*& command);
int RunPackCommand(const PackCommandOptions& options);

}  // namespace boardinit
