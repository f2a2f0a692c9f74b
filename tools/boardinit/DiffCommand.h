// `boardinit diff`: boots machines on the host build and on the image under
// emulation and reports where their reports differ; the machines come from
// description files or from a seeded generator.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace boardinit {

struct DiffOptions {
  std::vector<std::string> machines;
  uint64_t generate = 0;  // this many generated machines
  uint64_t seed = 1;
  uint64_t first = 0;     // index of the first generated machine
  std::string library = "scenarios";
  std::string save;       // folder for the descriptions of machines that differ
  bool no_long_waits = false;
  bool avoid_open_findings = false;
  bool minimize = false;
  bool quiet = false;
  bool print = false;     // print the generated descriptions, boot nothing
};

DiffOptions& AddDiffCommand(CLI::App& app, CLI::App*& command);
// 0: no machine differed; 1: one did; 2: a description was refused.
int RunDiffCommand(const DiffOptions& options);

}  // namespace boardinit
