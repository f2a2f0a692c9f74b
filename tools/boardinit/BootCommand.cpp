/*
 * Takes a scenario from the command line to an exit status. RunBootCommand loads the description
 * or the default machine, lays the command-line overrides over it, and then either hands it to the
 * emulated path or boots it on the host through Boot, once per requested repeat. The host boots
 * pass one platform along from each to the next, and only the last is turned into a JSON report,
 * which EmitReport prints and maps to the status. The options live in one static object that CLI11
 * fills while parsing, so AddBootCommand has to run before the parse and RunBootCommand after it.
 */
#include "tools/boardinit/BootCommand.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>

#include "sim/foundation/ModulePpiCalls.h"
#include "sim/host/HostPlatform.h"
#include "sim/host/StepTimeline.h"
#include "sim/scenario/MachineDescription.h"
#include "tools/boardinit/BootProgress.h"
#include "tools/boardinit/BootReport.h"
#include "tools/boardinit/EmuBoot.h"

namespace boardinit {

namespace {

// What one boot leaves for the report. The timeline is built on the platform's machine, so it is
// declared after the platform: members are destroyed in reverse order and the timeline goes first.
struct HostBoot {
  std::unique_ptr<sim::host::HostPlatform> platform;
  std::unique_ptr<sim::host::StepTimeline> timeline;
  sim::BootOutcome outcome;
};

// Boots a scenario; an error in the description comes back instead.
// Without --trace the access trace keeps no entries: the report's figures come from its counts.
// A boot handed in is booted again on its platform, reset to what a new one would be.
std::variant<std::unique_ptr<HostBoot>, sim::scenario::DescriptionError> Boot(const sim::scenario::Scenario& s,
                                                                            bool trace,
                                                                            std::unique_ptr<HostBoot> again = nullptr) {
  auto boot = std::move(again);
  if (boot == nullptr) {
    boot = std::make_unique<HostBoot>();
    boot->platform = std::make_unique<sim::host::HostPlatform>(s.machine, s.foundation);
  } else {
    // The old timeline was attached to this machine, so it goes before the reset; a new one is
    // made below once the scenario has been applied.
    boot->timeline.reset();
    boot->platform->Reset(s.machine, s.foundation);
    boot->outcome = {};
  }
  // Done for a new and a reused platform alike, and ahead of the scenario and the boot, so that
  // accesses made by either are counted but not kept.
  if (!trace) boot->platform->machine.Trace().SetCapacity(0);
  auto applied = sim::scenario::ApplyScenario(s, boot->platform->machine, boot->platform->foundation);
  // The platform is destroyed on this path, even one that was handed in, since ownership moved
  // into this call.
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) return *error;
  boot->timeline = std::make_unique<sim::host::StepTimeline>(boot->platform->machine);
  // Lives until the function returns, so the progress line is wiped before the caller prints
  // anything. It holds a reference to the machine, which stays valid while `boot` is moved into
  // the result because the platform is on the heap and does not move with the pointer.
  BootProgress progress(boot->platform->machine, "booting " + (s.file.empty() ? "the default machine" : s.file));
  boot->outcome = boot->platform->Boot(s.plan);
  return boot;
}

}  // namespace

BootOptions& AddBootCommand(CLI::App& app, CLI::App*& command) {
  // Static because CLI11 keeps references to these fields and writes them during the parse, after
  // this function has returned. A second call would bind to the same object.
  static BootOptions options;
  command = app.add_subcommand("boot", "boot a machine description (the built-in default machine without one)");
  command->add_option("machine", options.machine, "machine description (TOML)");
  command->add_flag("--json", options.json, "print the report as JSON (docs/report-schema.json)");
  command->add_flag("--trace", options.trace, "add the hardware access trace");
  command->add_flag("--bytes", options.bytes, "show records, buffers, blocks and HOBs as bytes too");
  command->add_flag("--calls", options.calls, "list every foundation service call, not only the failed ones");
  command->add_flag("--full", options.full, "everything: --bytes and --calls");
  command->add_option("--timeline", options.timeline,
                      "write the step timeline as Chrome trace-event JSON (opens in Perfetto or chrome://tracing)");
  command->add_option("--repeat", options.repeat, "boot N times, print boots per second (with --json: in the report)")
      ->check(CLI::Range(1u, 1000000u));
  command->add_option("--fail-allocation", options.fail_allocation,
                      "the N-th pool allocation fails with EFI_OUT_OF_RESOURCES (allocations count as HOB creations)");
  command->add_option("--fail-hob", options.fail_hob, "the N-th HOB creation fails with EFI_OUT_OF_RESOURCES");
  command->add_option("--fail-notify", options.fail_notify, "the N-th NotifyPpi call fails with EFI_OUT_OF_RESOURCES");
  command
      ->add_option("--after-boot", options.after_boot,
                   "after the boot, call a service the module published (reset: EFI_PEI_RESET_PPI's ResetSystem)")
      ->check(CLI::IsMember(sim::ModulePpiCallNames()));
  command->footer("Exit status: 0 a sound boot, 1 a failed one (the report's outcome says why), 2 a description "
                  "or usage error.");
  AddEmuOptions(*command, options.machine);
  return options;
}

