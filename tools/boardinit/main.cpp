// boardinit: boots a machine through the module's whole PEI life and
// reports what the module did.
#include <CLI/CLI.hpp>

#include "tools/boardinit/BootCommand.h"
#include "tools/boardinit/DiffCommand.h"
#include "tools/boardinit/FaultsCommand.h"
#include "tools/boardinit/InspectCommand.h"
#include "tools/boardinit/PackCommand.h"

int main(int argc, char** argv) {
  CLI::App app{"BoardInitPeim runner: boots a simulated machine and reports what the module did"};
  app.require_subcommand(1);

  CLI::App* boot = nullptr;
  boardinit::BootOptions& boot_options = boardinit::AddBootCommand(app, boot);
  CLI::App* pack = nullptr;
  boardinit::PackCommandOptions& pack_options = boardinit::AddPackCommand(app, pack);
  CLI::App* inspect = nullptr;
  boardinit::InspectOptions& inspect_options = boardinit::AddInspectCommand(app, inspect);
  CLI::App* faults = nullptr;
  boardinit::FaultsOptions& faults_options = boardinit::AddFaultsCommand(app, faults);
  CLI::App* diff = nullptr;
  boardinit::DiffOptions& diff_options = boardinit::AddDiffCommand(app, diff);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Usage errors exit with 2, as description errors do.
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }

  if (boot->parsed()) return boardinit::RunBootCommand(boot_options);
  if (pack->parsed()) return boardinit::RunPackCommand(pack_options);
  if (inspect->parsed()) return boardinit::RunInspectCommand(inspect_options);
  if (faults->parsed()) return boardinit::RunFaultsCommand(faults_options);
  if (diff->parsed()) return boardinit::RunDiffCommand(diff_options);
  return 0;
}
