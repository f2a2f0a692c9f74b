/*
 * Boots a machine description on the firmware image under CPU emulation and adds the emulator's
 * own figures to the boot report. Parsing the command line fills one shared options object;
 * RunEmulatedBoot turns it into an emulator configuration, boots through Boot and reports on the
 * platform the last boot leaves behind. With a debugger, listening and connecting come before the
 * platform exists, attaching comes between setting up the machine and running it, and the session
 * is finished before the report is built.
 */
#include "tools/boardinit/EmuBoot.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/boardinit/BootProgress.h"
#include "tools/boardinit/BootReport.h"
#include "tools/boardinit/GdbBoot.h"

namespace boardinit {

namespace {

std::string Hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%08llX", static_cast<unsigned long long>(value));
  return buffer;
}

// The outcome travels with the platform it ran on, because the report and the debugger's closing
// exchange still read the machine and the emulator after the boot.
struct EmuBootResult {
  std::unique_ptr<sim::emu::EmuPlatform> platform;
  sim::BootOutcome outcome;
};

EmuBootResult Boot(const sim::scenario::Scenario& s, const sim::emu::EmuConfig& config,
                   GdbSession* debugger = nullptr) {
  EmuBootResult result;
  result.platform = std::make_unique<sim::emu::EmuPlatform>(config, s.machine, s.foundation);
  auto applied = sim::scenario::ApplyScenario(s, result.platform->machine, result.platform->foundation);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) {
    throw std::runtime_error(error->Format());
  }
  // Attaching has to precede Boot, since it turns on the stepping that stops the processor before
  // the first instruction.
  if (debugger != nullptr) {
    // The debugger holds the boot as long as it likes: no progress line.
    debugger->Attach(*result.platform);
    result.outcome = result.platform->Boot(s.plan);
    return result;
  }
  const sim::emu::Emulator& emulator = result.platform->emulator;
  BootProgress progress(result.platform->machine, "emulating " + (s.file.empty() ? "the default machine" : s.file),
                        [&emulator] { return std::to_string(emulator.Instructions()) + " instructions"; });
  result.outcome = result.platform->Boot(s.plan);
  return result;
}

// One object for the whole process: the option parser keeps references to its fields and writes
// them after AddEmuOptions has returned, and EmuCommandOptions reads the same object.
EmuOptions& Options() {
  static EmuOptions options;
  return options;
}

}  // namespace

const EmuOptions& EmuCommandOptions() { return Options(); }

EmuOptions& AddEmuOptions(CLI::App& command, std::string& machine) {
  EmuOptions& options = Options();
  // The value is optional, so a bare --image leaves image_path empty; Requested() therefore goes
  // by the option's count and not by the path.
  options.image = command.add_option("--image", options.image_path,
                                     "boot the firmware image under CPU emulation (default: the one the build produced)")
                      ->expected(0, 1);
  command.add_option("--load-address", options.load_address, "execute-in-place address of the image")
      ->needs(options.image);
  command.add_option("--stack-size", options.stack_size, "bytes of stack the image gets")->needs(options.image);
  command.add_option("--step-budget", options.step_budget, "instructions after which the boot is stopped")
      ->needs(options.image);
  command.add_flag("--strict-devices", options.strict_devices, "stop at the first access no device decodes")
      ->needs(options.image);
  options.gdb = command
                    .add_option("--gdb", options.gdb_port,
                                "wait for GDB on this loopback port before the first instruction (target remote :PORT)")
                    ->check(CLI::Range(1, 65535))
                    ->needs(options.image);
  // `boot --image machine.toml`: the option's optional value swallowed the
  // description; images are PE files, descriptions TOML.
  command.parse_complete_callback([&options, &machine] {
    // This happens only while no machine is set, and the text needs at least one character before
    // ".toml". With the path cleared the boot falls back to the default image, and the option
    // still counts as given.
    const std::string& v = options.image_path;
    if (machine.empty() && v.size() > 5 && v.compare(v.size() - 5, 5, ".toml") == 0) {
      machine = v;
      options.image_path.clear();
    }
  });
  return options;
}

// Keys that hold an address end in "_address" so that ComparableReport can recognise them; a new
// address field needs the same ending.
nlohmann::json EmulationReport(const sim::emu::EmuPlatform& p) {
  const sim::emu::Emulator& e = p.emulator;
  nlohmann::json sections = nlohmann::json::array();
  for (const auto& s : e.Sections()) {
    sections.push_back({{"name", s.name}, {"section_address", Hex(s.address)}, {"size", s.size},
                        {"characteristics", Hex(s.characteristics)}});
  }
  nlohmann::json emulation = {{"image_address", Hex(e.ImageBase())},
                              {"image_size", e.ImageSize()},
                              {"sections", sections},
                              {"stack_size", e.StackSize()},
                              {"peak_stack_bytes", e.PeakStack()},
                              {"peak_stack_function", e.PeakStackFunction()},
                              {"instructions", e.Instructions()},
                              {"fault", nullptr}};
  // Without a fault the key stays present as null, which is what FormatEmulationReport tests for.
  if (const auto& f = e.Fault()) {
    emulation["fault"] = {{"kind", f->kind},
                          {"pc_address", Hex(f->pc)},
                          {"function", f->function},
                          {"instruction", f->instruction},
                          {"data_address", f->data_address ? nlohmann::json(Hex(*f->data_address)) : nullptr}};
  }
  return emulation;
}

