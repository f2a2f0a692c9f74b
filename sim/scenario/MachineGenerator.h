// Generated machine descriptions: a stream of choices (a seeded random
// source, or a fuzzer's bytes) turned into a TOML description, optionally on
// top of one of the scenario library's, so every generated machine is a file
// a person can boot, read and keep as a reproducer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim::scenario {

// Where the generator's decisions come from. A choice of 0 always keeps
// what the base description says, so an exhausted byte stream reproduces
// the base machine unchanged.
class Choices {
 public:
  virtual ~Choices() = default;
  virtual uint8_t Byte() = 0;
  uint32_t Below(uint32_t n);  // 0 .. n-1
  // True about once in n; false for a zero choice.
  bool OneIn(uint32_t n) { return n <= 1 || Below(n) == n - 1; }
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  std::vector<uint8_t> Bytes(size_t n);
};

class RandomChoices : public Choices {
 public:
  explicit RandomChoices(uint64_t seed) : engine_(seed) {}
  uint8_t Byte() override { return static_cast<uint8_t>(engine_()); }

 private:
  std::mt19937_64 engine_;
};

// Fuzzer input, read from the front; zeros once it runs out.
class ByteChoices : public Choices {
 public:
  ByteChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() override { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Every variable the module reads, with the sizes its readers expect.
struct ModuleVariable {
  const char* name;
  const char* guid;
  std::vector<uint32_t> sizes;
};
const std::vector<ModuleVariable>& ModuleVariables();

struct GeneratorOptions {
  // Faults that make the module wait out its longest polling bounds (a stuck
  // or never-completing SMBus host, a stopped ACPI timer, an ME function that
  // never wakes): seconds to minutes of virtual time, and as many host
  // seconds under emulation. Off, they are never chosen, and the base's are
  // taken out.
  bool long_waits = true;
  // Inputs on which the host build and the image are known to part until
  // the module is mended: a power-management base left at 0 under a DMI
  // lock, an SPI base of 0 or all-ones, a TSC-frequency HOB that is short or
  // holds an absurd frequency. Off, they are never chosen (and taken out of
  // the base).
  bool open_findings = true;
  // How often a part of the machine is changed: about one part in this many.
  uint32_t change_one_in = 3;
};

struct BaseDescription {
  std::string name;  // file name, for the generated description's first line
  std::string text;  // TOML
};

// The scenario library: every scenarios/*.toml in the folder, by file name
// (none when the folder cannot be read).
std::vector<BaseDescription> LoadScenarioLibrary(const std::string& folder);

// A machine description. The first choice picks the base: 0 none (the
// built-in default machine), k the library's k-th description.
std::string GenerateMachine(Choices& choices, const std::vector<BaseDescription>& library,
                            const GeneratorOptions& options = {});

}  // namespace sim::scenario
