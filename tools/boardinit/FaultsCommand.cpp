#include "tools/boardinit/FaultsCommand.h"

#include <cstdio>

#include "sim/reliability/StuckDevices.h"

namespace boardinit {

namespace {

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

FaultsOptions& AddFaultsCommand(CLI::App& app, CLI::App*& command) {
  static FaultsOptions options;
  command = app.add_subcommand("faults", "boot once per stuck or failing device and print the virtual time each costs");
  command->add_option("--only", options.only, "run only the cases whose name contains this text");
  return options;
}

int RunFaultsCommand(const FaultsOptions& options) {
  using sim::reliability::StuckDeviceCases;
  std::printf("%-40s %-16s %-48s %-28s %12s %12s\n", "case", "device", "fault", "outcome", "virtual ms", "bound ms");
  bool all_good = true;
  uint64_t worst_ns = 0;
  std::string worst;
  for (const auto& c : StuckDeviceCases()) {
    if (!options.only.empty() && c.name.find(options.only) == std::string::npos) continue;
    const auto r = sim::reliability::RunStuckDeviceCase(c);
    const bool good = r.completed && r.board_id == c.board_id && r.virtual_ns >= c.least_ns && r.virtual_ns <= c.bound_ns;
    all_good = all_good && good;
    std::printf("%-40s %-16s %-48s %-28s %12.3f %12.3f%s\n", c.name.c_str(), c.device.c_str(), c.fault.c_str(),
                r.outcome.c_str(), Ms(r.virtual_ns), Ms(c.bound_ns), good ? "" : "  OUT OF BOUND");
    std::fflush(stdout);
    if (r.virtual_ns > worst_ns) {
      worst_ns = r.virtual_ns;
      worst = c.name;
    }
  }
  if (!worst.empty()) std::printf("worst-case boot stall: %.3f s (%s)\n", static_cast<double>(worst_ns) / 1e9, worst.c_str());
  return all_good ? 0 : 1;
}

}  // namespace boardinit
