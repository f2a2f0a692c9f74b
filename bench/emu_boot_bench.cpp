// Emulated boots per second and guest instructions per second, beside what
// the emulation library itself reaches on a tight guest loop with no hooks
// at all: the ceiling of this backend, which each boot's rate is given as a
// fraction of. Platform construction is part of every boot, as in
// `boardinit boot --image --repeat N`.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <time.h>

#include <cstring>
#include <algorithm>
#include <stdexcept>
#include <variant>

#include "sim/emu/EmuPlatform.h"
#include "sim/scenario/MachineDescription.h"

namespace {

// Rates are taken against the thread's processor time: on a shared build
// machine the wall clock mostly measures the other jobs.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Loop {
  std::vector<uint8_t> body;  // one round, before dec ecx / jnz back
  unsigned instructions;      // in a round, with the two
  uint32_t rounds;
  const char* label;
};
// add eax, ebx; add ebx, ecx: registers only.
const Loop kAlu = {{0x01, 0xD8, 0x01, 0xCB}, 4, 20000000, "registers only"};
// The same with a push and a pop: one store to RAM each round.
const Loop kStackRound = {{0x01, 0xD8, 0x50, 0x01, 0xCB, 0x58}, 6, 2000000, "a store to RAM every 6 instructions"};

// Guest instructions per second of a loop run by the library alone, with a stack to push on.
double LoopRate(const Loop& loop) {
  const std::vector<uint8_t>& body = loop.body;
  const uint32_t rounds = loop.rounds;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) throw std::runtime_error("cannot start the engine");
  constexpr uint64_t kCode = 0x10000, kStack = 0x20000, kSize = 0x1000;
  std::vector<uint8_t> code = {0xB9, uint8_t(rounds), uint8_t(rounds >> 8), uint8_t(rounds >> 16), uint8_t(rounds >> 24)};
  code.insert(code.end(), body.begin(), body.end());
  const int back = -static_cast<int>(body.size() + 3);
  code.insert(code.end(), {0x49, 0x75, static_cast<uint8_t>(back)});
  const uint64_t end = kCode + code.size();
  uc_mem_map(uc, kCode, kSize, UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_map(uc, kStack, kSize, UC_PROT_READ | UC_PROT_WRITE);
  uc_mem_write(uc, kCode, code.data(), code.size());
  const uint32_t esp = kStack + kSize;
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  const double start = CpuSeconds();
  const uc_err err = uc_emu_start(uc, kCode, end, 0, 0);
  const double seconds = CpuSeconds() - start;
  uc_close(uc);
  if (err != UC_ERR_OK) throw std::runtime_error(uc_strerror(err));
  return loop.instructions * double(rounds) / seconds;
}

double Ceiling() {
  static const double rate = std::max({LoopRate(kAlu), LoopRate(kAlu), LoopRate(kAlu)});
  return rate;
}

void EngineCeiling(benchmark::State& state) {
  const Loop& loop = state.range(0) == 0 ? kAlu : kStackRound;
  double rate = 0;
  for (auto _ : state) rate = LoopRate(loop);
  state.counters["M instructions/s"] = rate / 1e6;
  state.counters["of ceiling"] = rate / Ceiling();
  state.SetLabel(loop.label);
}
BENCHMARK(EngineCeiling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

sim::scenario::Scenario Load(const std::string& name) {
  if (name.empty()) return sim::scenario::DefaultScenario();
  auto loaded = sim::scenario::LoadMachineDescription(std::string(BOARDINIT_SOURCE_DIR) + "/scenarios/" + name);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&loaded)) throw std::runtime_error(error->Format());
  return std::get<sim::scenario::Scenario>(loaded);
}

// One boot as the runner does it; nullptr for the plain machine
// configuration (its FRU EEPROM answers) with no description applied.
uint64_t Boot(const sim::emu::EmuConfig& config, const sim::scenario::Scenario* s, std::string* error) {
  const sim::scenario::Scenario plain;
  const sim::scenario::Scenario& use = s != nullptr ? *s : plain;
  sim::emu::EmuPlatform platform(config, use.machine, use.foundation);
  if (s != nullptr) sim::scenario::ApplyScenario(*s, platform.machine, platform.foundation);
  const sim::BootOutcome outcome = platform.Boot(use.plan);
  if (!outcome.entry_returned || outcome.stopped) *error = outcome.stop_detail;
  return platform.emulator.Instructions();
}

void Run(benchmark::State& state, const sim::scenario::Scenario* s) {
  sim::emu::EmuConfig config;
  config.load_address = sim::emu::kFlashCopies[state.range(0)];
  uint64_t instructions = 0;
  std::string error;
  const double start = CpuSeconds();
  for (auto _ : state) {
    instructions = Boot(config, s, &error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const double seconds = CpuSeconds() - start;
  const double rate = double(instructions) * double(state.iterations()) / seconds;
  state.counters["boots/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["instructions"] = double(instructions);
  state.counters["M instructions/s"] = rate / 1e6;
  state.counters["of ceiling"] = rate / Ceiling();
}

// The machine the runner boots with no description: `boardinit boot --image`.
void EmulatedBootBuiltinDefault(benchmark::State& state) {
  static const sim::scenario::Scenario s = Load("");
  Run(state, &s);
}
BENCHMARK(EmulatedBootBuiltinDefault)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The plain machine configuration, whose FRU EEPROM answers on SMBus.
void EmulatedBootFruAnswering(benchmark::State& state) { Run(state, nullptr); }
BENCHMARK(EmulatedBootFruAnswering)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The long boot: the SMBus host held busy for the module's whole polling bound.
void EmulatedBootSmbusStuckBusy(benchmark::State& state) {
  static const sim::scenario::Scenario s = Load("smbus-stuck-busy.toml");
  Run(state, &s);
}
BENCHMARK(EmulatedBootSmbusStuckBusy)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

// What a boot costs before the first instruction: engine, mappings, image.
// The engine and its translated code carry over from the boot before.
void EmulatedPlatformSetup(benchmark::State& state) {
  for (auto _ : state) {
    sim::emu::EmuPlatform platform;
    benchmark::DoNotOptimize(platform.Entry());
  }
}
BENCHMARK(EmulatedPlatformSetup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
