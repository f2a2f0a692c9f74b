// boardinit: boots a machine through the module's whole PEI life and
// reports what the module did.
#include <CLI/CLI.hpp>

#include "tools/boardinit/BootCommand.h"

int main(int argc, char** argv) {
  CLI::App app{"BoardInitPeim runner: boots a simulated machine and reports what the module did"};
  app.require_subcommand(1);

  CLI::App* boot = nullptr;
  boardinit::BootOptions& boot_options = boardinit::AddBootCommand(app, boot);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Usage errors exit with 2, as description errors do.
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }

  if (boot->parsed()) return boardinit::RunBootCommand(boot_options);
  return 0;
}
