/*
 * Boots a set of machines on the emulated image and measures which blocks of its functions ran in
 * at least one of them. The image and its link map are analysed first, so a bad image ends the
 * command before a machine is loaded. Worker threads then boot the scenarios, each result going to
 * its own slot, and the slots are merged into one block map after the threads have joined. That
 * merged map, set against the analysed code, feeds the name list, the check against expected
 * names, the single-function listing and the JSON or text summary.
 */
#include "tools/boardinit/CoverageCommand.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sim/emu/EmuPlatform.h"
#include "sim/scenario/MachineDescription.h"
#include "sim/scenario/MachineGenerator.h"
#include "tools/boardinit/ImageCoverage.h"

namespace boardinit {

namespace {

using nlohmann::json;

// Pads to five digits but never cuts: 0x1A2B gives 0x01A2B, and a full 32-bit value takes eight
// digits, which the buffer still holds.
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%05X", v);
  return b;
}

double Percent(uint32_t part, uint32_t whole) { return whole == 0 ? 100.0 : 100.0 * part / whole; }

// Swaps only the last extension, so out/fw.efi becomes out/fw.map; a name without an extension
// gets .map appended.
std::string MapPathOf(const std::string& image) {
  std::filesystem::path p(image);
  return p.replace_extension(".map").string();
}

// Boots one machine on the image and adds the blocks it ran.
bool Run(const sim::scenario::Scenario& s, const std::string& image, ExecutedBlocks& executed, std::string* stop) {
  // A scenario that cannot be applied returns false before the boot and adds no blocks.
  sim::emu::EmuConfig config;
  config.image_path = image;
  config.record_blocks = true;
  config.step_budget = 20000000000ull;
  sim::emu::EmuPlatform p(config, s.machine, s.foundation);
  auto applied = sim::scenario::ApplyScenario(s, p.machine, p.foundation);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) {
    *stop = error->Format();
    return false;
  }
  const sim::BootOutcome outcome = p.Boot(s.plan);
  // Blocks are collected before the fault checks, so a boot that ends in a fault still contributes
  // what it ran up to there.
  for (const auto& [rva, size] : p.emulator.ExecutedBlocks()) {
    // A new address starts at size 0, and the largest size seen for a start address wins: 12 bytes
    // in one record and 20 in another leave 20.
    uint32_t& kept = executed[rva];
    kept = std::max(kept, size);
  }
  if (p.emulator.Fault()) {
    *stop = p.emulator.Fault()->Format();
    return false;
  }
  // Only a stop with the reason Fault fails the run; a boot that stopped for another reason still
  // counts as booted, unless the emulator itself reported a fault above.
  if (outcome.stopped && outcome.stop_reason == sim::StopReason::Fault) {
    *stop = outcome.stop_detail;
    return false;
  }
  return true;
}

// Needs block_reached to run parallel to the function's blocks, since both are indexed by the same
// k.
std::string Listing(const FunctionCoverage& f) {
  std::ostringstream out;
  out << f.function->name << " at " << Hex(f.function->rva) << ", " << f.function->size << " bytes: " << f.blocks_reached
      << " of " << f.blocks << " blocks ran\n";
  for (size_t k = 0; k < f.function->blocks.size(); ++k) {
    const CodeBlock& b = f.function->blocks[k];
    // Trap is tested first, so a trap block is never marked NOT RUN and its lines carry neither
    // plus nor minus.
    const char* mark = b.trap ? "trap" : f.block_reached[k] ? "ran" : "NOT RUN";
    out << "  block " << Hex(b.rva) << " (" << b.size << " bytes) " << mark << "\n";
    for (const CodeInstruction& i : b.instructions) {
      out << (b.trap ? "   " : f.block_reached[k] ? " + " : " - ") << "  " << Hex(i.rva) << "  " << i.text << "\n";
    }
  }
  return out.str();
}

}  // namespace

CoverageOptions& AddCoverageCommand(CLI::App& app, CLI::App*& command) {
  // The options must outlive this call, because CLI11 keeps references to the fields and fills
  // them only when the command line is parsed. The caller reads the same object afterwards.
  static CoverageOptions options;
  command = app.add_subcommand("coverage", "boot machines on the emulated image and report the functions and blocks that ran");
  command->add_option("machines", options.machines, "machine descriptions (TOML); none: the built-in default machine");
  command->add_option("--library", options.library, "also every *.toml in this folder, and the built-in default machine");
  command->add_option("--image", options.image_path, "the image (default: the one the build produced); its .map next to it");
  command->add_option("--function", options.function, "print an annotated listing of this function");
  command->add_option("--expect-reached", options.expect_reached,
                      "file of function names (one a line) that must be reached; exit 1 naming any that was not");
  command->add_option("--write-reached", options.write_reached, "write the names of the reached functions to this file");
  command->add_flag("--json", options.json, "print the coverage as JSON");
  return options;
}

