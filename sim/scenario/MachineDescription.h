// Machine descriptions: a TOML file -> a configured machine, foundation and
// boot plan. Every key is checked; unknown keys are errors naming the file,
// line and key.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sim/foundation/BootFlow.h"
#include "sim/foundation/Foundation.h"
#include "sim/machine/Machine.h"
#include "sim/machine/StandardMachine.h"

namespace sim::scenario {

struct VariableSpec {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
  uint32_t fail_status = 0;
};

struct HobSpec {
  EFI_GUID guid;
  std::vector<uint8_t> data;
};

struct RegisterPreset {
  Space space;
  uint64_t address;  // PCI: window address; I/O: port; MMIO: address; MSR: index
  unsigned width;
  uint64_t value;
  uint32_t line;
  // Empty: at power-on; else the phase just before which it takes the value.
  std::string at;
};

struct FaultSpec {
  std::string device;
  std::string mode;
  uint32_t line;
};

struct Scenario {
  std::string file;
  std::string description;
  MachineConfig machine;
  FoundationConfig foundation;
  BootPlan plan;
  std::vector<std::pair<uint32_t, CpuIdResult>> cpuid;
  std::vector<std::pair<uint32_t, uint64_t>> msrs;
  std::vector<VariableSpec> variables;
  std::vector<HobSpec> hobs;
  std::vector<std::vector<uint8_t>> volumes;
  std::vector<RegisterPreset> presets;
  std::vector<FaultSpec> faults;
  // CMOS RAM of the lower bank at power-on: (index, value).
  std::vector<std::pair<uint8_t, uint8_t>> cmos;
};

struct DescriptionError {
  std::string file;
  uint32_t line = 0;
  std::string key;
  std::string message;
  // "file:line: key: message"
  std::string Format() const;
};

using LoadResult = std::variant<Scenario, DescriptionError>;

LoadResult LoadMachineDescription(const std::string& path);
// base_dir resolves relative file names inside the description.
LoadResult ParseMachineDescription(const std::string& text, const std::string& file, const std::string& base_dir);

// The built-in default machine: the fallback board on an H-series PCH, cold boot.
Scenario DefaultScenario();

// Applies what the machine and foundation constructors do not take:
// processor state, variables, HOBs, volumes, register presets and faults.
// Returns an error for a preset or fault that no device accepts.
std::variant<std::monostate, DescriptionError> ApplyScenario(const Scenario& scenario, Machine& machine,
                                                             Foundation& foundation);

}  // namespace sim::scenario
