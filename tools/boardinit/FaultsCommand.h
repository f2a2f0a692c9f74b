// `boardinit faults`: boots the machine once per stuck or failing device and
// prints fault → outcome → virtual time, and the worst stall of a boot.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace boardinit {

struct FaultsOptions {
  std::string only;  // run the cases whose name contains this
};

FaultsOptions& AddFaultsCommand(CLI::App& app, CLI::App*& command);
// 0: every boot completed within its bound; 1: one did not.
int RunFaultsCommand(const FaultsOptions& options);

}  // namespace boardinit