nlohmann::json RepeatReport(unsigned boots, double seconds) {
  // 200 boots in 4 s give 50 boots per second. A clock that measured nothing gives 0 instead of a
  // division by zero, whose infinity JSON cannot express.
  return {{"boots", boots}, {"seconds", seconds}, {"boots_per_second", seconds > 0 ? boots / seconds : 0.0}};
}

int EmitReport(const nlohmann::json& report, const BootOptions& options, const std::string& extra_text) {
  // The timeline is written ahead of the report, so a file that cannot be opened ends with status
  // 2 and nothing on standard output.
  if (!options.timeline.empty()) {
    std::ofstream out(options.timeline);
    if (!out) {
      std::cerr << "boardinit: cannot write " << options.timeline << "\n";
      return 2;
    }
    out << ChromeTrace(report).dump(1) << "\n";
  }
  // JSON wins over the throughput line, as the report then carries the figures under "repeat".
  // `extra_text` appears only in the full human form.
  if (options.json) {
    std::cout << report.dump(2) << "\n";
  } else if (report.contains("repeat")) {
    // Measuring throughput: the figure is what was asked for.
    const auto& r = report["repeat"];
    std::cout << r["boots"].get<unsigned>() << (report.contains("emulation") ? " emulated" : "") << " boots in "
              << r["seconds"].get<double>() << " s: " << r["boots_per_second"].get<double>() << " boots/s\n";
  } else {
    FormatOptions format;
    format.bytes = options.bytes || options.full;
    format.calls = options.calls || options.full;
    std::cout << FormatReport(report, format) << extra_text;
  }
  // The report must hold outcome.failed: indexing a const JSON object with a missing key is
  // undefined in nlohmann::json.
  return report["outcome"]["failed"].get<bool>() ? 1 : 0;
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
  // Zero leaves the scenario's own setting alone; another number replaces it. These overrides come
  // before the emulated path branches off, so both kinds of boot see them.
  if (options.fail_allocation != 0) scenario.foundation.fail_allocation_at = options.fail_allocation;
  if (options.fail_hob != 0) scenario.foundation.fail_hob_creation_at = options.fail_hob;
  if (options.fail_notify != 0) scenario.foundation.fail_notify_at = options.fail_notify;
  for (const auto& call : options.after_boot) scenario.plan.after_boot.push_back(call);
  if (EmuCommandOptions().Requested()) return RunEmulatedBoot(scenario, options, EmuCommandOptions());

  // Every boot but the last is only timed; the last one is reported. They
  // share one platform, as the fuzzers and fault injection do.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<HostBoot> previous;
  // Counts from 1 because the last boot is made after the loop: a repeat of 3 makes two boots here
  // and the third below, and a repeat of 1 skips the loop. `previous` is null on the first pass,
  // which makes Boot create the platform.
  for (unsigned i = 1; i < options.repeat; ++i) {
    auto result = Boot(scenario, options.trace, std::move(previous));
    if (auto* error = std::get_if<sim::scenario::DescriptionError>(&result)) {
      std::cerr << "boardinit: " << error->Format() << "\n";
      return 2;
    }
    previous = std::move(std::get<std::unique_ptr<HostBoot>>(result));
  }
  auto result = Boot(scenario, options.trace, std::move(previous));
  // Taken before the report is built, so the figure covers setting up or resetting the platform,
  // applying the scenario and booting, but not the reporting.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&result)) {
    std::cerr << "boardinit: " << error->Format() << "\n";
    return 2;
  }
  // `result` keeps ownership; the reference is good for as long as the report is being built from
  // it.
  HostBoot& boot = *std::get<std::unique_ptr<HostBoot>>(result);
  ReportOptions report_options;
  report_options.trace = options.trace;
  report_options.machine_file = scenario.file;
  report_options.description = scenario.description;
  nlohmann::json report =
      BuildReport({boot.platform->machine, boot.platform->foundation, boot.platform->memory, boot.outcome,
                   &boot.timeline->Events()},
                  report_options);
  if (options.repeat > 1) report["repeat"] = RepeatReport(options.repeat, seconds);
  return EmitReport(report, options);
}

}  // namespace boardinit
