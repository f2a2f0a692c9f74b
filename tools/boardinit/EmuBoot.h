// `boardinit boot --image [PATH]`: the same boot on the firmware image
// under CPU emulation, with what only emulation can tell added to the report.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/emu/EmuPlatform.h"
#include "sim/scenario/MachineDescription.h"
#include "tools/boardinit/BootCommand.h"

namespace boardinit {

struct EmuOptions {
  CLI::Option* image = nullptr;  // given: boot the image
  std::string image_path;        // empty: the image the build produced
  uint32_t load_address = sim::emu::kFlashCopies[0];
  uint32_t stack_size = sim::emu::EmuConfig{}.stack_size;
  uint64_t step_budget = sim::emu::EmuConfig{}.step_budget;
  bool strict_devices = false;
  CLI::Option* gdb = nullptr;  // given: serve a debugger on this loopback port
  uint16_t gdb_port = 0;
  bool Requested() const { return image != nullptr && image->count() > 0; }
};

// Adds --image and its companions to the boot subcommand. A machine
// description given right after a bare --image is taken as the machine.
EmuOptions& AddEmuOptions(CLI::App& command, std::string& machine);
const EmuOptions& EmuCommandOptions();
int RunEmulatedBoot(const sim::scenario::Scenario& scenario, const BootOptions& options, const EmuOptions& emu);
// The emulation figures of a finished boot.
nlohmann::json EmulationReport(const sim::emu::EmuPlatform& platform);
std::string FormatEmulationReport(const nlohmann::json& emulation);

}  // namespace boardinit
