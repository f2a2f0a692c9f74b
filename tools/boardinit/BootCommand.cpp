#include "tools/boardinit/BootCommand.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>

#include "sim/host/HostPlatform.h"
#include "sim/host/StepTimeline.h"
#include "sim/scenario/MachineDescription.h"
#include "tools/boardinit/BootReport.h"
#include "tools/boardinit/EmuBoot.h"

namespace boardinit {

namespace {

struct HostBoot {
  std::unique_ptr<sim::host::HostPlatform> platform;
  std::unique_ptr<sim::host::StepTimeline> timeline;
  sim::BootOutcome outcome;
};

// Boots a scenario; an error in the description comes back instead.
// Without --trace the access trace keeps no entries: the report's figures come from its counts.
std::variant<std::unique_ptr<HostBoot>, sim::scenario::DescriptionError> Boot(const sim::scenario::Scenario& s,
                                                                            bool trace) {
  auto boot = std::make_unique<HostBoot>();
  boot->platform = std::make_unique<sim::host::HostPlatform>(s.machine, s.foundation);
  if (!trace) boot->platform->machine.Trace().SetCapacity(0);
  auto applied = sim::scenario::ApplyScenario(s, boot->platform->machine, boot->platform->foundation);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) return *error;
  boot->timeline = std::make_unique<sim::host::StepTimeline>(boot->platform->machine);
  boot->outcome = boot->platform->Boot(s.plan);
  return boot;
}

}  // namespace

BootOptions& AddBootCommand(CLI::App& app, CLI::App*& command) {
  static BootOptions options;
  command = app.add_subcommand("boot", "boot a machine description (the built-in default machine without one)");
  command->add_option("machine", options.machine, "machine description (TOML)");
  command->add_flag("--json", options.json, "print the report as JSON");
  command->add_flag("--trace", options.trace, "add the full hardware access trace");
  command->add_option("--timeline", options.timeline, "write the step timeline as Chrome trace-event JSON");
  command->add_option("--repeat", options.repeat, "boot N times and print boots per second")->check(CLI::Range(1u, 1000000u));
  AddEmuOptions(*command, options.machine);
  return options;
}

int RunBootCommand(const BootOptions& options) {
  sim::scenario::Scenario scenario = sim::scenario::DefaultScenario();
  if (!options.machine.empty()) {
    auto loaded = sim::scenario::LoadMachineDescription(options.machine);
    if (auto* error = std::get_if<sim::scenario::DescriptionError>(&loaded)) {
      std::cerr << "boardinit: " << error->Format() << "\n";
      return 2;
    }
    scenario = std::get<sim::scenario::Scenario>(std::move(loaded));
  }
  if (EmuCommandOptions().Requested()) return RunEmulatedBoot(scenario, options, EmuCommandOptions());

  if (options.repeat > 1) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < options.repeat; ++i) {
      auto result = Boot(scenario, options.trace);
      if (auto* error = std::get_if<sim::scenario::DescriptionError>(&result)) {
        std::cerr << "boardinit: " << error->Format() << "\n";
        return 2;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << options.repeat << " boots in " << seconds << " s: " << options.repeat / seconds << " boots/s\n";
    return 0;
  }

  auto result = Boot(scenario, options.trace);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&result)) {
    std::cerr << "boardinit: " << error->Format() << "\n";
    return 2;
  }
  HostBoot& boot = *std::get<std::unique_ptr<HostBoot>>(result);
  ReportOptions report_options;
  report_options.trace = options.trace;
  report_options.machine_file = scenario.file;
  report_options.description = scenario.description;
  const nlohmann::json report =
      BuildReport({boot.platform->machine, boot.platform->foundation, boot.platform->memory, boot.outcome,
                   &boot.timeline->Events()},
                  report_options);
  if (!options.timeline.empty()) {
    std::ofstream out(options.timeline);
    if (!out) {
      std::cerr << "boardinit: cannot write " << options.timeline << "\n";
      return 2;
    }
    out << ChromeTrace(report).dump(1) << "\n";
  }
  std::cout << (options.json ? report.dump(2) + "\n" : FormatReport(report));
  return boot.outcome.stopped && boot.outcome.stop_reason == sim::StopReason::Fault ? 1 : 0;
}

}  // namespace boardinit
