// The image's hardware primitives, run instruction by instruction, reach the
// machine exactly as the host build's do: same accesses, widths, values,
// virtual time and results.
#include <gtest/gtest.h>

#include "platform/HardwareAccess.h"
#include "sim/emu/EmuPlatform.h"
#include "sim/host/HostPlatform.h"

namespace {

// Runs hardware primitives twice, once as functions looked up by symbol in the emulated image and
// once natively, on two machines given the same starting state, then compares results and access
// traces. The table drives one test per primitive; later tests move a device window across awkward
// addresses and force failures in the random source. Traces are compared entry by entry, so the
// emulated and native calls of a test must come in the same order. The last test calls only the
// image's service and takes its expected value straight from a second machine.
struct Primitive {
  const char* name;
  // Passed to the image's function as 32-bit words in this order; a 64-bit parameter takes two
  // words, low half first.
  std::vector<uint32_t> args;
  // The native call with the same words. The table's lambdas capture nothing, which lets them
  // convert to this plain function pointer.
  uint64_t (*host)(const std::vector<uint32_t>& a);
  // Keeps the bits the primitive really returns. An 8-bit result fills only the low byte of the
  // return register, so the bits above it may differ between the builds; 0 drops the result of a
  // function that returns nothing.
  uint64_t result_mask;
};

// For MmioWrite64 the words 0xFED1A001 and 0x00000001 join to the value 0x00000001FED1A001. Names
// must be unique, since they also become the test names.
const Primitive kPrimitives[] = {
    {"IoRead8", {0x1800}, [](const auto& a) -> uint64_t { return IoRead8(uint16_t(a[0])); }, 0xFF},
    {"IoRead16", {0x1800}, [](const auto& a) -> uint64_t { return IoRead16(uint16_t(a[0])); }, 0xFFFF},
    {"IoRead32", {0x1804}, [](const auto& a) -> uint64_t { return IoRead32(uint16_t(a[0])); }, 0xFFFFFFFF},
    {"IoWrite8", {0x80, 0x5A}, [](const auto& a) -> uint64_t { IoWrite8(uint16_t(a[0]), uint8_t(a[1])); return 0; }, 0},
    {"IoWrite16", {0x1802, 0x0120}, [](const auto& a) -> uint64_t { IoWrite16(uint16_t(a[0]), uint16_t(a[1])); return 0; }, 0},
    {"IoWrite32", {0x1804, 0x1C00}, [](const auto& a) -> uint64_t { IoWrite32(uint16_t(a[0]), a[1]); return 0; }, 0},
    {"MmioRead8", {0xE00F8008}, [](const auto& a) -> uint64_t { return MmioRead8(a[0]); }, 0xFF},
    {"MmioRead16", {0xE00F8002}, [](const auto& a) -> uint64_t { return MmioRead16(a[0]); }, 0xFFFF},
    {"MmioRead32", {0xE00F8000}, [](const auto& a) -> uint64_t { return MmioRead32(a[0]); }, 0xFFFFFFFF},
    {"MmioRead64", {0xE00F8000}, [](const auto& a) -> uint64_t { return MmioRead64(a[0]); }, ~0ull},
    {"MmioRead32Unmodelled", {0xFED40000}, [](const auto& a) -> uint64_t { return MmioRead32(a[0]); }, 0xFFFFFFFF},
    {"MmioWrite8", {0xE00F80A4, 0x01}, [](const auto& a) -> uint64_t { MmioWrite8(a[0], uint8_t(a[1])); return 0; }, 0},
    {"MmioWrite16", {0xE00F8082, 0x0800}, [](const auto& a) -> uint64_t { MmioWrite16(a[0], uint16_t(a[1])); return 0; }, 0},
    {"MmioWrite32", {0xE00B0010, 0xFED1A001}, [](const auto& a) -> uint64_t { MmioWrite32(a[0], a[1]); return 0; }, 0},
    {"MmioWrite64", {0xE00B0010, 0xFED1A001, 0x00000001},
     [](const auto& a) -> uint64_t { MmioWrite64(a[0], uint64_t(a[2]) << 32 | a[1]); return 0; }, 0},
    {"ReadMsr64", {0x1B}, [](const auto& a) -> uint64_t { return ReadMsr64(a[0]); }, ~0ull},
    {"WriteMsr64", {0x1B, 0xFEE00900, 0x00000000},
     [](const auto& a) -> uint64_t { WriteMsr64(a[0], uint64_t(a[2]) << 32 | a[1]); return 0; }, 0},
    {"ReadTsc", {}, [](const auto&) -> uint64_t { return ReadTsc(); }, ~0ull},
    {"CpuPause", {}, [](const auto&) -> uint64_t { CpuPause(); return 0; }, 0},
};

// The image's function for a case named after it, with a qualifier suffix.
std::string FunctionOf(const std::string& name) {
  // "MmioRead32Unmodelled" becomes "MmioRead32", the symbol to look up. The suffix lets one
  // function appear in the table twice with different addresses.
  const size_t unmodelled = name.find("Unmodelled");
  return unmodelled == std::string::npos ? name : name.substr(0, unmodelled);
}

class ImagePrimitive : public testing::TestWithParam<Primitive> {};

TEST_P(ImagePrimitive, ReachesTheMachineAsTheHostBuildDoes) {
  const Primitive& c = GetParam();
  sim::emu::EmuPlatform emu;
  // The MSR value and clock offset must match those given to the host machine below, because
  // results and virtual time are compared directly.
  emu.machine.SetMsr(0x1B, 0xFEE00800);
  emu.machine.Clock().Advance(1234);
  const sim::GuestAddr function = emu.emulator.Symbol(FunctionOf(c.name));
  ASSERT_NE(function, 0u) << c.name;
  const uint64_t emulated = emu.calls.Call(function, c.args) & c.result_mask;

  // The host primitives take no machine argument, yet their accesses land in this platform's
  // trace, so it has to exist before c.host runs.
  sim::host::HostPlatform host;
  host.machine.SetMsr(0x1B, 0xFEE00800);
  host.machine.Clock().Advance(1234);
  const uint64_t native = c.host(c.args) & c.result_mask;

  EXPECT_EQ(emulated, native);
  const auto& e = emu.machine.Trace().Entries();
  const auto& h = host.machine.Trace().Entries();
  // Must stop the test on a mismatch: the loop below indexes both traces by the length of the
  // first.
  ASSERT_EQ(e.size(), h.size());
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(sim::FormatAccess(e[i]), sim::FormatAccess(h[i])) << "access " << i;
  }
  EXPECT_EQ(emu.machine.Clock().NowNs(), host.machine.Clock().NowNs());
  EXPECT_EQ(emu.machine.Pauses(), host.machine.Pauses());
  EXPECT_EQ(emu.machine.TscReads(), host.machine.TscReads());
}

