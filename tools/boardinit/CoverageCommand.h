// `boardinit coverage`: boots machine descriptions on the firmware image
// under emulation and reports which of its functions and basic blocks ran.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace boardinit {

struct CoverageOptions {
  std::vector<std::string> machines;  // none: the built-in default machine
  std::string library;                // a folder: every *.toml in it, and the default machine
  std::string image_path;             // empty: the image the build produced
  std::string function;               // annotated listing of this function
  std::string expect_reached;         // file of function names that must be reached
  std::string write_reached;          // write the reached functions' names here
  bool json = false;
};

CoverageOptions& AddCoverageCommand(CLI::App& app, CLI::App*& command);
// 0: done (every expected function reached); 1: an expected one was not, or a boot faulted; 2: usage.
int RunCoverageCommand(const CoverageOptions& options);

}  // namespace boardinit
