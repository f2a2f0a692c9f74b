// `boardinit boot`: boots a machine description through the module's whole
// PEI life on the host build and reports what happened.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace boardinit {

struct BootOptions {
  std::string machine;   // empty: the built-in default machine
  bool json = false;
  bool trace = false;
  bool bytes = false;    // human form: bytes of records, buffers and HOBs
  bool calls = false;    // human form: every foundation service call
  bool full = false;     // human form: all of it
  std::string timeline;  // Chrome trace-event JSON output file
  unsigned repeat = 1;
  // Fault injection: the N-th (1-based) pool allocation, HOB creation or
  // NotifyPpi call of the boot fails; 0 fails none.
  uint32_t fail_allocation = 0;
  uint32_t fail_hob = 0;
  uint32_t fail_notify = 0;
  // After the boot, services of the module's PPIs to call, in order, after
  // those the description names.
  std::vector<std::string> after_boot;
};

// Registers the subcommand; the returned options are filled when it is parsed.
BootOptions& AddBootCommand(CLI::App& app, CLI::App*& command);
int RunBootCommand(const BootOptions& options);

// Prints a finished boot's report as the options ask and writes its
// timeline; `extra_text` follows the human form. Returns the exit status:
// 0 a sound boot, 1 a failed one, 2 the timeline cannot be written.
int EmitReport(const nlohmann::json& report, const BootOptions& options, const std::string& extra_text = "");

// What `--repeat N` adds to the report of the last of its boots.
nlohmann::json RepeatReport(unsigned boots, double seconds);

}  // namespace boardinit