// Takes the object EmulationReport builds, so a key renamed there must be renamed here too:
// operator[] on a const json does not create a missing key, and get throws when the type differs.
std::string FormatEmulationReport(const nlohmann::json& r) {
  std::ostringstream out;
  out << "\nEmulation\n";
  out << "  image            " << r["image_address"].get<std::string>() << ", " << r["image_size"].get<uint32_t>()
      << " bytes\n";
  for (const auto& s : r["sections"]) {
    out << "    " << s["name"].get<std::string>() << "  " << s["section_address"].get<std::string>() << "  "
        << s["size"].get<uint32_t>() << " bytes  " << s["characteristics"].get<std::string>() << "\n";
  }
  out << "  instructions     " << r["instructions"].get<uint64_t>() << "\n";
  out << "  peak stack       " << r["peak_stack_bytes"].get<uint32_t>() << " of " << r["stack_size"].get<uint32_t>()
      << " bytes, reached in " << r["peak_stack_function"].get<std::string>() << "\n";
  if (!r["fault"].is_null()) {
    const auto& f = r["fault"];
    out << "  FAULT            " << f["kind"].get<std::string>() << " at " << f["pc_address"].get<std::string>()
        << " in " << f["function"].get<std::string>() << ": " << f["instruction"].get<std::string>() << "\n";
  }
  return out.str();
}

// Returns 2, with the reason on stderr, when the debugger cannot be set up or an exception ends
// the run; otherwise the exit code is EmitReport's.
int RunEmulatedBoot(const sim::scenario::Scenario& scenario, const BootOptions& options, const EmuOptions& emu) {
  sim::emu::EmuConfig config;
  config.image_path = emu.image_path;
  config.load_address = emu.load_address;
  config.stack_size = emu.stack_size;
  config.step_budget = emu.step_budget;
  config.unmodelled_access_faults = emu.strict_devices;
  try {
    std::unique_ptr<GdbSession> debugger;
    if (emu.gdb != nullptr && emu.gdb->count() > 0) {
      if (options.repeat > 1) {
        std::cerr << "boardinit: --gdb debugs one boot; it does not go with --repeat\n";
        return 2;
      }
      debugger = std::make_unique<GdbSession>();
      const std::string refused = debugger->Listen(emu.gdb_port);
      if (!refused.empty()) {
        std::cerr << "boardinit: " << refused << "\n";
        return 2;
      }
      // This copy of the path serves only the printed hint. Its last ".efi" is replaced, so
      // out/Board.efi is shown as out/Board.debug.efi, and a path without that ending text is
      // shown unchanged.
      std::string image = config.image_path.empty() ? BOARDINIT_DEFAULT_IMAGE : config.image_path;
      if (const size_t dot = image.rfind(".efi"); dot != std::string::npos) image.replace(dot, 4, ".debug.efi");
      std::cerr << "boardinit: waiting for a debugger on 127.0.0.1:" << emu.gdb_port << "; the image runs at "
                << Hex(config.load_address) << ":\n  gdb -ex 'add-symbol-file " << image << " -o "
                << Hex(config.load_address) << "' -ex 'target remote 127.0.0.1:" << emu.gdb_port << "'\n"
                << std::flush;
      if (!debugger->WaitForDebugger()) {
        std::cerr << "boardinit: no debugger could connect\n";
        return 2;
      }
    }
    // Every boot but the last is only timed; the last one is reported.
    const auto start = std::chrono::steady_clock::now();
    // With a repeat of 3 this loop boots twice and drops both platforms, and the boot below it is
    // the third; with 0 or 1 it does not run. The measured time covers all of them, setup
    // included.
    for (unsigned i = 1; i < options.repeat; ++i) Boot(scenario, config);
    EmuBootResult boot = Boot(scenario, config, debugger.get());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sim::emu::EmuPlatform& p = *boot.platform;
    if (debugger) {
      // A boot that stopped without an emulator fault is finished as not faulted. This has to
      // happen while boot is alive, since the debugger may still read registers and memory of its
      // platform.
      const auto& fault = p.emulator.Fault();
      debugger->Finish(boot.outcome.stopped && fault.has_value(), fault ? fault->Format() : "");
    }
    ReportOptions report_options;
    report_options.trace = options.trace;
    report_options.machine_file = scenario.file;
    report_options.description = scenario.description;
    nlohmann::json report =
        BuildReport({p.machine, p.foundation, p.memory, boot.outcome, &p.emulator.Steps()}, report_options);
    report["emulation"] = EmulationReport(p);
    if (options.repeat > 1) report["repeat"] = RepeatReport(options.repeat, seconds);
    return EmitReport(report, options, FormatEmulationReport(report["emulation"]));
  } catch (const std::exception& error) {
    std::cerr << "boardinit: " << error.what() << "\n";
    return 2;
  }
}

}  // namespace boardinit