INSTANTIATE_TEST_SUITE_P(Primitives, ImagePrimitive, testing::ValuesIn(kPrimitives),
                         [](const testing::TestParamInfo<Primitive>& info) { return std::string(info.param.name); });

// A device window the firmware places anywhere, below 2 GiB or over the
// emulator's own memory included, is the device's for the image too: its
// narrow accessors reach the machine as the host build's do.
TEST(ImageDeviceWindows, AreTheDevicesWhereverTheyArePlaced) {
  const struct {
    const char* name;
    uint32_t spi_bar;
  } cases[] = {
      {"in the first pages", 0x00001000},
      {"over foundation memory", sim::emu::kArenaBase + 0x10000},
      {"over the stack", sim::emu::kStackBottom},
      {"below 2 GiB", 0x25A71000},
      {"at 2 GiB", 0x80000000},
  };
  // A recognisable register value, read back at offset 0x60 of the window, shows that the device
  // answered and not the memory the window was placed over.
  constexpr uint32_t kLanRegion = 0x00120034;
  for (const auto& c : cases) {
    sim::MachineConfig config;
    config.hsio.spi_bar = c.spi_bar;
    config.hsio.lan_region = kLanRegion;
    sim::emu::EmuPlatform emu({}, config);
    // Looks the function up by name on each call and returns the raw result, so callers cut narrow
    // reads down to their width.
    auto call = [&](const char* f, std::vector<uint32_t> args) { return emu.calls.Call(emu.emulator.Symbol(f), args); };
    const uint32_t e32 = static_cast<uint32_t>(call("MmioRead32", {c.spi_bar + 0x60}));
    call("MmioWrite16", {c.spi_bar + 0x10, 0xBEEF});
    const uint32_t e16 = static_cast<uint32_t>(call("MmioRead16", {c.spi_bar + 0x10}) & 0xFFFF);
    call("MmioWrite8", {c.spi_bar + 0x12, 0x5A});
    call("MmioWrite32", {c.spi_bar + 0x14, 0x12345678});
    const uint32_t e8 = static_cast<uint32_t>(call("MmioRead8", {c.spi_bar + 0x61}) & 0xFF);

    // Built from the same config, then given the same reads and writes in the same order as above;
    // swapping two of them on one side would break the trace comparison.
    sim::host::HostPlatform host(config);
    const uint32_t h32 = MmioRead32(c.spi_bar + 0x60);
    MmioWrite16(c.spi_bar + 0x10, 0xBEEF);
    const uint32_t h16 = MmioRead16(c.spi_bar + 0x10);
    MmioWrite8(c.spi_bar + 0x12, 0x5A);
    MmioWrite32(c.spi_bar + 0x14, 0x12345678);
    const uint32_t h8 = MmioRead8(c.spi_bar + 0x61);

    // Checked against the configured value first, since the two builds could also agree by both
    // missing the device.
    EXPECT_EQ(h32, kLanRegion) << c.name << ": the host build reads the device";
    EXPECT_EQ(e32, h32) << c.name;
    EXPECT_EQ(e16, h16) << c.name;
    EXPECT_EQ(e8, h8) << c.name;
    const auto& e = emu.machine.Trace().Entries();
    const auto& h = host.machine.Trace().Entries();
    ASSERT_EQ(e.size(), h.size()) << c.name;
    for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(sim::FormatAccess(e[i]), sim::FormatAccess(h[i])) << c.name;
    EXPECT_EQ(emu.machine.Trace().Unmodelled(), 0u) << c.name;
  }
}

