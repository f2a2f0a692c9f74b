// Emulated boots per second: the default machine booting the firmware image
// at each execute-in-place address, platform construction included.
#include <benchmark/benchmark.h>

#include "sim/emu/EmuPlatform.h"

namespace {

void EmulatedDefaultBoot(benchmark::State& state) {
  sim::emu::EmuConfig config;
  config.load_address = sim::emu::kFlashCopies[state.range(0)];
  uint64_t instructions = 0;
  for (auto _ : state) {
    sim::emu::EmuPlatform platform(config);
    const sim::BootOutcome outcome = platform.Boot();
    if (!outcome.entry_returned || outcome.stopped) {
      state.SkipWithError(outcome.stop_detail.c_str());
      break;
    }
    instructions = platform.emulator.Instructions();
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(EmulatedDefaultBoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a boot costs before the first instruction: engine, mappings, image.
void EmulatedPlatformSetup(benchmark::State& state) {
  for (auto _ : state) {
    sim::emu::EmuPlatform platform;
    benchmark::DoNotOptimize(platform.Entry());
  }
}
BENCHMARK(EmulatedPlatformSetup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
