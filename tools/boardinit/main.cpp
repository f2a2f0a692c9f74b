// boardinit: boots a machine through the module's whole PEI life and
// reports what the module did.
#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tools/boardinit/BootCommand.h"
#include "tools/boardinit/CoverageCommand.h"
#include "tools/boardinit/DiffCommand.h"
#include "tools/boardinit/FaultsCommand.h"
#include "tools/boardinit/InspectCommand.h"
#include "tools/boardinit/PackCommand.h"

namespace {

struct Subcommand {
  CLI::App* app;
  std::function<int()> run;
};

// Every subcommand has an Add function that registers it and hands back its
// options, and a Run function that takes them.
template <class Options>
void Register(CLI::App& app, std::vector<Subcommand>& commands, Options& (*add)(CLI::App&, CLI::App*&),
              int (*run)(const Options&)) {
  CLI::App* command = nullptr;
  Options& options = add(app, command);
  commands.push_back({command, [&options, run] { return run(options); }});
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"BoardInitPeim runner: boots a simulated machine and reports what the module did"};
  app.set_version_flag("--version", std::string("boardinit ") + BOARDINIT_VERSION);
  app.require_subcommand(1);

  // A new subcommand is one more line here.
  std::vector<Subcommand> commands;
  Register(app, commands, boardinit::AddBootCommand, boardinit::RunBootCommand);
  Register(app, commands, boardinit::AddPackCommand, boardinit::RunPackCommand);
  Register(app, commands, boardinit::AddInspectCommand, boardinit::RunInspectCommand);
  Register(app, commands, boardinit::AddFaultsCommand, boardinit::RunFaultsCommand);
  Register(app, commands, boardinit::AddDiffCommand, boardinit::RunDiffCommand);
  Register(app, commands, boardinit::AddCoverageCommand, boardinit::RunCoverageCommand);

  // CLI11 only says a subcommand is required; name the word it did not know.
  if (argc > 1 && argv[1][0] != '-') {
    std::string known;
    bool found = false;
    for (const Subcommand& c : commands) {
      found = found || c.app->check_name(argv[1]);
      known += (known.empty() ? "" : ", ") + c.app->get_name();
    }
    if (!found) {
      std::cerr << "boardinit: unknown subcommand \"" << argv[1] << "\" (known: " << known << ")\n";
      return 2;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Usage errors exit with 2, as description errors do.
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }

  for (const Subcommand& c : commands) {
    if (c.app->parsed()) return c.run();
  }
  return 0;
}