// The random-number instruction draws from the machine's source under
// emulation too: the same values, the same failures, the same attempts.
TEST(ImageRandom, DrawsTheMachinesValuesAndFailuresAsTheHostBuildDoes) {
  // The first two attempts fail, so of the four made below attempts 0 and 1 give nothing and 2 and
  // 3 each draw a value.
  sim::MachineConfig config;
  config.random_fail_first = 2;
  sim::emu::EmuPlatform emu({}, config);
  const sim::GuestAddr read = emu.emulator.Symbol("ReadRandom32");
  ASSERT_NE(read, 0u);
  // The emulated function stores through a guest address, so its output needs guest memory and not
  // a local variable.
  const sim::GuestAddr out = emu.memory.Allocate(4, 4, "random-value");
  sim::host::HostPlatform host(config);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Refilled before each attempt, so a zero found after a failure was written by that attempt
    // and is not left over.
    emu.memory.Write(out, "\xA5\xA5\xA5\xA5", 4);
    // The ready flag is a byte-wide result; the bits above it are not part of it.
    const bool emulated_ready = (emu.calls.Call(read, {out}) & 0xFF) != 0;
    uint32_t emulated = 0;
    emu.memory.ReadValue(out, emulated);
    UINT32 native = 0xA5A5A5A5;
    const bool native_ready = ReadRandom32(&native);
    EXPECT_EQ(emulated_ready, attempt >= 2) << "attempt " << attempt;
    EXPECT_EQ(emulated_ready, native_ready) << "attempt " << attempt;
    EXPECT_EQ(emulated, native) << "attempt " << attempt;
    if (!emulated_ready) EXPECT_EQ(emulated, 0u) << "a failed attempt leaves zero";
  }
  EXPECT_EQ(emu.machine.Random().attempts, 4u);
  EXPECT_EQ(emu.machine.Random().draws, 2u);
  EXPECT_EQ(emu.machine.Clock().NowNs(), host.machine.Clock().NowNs());
}

// The memory-init service built on it retries until the source has a value.
TEST(ImageRandom, TheTrainingCodesRandomServiceRetriesThroughTheMachine) {
  sim::MachineConfig config;
  // Five failures and then one success make six attempts and a single draw.
  config.random_fail_first = 5;
  sim::emu::EmuPlatform emu({}, config);
  sim::host::HostPlatform reference(config);
  const sim::GuestAddr service = emu.emulator.Symbol("GetRandom32");
  ASSERT_NE(service, 0u);
  const uint32_t value = static_cast<uint32_t>(emu.calls.Call(service, {}));
  EXPECT_EQ(emu.machine.Random().attempts, 6u);
  EXPECT_EQ(emu.machine.Random().draws, 1u);
  sim::RandomDraw first{};
  // Steps the reference source past the same five failures. The bound of 6 leaves room for exactly
  // one value after them and keeps the loop finite if none comes.
  for (int i = 0; i < 6 && !first.ready; ++i) first = reference.machine.ReadRandom32();
  ASSERT_TRUE(first.ready);
  EXPECT_EQ(value, first.value) << "the first value the source gives";
  EXPECT_NE(value, 0u);
}

}  // namespace
