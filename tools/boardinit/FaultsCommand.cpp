/*
 * Boots the machine once for each selected stuck-device case and prints a table row per boot,
 * holding the virtual time it took against the case's limits. The selected cases are copied and
 * measured for column widths first, then run in order, while the loop gathers the overall verdict
 * and the longest stall.
 */
#include "tools/boardinit/FaultsCommand.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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
  std::vector<sim::reliability::StuckDeviceCase> cases;
  for (const auto& c : StuckDeviceCases()) {
    if (options.only.empty() || c.name.find(options.only) != std::string::npos) cases.push_back(c);
  }
  // Columns as wide as their longest entry, so long case names keep the table straight.
  int name_width = 4, device_width = 6, fault_width = 5;
  for (const auto& c : cases) {
    name_width = std::max(name_width, static_cast<int>(c.name.size()));
    device_width = std::max(device_width, static_cast<int>(c.device.size()));
    fault_width = std::max(fault_width, static_cast<int>(c.fault.size()));
  }
  // Fixed, because the outcomes are known only after the boots and the header is printed before
  // them.
  constexpr int kOutcomeWidth = 28;
  std::printf("%-*s %-*s %-*s %-*s %12s %12s\n", name_width, "case", device_width, "device", fault_width, "fault",
              kOutcomeWidth, "outcome", "virtual ms", "bound ms");
  bool all_good = true;
  uint64_t worst_ns = 0;
  std::string worst;
  for (const auto& c : cases) {
    const auto r = sim::reliability::RunStuckDeviceCase(c);
    // Both time limits are inclusive, and a boot that finishes sooner than least_ns fails just as
    // one that runs past bound_ns.
    const bool good = r.completed && r.board_id == c.board_id && r.virtual_ns >= c.least_ns && r.virtual_ns <= c.bound_ns;
    all_good = all_good && good;
    std::printf("%-*s %-*s %-*s %-*s %12.3f %12.3f%s\n", name_width, c.name.c_str(), device_width, c.device.c_str(),
                fault_width, c.fault.c_str(), kOutcomeWidth, r.outcome.c_str(), Ms(r.virtual_ns), Ms(c.bound_ns),
                good ? "" : "  OUT OF BOUND");
    std::fflush(stdout);
    // Strictly greater, so of several equal times the first case is named.
    if (r.virtual_ns > worst_ns) {
      worst_ns = r.virtual_ns;
      worst = c.name;
    }
  }
  if (!worst.empty()) std::printf("worst-case boot stall: %.3f s (%s)\n", static_cast<double>(worst_ns) / 1e9, worst.c_str());
  // When no case name matches the filter, the verdict stays true and the result is 0.
  return all_good ? 0 : 1;
}

}  // namespace boardinit
