/*
 * Boots each machine on the host build and on the emulated image and reports where the two boot
 * reports part. RunDiffCommand takes descriptions from files first and from the seeded generator
 * second, and passes both as text to Judge, which parses, boots and compares. For a machine that
 * differs, Minimize can cut the text down by judging ever smaller variants of it. Counts and
 * families of differences gather over the whole run and decide the summary and the exit code.
 */
#include "tools/boardinit/DiffCommand.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <toml++/toml.h>

#include "sim/reliability/BootBudget.h"
#include "sim/scenario/MachineDescription.h"
#include "sim/scenario/MachineGenerator.h"
#include "tools/boardinit/DiffReport.h"

namespace boardinit {

namespace {

// When refused is set, only error means anything; comparison and instructions keep their defaults
// and must not be read as "no difference".
struct Verdict {
  bool refused = false;  // the description was refused
  std::string error;
  ReportComparison comparison;
  uint64_t instructions = 0;
};

sim::emu::EmuConfig EmulationConfig() {
  sim::emu::EmuConfig config;
  // A stuck SMBus host's whole polling bound runs a few hundred million
  // instructions; the virtual-time budget catches real hangs first.
  config.step_budget = 20000000000ull;
  return config;
}

// Takes text and not a path so that Minimize can judge variants that exist only in memory.
// base_dir travels along to the parser with each variant.
Verdict Judge(const std::string& text, const std::string& name, const std::string& base_dir) {
  Verdict v;
  auto loaded = sim::scenario::ParseMachineDescription(text, name, base_dir);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&loaded)) {
    v.refused = true;
    v.error = error->Format();
    return v;
  }
  const auto& s = std::get<sim::scenario::Scenario>(loaded);
  try {
    BothReports both = BootBothBackends(s, EmulationConfig(), sim::reliability::VirtualTimeBudgetNs(s));
    v.comparison = CompareReports(both.host, both.image);
    // An exception from either boot also ends as refused, so one machine that cannot be set up
    // does not end the run.
    v.instructions = both.instructions;
  } catch (const std::exception& e) {
    v.refused = true;
    v.error = e.what();
  }
  return v;
}

// Greedy shrinking: drops keys and array entries, one at a time, as long as
// the two backends still differ.
std::string Minimize(const std::string& text, const std::string& name, const std::string& base_dir) {
  // Works on the parsed table, so comments and layout of the input do not survive into the result.
  toml::table root = toml::parse(text, name);
  // A variant that is refused counts as not differing, so a cut that makes the description invalid
  // is not kept. Each call boots both backends, which makes the number of trials the cost of
  // shrinking.
  auto differs = [&](const toml::table& t) {
    std::ostringstream out;
    out << t << "\n";
    const Verdict v = Judge(out.str(), name, base_dir);
    return !v.refused && !v.comparison.Same();
  };
  bool shrunk = true;
  // Passes repeat until one removes nothing, because dropping a later entry can make an earlier
  // one dispensable. Each kept cut makes the table smaller, so the loop ends.
  while (shrunk) {
    shrunk = false;
    // The keys are copied out because root is replaced inside the loop, which would invalidate
    // iterators into it.
    std::vector<std::string> keys;
    for (const auto& [k, _] : root) keys.push_back(std::string(k.str()));
    for (const std::string& key : keys) {
      if (key == "description") continue;
      toml::table trial = root;
      trial.erase(key);
      // The whole key goes first, which saves the trials on its entries; only a key that is needed
      // as a whole is searched inside, one level deep.
      if (differs(trial)) {
        root = trial;
        shrunk = true;
        continue;
      }
      // Inside a table or an array of tables, one entry at a time.
      toml::node* node = root.get(key);
      if (toml::table* t = node->as_table()) {
        // Copied for the same reason: after root is replaced, t no longer points at a live table.
        std::vector<std::string> inner;
        for (const auto& [k, _] : *t) inner.push_back(std::string(k.str()));
        for (const std::string& k : inner) {
          toml::table candidate = root;
          candidate.get(key)->as_table()->erase(k);
          if (differs(candidate)) {
            root = candidate;
            shrunk = true;
          }
        }
      } else if (toml::array* a = node->as_array()) {
        // Runs from the last entry to the first, so an erased entry does not shift those still to
        // be tried: of three, 2 is tried, then 1, then 0. The size is read once, before root can
        // be replaced, and a is not used after that.
        for (size_t i = a->size(); i-- > 0;) {
          toml::table candidate = root;
          toml::array& ca = *candidate.get(key)->as_array();
          ca.erase(ca.begin() + static_cast<std::ptrdiff_t>(i));
          if (differs(candidate)) {
            root = candidate;
            shrunk = true;
          }
        }
      }
    }
  }
  std::ostringstream out;
  out << root << "\n";
  return out.str();
}

// Depends on nothing but the two numbers, so --seed and --first bring back a single machine
// without generating those before it. The unsigned arithmetic wraps by design of the mixing.
uint64_t MachineSeed(uint64_t seed, uint64_t index) {
  // splitmix64 of both, so neighbouring seeds and indices share nothing.
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + index + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The first differing field without its indices: the family a difference belongs to.
std::string Family(const ReportComparison& c) {
  // The field differences are empty although the reports differ when only the hardware access
  // traces part.
  if (c.differences.empty()) return "trace only";
  std::string path;
  for (char ch : c.differences.front().path) {
    // Drops every digit, so /hobs/3/type and /hobs/12/type both become /hobs//type and are counted
    // together.
    if (!(ch >= '0' && ch <= '9')) path += ch;
  }
  return path;
}

}  // namespace

