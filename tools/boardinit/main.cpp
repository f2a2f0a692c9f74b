// boardinit: boots a machine through the module's whole PEI life and
// reports what the module did.
#include <CLI/CLI.hpp>
#include <iostream>

#include "sim/host/HostPlatform.h"
#include "tools/boardinit/BootReport.h"

int main(int argc, char** argv) {
  CLI::App app{"BoardInitPeim runner: boots a simulated machine and reports what the module did"};
  app.require_subcommand(1);

  CLI::App* boot = app.add_subcommand("boot", "boot a machine (the built-in default machine without an argument)");
  bool json = false;
  boot->add_flag("--json", json, "print the report as JSON");

  CLI11_PARSE(app, argc, argv);

  if (*boot) {
    sim::host::HostPlatform platform;
    const sim::BootOutcome outcome = platform.Boot();
    const nlohmann::json report = boardinit::BuildReport({platform.machine, platform.foundation, platform.memory, outcome});
    if (json) {
      std::cout << report.dump(2) << "\n";
    } else {
      std::cout << boardinit::FormatReport(report);
    }
    return outcome.stopped && outcome.stop_reason == sim::StopReason::Fault ? 1 : 0;
  }
  return 0;
}