int RunCoverageCommand(const CoverageOptions& options) {
  const std::string image = options.image_path.empty() ? BOARDINIT_DEFAULT_IMAGE : options.image_path;
  CodeMap code;
  try {
    code = AnalyzeImage(image, MapPathOf(image));
  } catch (const std::exception& e) {
    std::cerr << "boardinit: " << e.what() << "\n";
    return 2;
  }
  std::vector<std::string> files = options.machines;
  // The default machine joins when no file is named or a library is given. Two named files alone
  // make two machines; the same two with a library of five make eight.
  bool with_default = options.machines.empty() || !options.library.empty();
  if (!options.library.empty()) {
    for (const auto& base : sim::scenario::LoadScenarioLibrary(options.library)) {
      // The library entries serve only for their file names here; each is loaded again from its
      // path in the loop below, together with the named files.
      files.push_back((std::filesystem::path(options.library) / base.name).string());
    }
  }
  std::vector<sim::scenario::Scenario> scenarios;
  if (with_default) scenarios.push_back(sim::scenario::DefaultScenario());
  for (const std::string& f : files) {
    auto loaded = sim::scenario::LoadMachineDescription(f);
    // One bad description ends the command before a single boot, so coverage is never measured on
    // part of the requested set.
    if (auto* error = std::get_if<sim::scenario::DescriptionError>(&loaded)) {
      std::cerr << "boardinit: " << error->Format() << "\n";
      return 2;
    }
    scenarios.push_back(std::get<sim::scenario::Scenario>(std::move(loaded)));
  }
  // The boots share nothing, so a few threads take them in turn (each with
  // its engine); what they ran is merged afterwards, stops kept in order.
  std::vector<ExecutedBlocks> executed_by(scenarios.size());
  std::vector<std::string> stop_of(scenarios.size());
  // Char and not bool: a vector of bool packs its elements into shared bits, and workers writing
  // neighbouring entries would race. All three vectors get their full size here and must not grow
  // while the threads run.
  std::vector<char> booted(scenarios.size(), 0);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The atomic increment hands each index to exactly one worker; a worker leaves when its index
    // is past the end.
    for (size_t k; (k = next++) < scenarios.size();) {
      try {
        // An exception must not leave the thread function, which would terminate the process.
        // Caught here, it leaves booted at 0 and its text becomes the stop message.
        booted[k] = Run(scenarios[k], image, executed_by[k], &stop_of[k]);
      } catch (const std::exception& e) {
        stop_of[k] = e.what();
      }
    }
  };
  // The smallest of the scenario count, 4 and the hardware threads: 10 scenarios on 8 hardware
  // threads use 4, 2 scenarios use 2. hardware_concurrency may return 0 when it does not know,
  // hence the floor of 1.
  const size_t threads = std::min<size_t>({scenarios.size(), 4, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> pool;
  // Counts from 1 because the calling thread is a worker too; with one thread the pool stays
  // empty.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  // The slots may be read only after every thread has joined.
  for (std::thread& t : pool) t.join();
  ExecutedBlocks executed;
  bool all_booted = true;
  std::vector<std::string> stops;
  for (size_t k = 0; k < scenarios.size(); ++k) {
    for (const auto& [rva, size] : executed_by[k]) {
      uint32_t& kept = executed[rva];
      kept = std::max(kept, size);
    }
    if (!booted[k]) {
      all_booted = false;
      stops.push_back(scenarios[k].file + ": " + stop_of[k]);
    }
  }
  const ImageCoverage c = MeasureCoverage(code, executed);
  const uint32_t machines = uint32_t(files.size()) + (with_default ? 1 : 0);

  // The outliner numbers its pieces afresh whenever code changes, so their
  // names say nothing from one build to the next: the list leaves them out.
  auto named = [](const std::string& name) { return name.rfind("OUTLINED_FUNCTION_", 0) != 0; };
  if (!options.write_reached.empty()) {
    std::ofstream out(options.write_reached);
    out << "# Functions of the image that ran (boardinit coverage --write-reached), one a line\n";
    for (const auto& f : c.functions) {
      if (f.reached && named(f.function->name)) out << f.function->name << "\n";
    }
  }
  // An expected name is lost when its function did not run, or is gone from the image.
  std::vector<std::string> lost;
  if (!options.expect_reached.empty()) {
    std::ifstream in(options.expect_reached);
    if (!in) {
      std::cerr << "boardinit: cannot read " << options.expect_reached << "\n";
      return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
      // Skipping lines that start with # lets a list written by --write-reached, with its heading,
      // be passed back as the expected list.
      if (line.empty() || line[0] == '#') continue;
      auto f = std::find_if(c.functions.begin(), c.functions.end(),
                            [&](const FunctionCoverage& fc) { return fc.function->Named(line); });
      if (f == c.functions.end()) {
        lost.push_back(line + " (no function of that name in the image)");
      } else if (!f->reached) {
        lost.push_back(line);
      }
    }
  }

  // The listing replaces the summary: the first function that answers to the name is printed and
  // the command returns, with 1 when a boot failed.
  if (!options.function.empty()) {
    for (const auto& f : c.functions) {
      if (f.function->Named(options.function)) {
        std::cout << Listing(f);
        return all_booted ? 0 : 1;
      }
    }
    std::cerr << "boardinit: no function " << options.function << " in the link map\n";
    return 2;
  }
  if (options.json) {
    json functions = json::array();
    for (const auto& f : c.functions) {
      json missed = json::array();
      for (size_t k = 0; k < f.function->blocks.size(); ++k) {
        // Trap blocks are left out of the missed ones, in keeping with their separate count in the
        // summary.
        if (!f.block_reached[k] && !f.function->blocks[k].trap) missed.push_back(Hex(f.function->blocks[k].rva));
      }
      functions.push_back({{"name", f.function->name}, {"aliases", f.function->aliases}, {"rva", Hex(f.function->rva)}, {"size", f.function->size},
                           {"blocks", f.blocks}, {"blocks_reached", f.blocks_reached}, {"reached", f.reached},
                           {"blocks_not_reached", missed}});
    }
    json report = {{"image", image},
                   {"machines", machines},
                   {"functions", c.functions.size()},
                   {"functions_reached", c.functions_reached},
                   {"blocks", c.blocks},
                   {"blocks_reached", c.blocks_reached},
                   {"trap_blocks", c.traps},
                   {"boot_faults", stops},
                   {"no_longer_reached", lost},
                   {"per_function", functions}};
    std::cout << report.dump(2) << "\n";
  } else {
    std::printf("%u machines on %s\n", machines, image.c_str());
    std::printf("functions  %u of %zu reached (%.1f %%)\n", c.functions_reached, c.functions.size(),
                Percent(c.functions_reached, uint32_t(c.functions.size())));
    std::printf("blocks     %u of %u reached (%.1f %%), %u trap blocks apart\n", c.blocks_reached, c.blocks,
                Percent(c.blocks_reached, c.blocks), c.traps);
    // Pointers into c.functions, which does not change from here on.
    std::vector<const FunctionCoverage*> partial;
    for (const auto& f : c.functions) {
      if (!f.reached) std::printf("  not reached: %s (%u blocks)\n", f.function->name.c_str(), f.blocks);
      if (f.reached && f.blocks_reached < f.blocks) partial.push_back(&f);
    }
    // Most unreached blocks first: 4 of 10 reached (6 missing) comes before 18 of 20 (2 missing).
    // The unsigned subtraction cannot wrap, as only functions with fewer reached than total blocks
    // were added.
    std::sort(partial.begin(), partial.end(), [](auto* a, auto* b) {
      return a->blocks - a->blocks_reached > b->blocks - b->blocks_reached;
    });
    for (const auto* f : partial) {
      std::printf("  partly:      %s %u of %u blocks\n", f->function->name.c_str(), f->blocks_reached, f->blocks);
    }
    for (const auto& s : stops) std::printf("  boot fault:  %s\n", s.c_str());
  }
  // Goes to the error stream so that standard output stays one parsable document under --json.
  for (const auto& name : lost) std::cerr << "boardinit: no longer reached: " << name << "\n";
  return all_booted && lost.empty() ? 0 : 1;
}

}  // namespace boardinit