DiffOptions& AddDiffCommand(CLI::App& app, CLI::App*& command) {
  // Static because CLI11 writes into these fields later, when it parses the command line.
  static DiffOptions options;
  command = app.add_subcommand("diff", "boot machines on the host build and on the emulated image and compare the reports");
  command->add_option("machines", options.machines, "machine descriptions (TOML)");
  command->add_option("--generate", options.generate, "also boot this many generated machines");
  command->add_option("--seed", options.seed, "seed of the generated machines");
  command->add_option("--first", options.first, "index of the first generated machine (to reproduce one)");
  command->add_option("--library", options.library, "scenario folder the generated machines start from");
  command->add_option("--save", options.save, "write the description of every machine that differs into this folder");
  command->add_flag("--no-long-waits", options.no_long_waits,
                    "generate no fault that waits out the module's longest polling bounds");
  command->add_flag("--avoid-open-findings", options.avoid_open_findings,
                    "generate none of the inputs on which the backends are known to part until the module is mended");
  command->add_flag("--minimize", options.minimize, "shrink every differing machine to what still differs");
  command->add_flag("--quiet", options.quiet, "print only differences and the summary");
  command->add_flag("--print", options.print, "print the generated machines' descriptions and boot nothing");
  return options;
}

int RunDiffCommand(const DiffOptions& options) {
  struct Machine {
    std::string name;
    std::string text;
    std::string base_dir;
  };
  std::vector<sim::scenario::BaseDescription> library;
  // Without the folder the library stays empty and is passed to the generator like that.
  if (options.generate > 0 && std::filesystem::is_directory(options.library)) {
    library = sim::scenario::LoadScenarioLibrary(options.library);
  }
  sim::scenario::GeneratorOptions generator;
  generator.long_waits = !options.no_long_waits;
  generator.open_findings = !options.avoid_open_findings;

  const auto start = std::chrono::steady_clock::now();
  uint64_t booted = 0, differing = 0, refused = 0, instructions = 0;
  std::map<std::string, uint64_t> families;
  // Each machine lands in exactly one of refused and booted; differing is a part of booted.
  auto judge = [&](const Machine& m, bool generated) {
    const Verdict v = Judge(m.text, m.name, m.base_dir);
    if (v.refused) {
      ++refused;
      std::cout << m.name << ": refused: " << v.error << "\n";
      return;
    }
    ++booted;
    instructions += v.instructions;
    if (v.comparison.Same()) {
      if (!options.quiet) std::cout << m.name << ": same, " << v.instructions << " instructions emulated" << std::endl;
      return;
    }
    ++differing;
    ++families[Family(v.comparison)];
    std::cout << m.name << ": " << FormatComparison(v.comparison);
    std::string text = m.text;
    if (options.minimize) text = Minimize(m.text, m.name, m.base_dir);
    // A named file's text is already at hand, so it is printed only when shrinking changed it; a
    // generated machine exists nowhere else.
    if (generated || options.minimize) std::cout << "  machine:\n" << text;
    if (!options.save.empty()) {
      std::filesystem::create_directories(options.save);
      // Only the file name is kept: boards/a.toml is saved as a.toml directly in the folder.
      std::ofstream(std::filesystem::path(options.save) / std::filesystem::path(m.name).filename()) << text;
    }
    std::cout.flush();
  };

  for (const std::string& path : options.machines) {
    std::ifstream in(path);
    if (!in) {
      std::cerr << "boardinit: cannot read " << path << "\n";
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The file's own folder becomes the base directory, whatever the working directory is.
    judge({path, text.str(), std::filesystem::path(path).parent_path().string()}, false);
  }
  // The index is absolute, not counted from 0: --first 40 with --generate 3 yields 40, 41 and 42,
  // each with the same name and seed as in a longer run.
  for (uint64_t i = options.first; i < options.first + options.generate; ++i) {
    sim::scenario::RandomChoices choices(MachineSeed(options.seed, i));
    std::string name = "generated-" + std::to_string(options.seed) + "-" + std::to_string(i) + ".toml";
    if (options.print) {
      std::cout << "# " << name << "\n" << sim::scenario::GenerateMachine(choices, library, generator);
      continue;
    }
    judge({name, sim::scenario::GenerateMachine(choices, library, generator), options.library}, true);
  }
  if (options.print) return 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << booted << " machines booted on both backends, " << differing << " differ, " << refused
            << " refused; " << instructions << " instructions emulated in " << seconds << " s\n";
  for (const auto& [family, count] : families) std::cout << "  " << count << " first differ at " << family << "\n";
  // Refusals decide the exit code only when files were named and not one machine booted; otherwise
  // they show in the summary and the differences decide.
  if (refused > 0 && options.machines.size() > 0 && booted == 0) return 2;
  return differing > 0 ? 1 : 0;
}

}  // namespace boardinit
