// `boardinit boot`: boots a machine description through the module's whole
// PEI life on the host build and reports what happened.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace boardinit {

struct BootOptions {
  std::string machine;   // empty: the built-in default machine
  bool json = false;
  bool trace = false;
  std::string timeline;  // Chrome trace-event JSON output file
  unsigned repeat = 1;
};

// Registers the subcommand; the returned options are filled when it is parsed.
BootOptions& AddBootCommand(CLI::App& app, CLI::App*& command);
int RunBootCommand(const BootOptions& options);

}  // namespace boardinit
