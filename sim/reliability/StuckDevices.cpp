#include "sim/reliability/StuckDevices.h"

#include <cstdio>
#include <cstring>

#include "board/PlatformInfo.h"
#include "sim/foundation/Guid.h"
#include "sim/host/HostPlatform.h"

namespace sim::reliability {

namespace {

// The module's loop bounds.
constexpr uint64_t kSmbusRounds = 1000000;  // idle wait and each byte's polls
constexpr uint64_t kSmbusDelayUs = 10;
constexpr uint64_t kTcoWaits = 150;
constexpr uint64_t kTcoDelayUs = 10000;
constexpr uint64_t kMeWaits = 5000;
constexpr uint64_t kMeDelayUs = 1000;
constexpr uint64_t kCalibrationReads = 200000;  // ACPI-timer reads before the fallback frequency
constexpr uint64_t kFallbackTscHz = 5000000000ull;
// Name bytes a FRU read takes at most: the type/length byte's low 4 bits.
constexpr uint64_t kMaxNameBytes = 15;

const Timing kCosts = [] {
  Timing t;
  t.pause_ns = kStuckPauseNs;
  return t;
}();
const uint64_t kTscHz = MachineConfig{}.tsc_hz;

// A healthy boot: the 1-ms TSC measurement and some thousands of register
// accesses, far below this.
constexpr uint64_t kHealthyBootNs = 100000000;

// The TSC time one MicroSecondDelay asks for: the measured frequency runs
// off by at most one timer read and one pause over the 1-ms measurement; a
// stopped timer leaves the fallback frequency instead.
uint64_t AskedNs(uint64_t us, bool timer_stopped, bool high) {
  const uint64_t nominal = us * 1000;
  if (timer_stopped) return nominal * (kFallbackTscHz / 1000000) / (kTscHz / 1000000);
  const uint64_t error = nominal * (kCosts.io_ns + kCosts.pause_ns + 2 * kCosts.tsc_ns) / 1000000;
  return high ? nominal + error : nominal - error;
}
// The delay spins in whole pauses, each with a TSC read, until the asked time has passed.
uint64_t DelayAtMostNs(uint64_t us, bool timer_stopped) {
  const uint64_t pauses = (AskedNs(us, timer_stopped, true) + kCosts.pause_ns - 1) / kCosts.pause_ns;
  return pauses * (kCosts.pause_ns + kCosts.tsc_ns) + 2 * kCosts.tsc_ns;
}
uint64_t DelayAtLeastNs(uint64_t us, bool timer_stopped) { return AskedNs(us, timer_stopped, false); }

struct Stall {
  uint64_t least_ns;
  uint64_t most_ns;
};
Stall operator+(Stall a, Stall b) { return {a.least_ns + b.least_ns, a.most_ns + b.most_ns}; }
Stall operator*(uint64_t n, Stall s) { return {n * s.least_ns, n * s.most_ns}; }

// A wait loop: rounds × (delay + the accesses of one round).
Stall Wait(uint64_t rounds, uint64_t delay_us, uint64_t io, uint64_t mmio, bool timer_stopped = false) {
  const uint64_t accesses = io * kCosts.io_ns + mmio * kCosts.mmio_ns;
  return {rounds * DelayAtLeastNs(delay_us, timer_stopped), rounds * (DelayAtMostNs(delay_us, timer_stopped) + accesses)};
}

// Idle wait: write 0xFF to host status, delay, read host status.
Stall SmbusIdleTimeout(bool timer_stopped = false) { return Wait(kSmbusRounds, kSmbusDelayUs, 2, 0, timer_stopped); }
// One byte whose byte-done never comes: read host status, delay.
Stall SmbusLostByte(bool timer_stopped = false) { return Wait(kSmbusRounds, kSmbusDelayUs, 1, 0, timer_stopped); }
// Flush wait: delay, read TCO1 status.
Stall TcoNeverExpires(bool timer_stopped = false) { return Wait(kTcoWaits, kTcoDelayUs, 1, 0, timer_stopped); }
// Waking function 0 from low power: a wait for a change under way, then one
// for the change its write starts; each round a delay and a register read.
Stall MeNeverCompletes(uint64_t waits, bool timer_stopped = false) {
  return waits * Wait(kMeWaits, kMeDelayUs, 0, 1, timer_stopped);
}
// Every read of a stopped timer, each with its pause; the read bound ends it, no delay.
Stall CalibrationRunsOut() {
  const uint64_t each = kCosts.io_ns + kCosts.pause_ns + kCosts.tsc_ns;
  return {kCalibrationReads * (kCosts.io_ns + kCosts.pause_ns), kCalibrationReads * each};
}
constexpr Stall kNoStall{0, 0};

// A FRU whose manufacturer field is empty: losing its type/length byte
// leaves 0 behind, which points at the same name field, so every byte after
// the header can be lost and the read still runs its whole length.
// Byte 0 is the header, byte 2 the name's type/length (lost, it would leave a
// zero count behind).
void LoseEveryByteAfterHeader(MachineConfig& m) {
  m.fru.image = BuildFruImage({"", "mini Tessel ULT", "", ""});
  for (uint64_t b = 1; b <= 1 + 1 + kMaxNameBytes; ++b) {
    if (b != 2) m.smbus_host.lost_byte_done.insert(b);
  }
}

// The expanders' transfer deadline: 1,600,000,000 ticks, at the 8-GHz
// counter of the stuck case; one round of its poll at most a microsecond.
constexpr uint64_t kFastTscHz = 8000000000ull;
constexpr uint64_t kI2cDeadlineNs = 1600000000ull * 1000000000ull / kFastTscHz;
constexpr uint64_t kI2cRoundNs = 1000;
constexpr uint16_t kExpanderBoard = 10;

void Nothing(MachineConfig&) {}
void Base(MachineConfig& m) { m.fru.fields = {"Quorin", "Tessel ULT", "", ""}; }

StuckDeviceCase Case(std::string name, std::string device, std::string fault, std::function<void(MachineConfig&)> f,
                     Stall stall, uint16_t board) {
  return {std::move(name), std::move(device), std::move(fault), std::move(f), {}, stall.least_ns, stall.most_ns,
          stall.most_ns + kHealthyBootNs, board};
}

// A device put into one of its named fault modes.
StuckDeviceCase Named(std::string name, const std::string& device, const std::string& mode, Stall stall, uint16_t board,
                      std::function<void(MachineConfig&)> f = Nothing, const std::string& with = "") {
  StuckDeviceCase c = Case(std::move(name), device, with.empty() ? mode : mode + ", " + with, std::move(f), stall, board);
  c.named_faults = {{device, mode}};
  return c;
}

// Board 10's expanders, one of them failing on the wire.
StuckDeviceCase Expander(std::string name, std::string device, std::string fault, std::function<void(MachineConfig&)> f,
                         Stall stall) {
  StuckDeviceCase c = Case(std::move(name), std::move(device), std::move(fault), std::move(f), stall, kExpanderBoard);
  c.earlier_board = kExpanderBoard;
  return c;
}

std::vector<StuckDeviceCase> BuildCases() {
  const uint16_t kFallback = 0x42;
  const uint16_t kBoard = kStuckCaseBoardId;
  std::vector<StuckDeviceCase> cases = {
      Case("healthy", "-", "none", Nothing, kNoStall, kBoard),
      Named("smbus_host_stuck_busy", "smbus-host", "stuck-busy", SmbusIdleTimeout(), kFallback),
      Named("smbus_host_bus_error", "smbus-host", "bus-error", kNoStall, kFallback),
      // The header byte is lost: its zero means no board area.
      Named("smbus_host_lost_every_byte_done", "smbus-host", "lost-byte-done", SmbusLostByte(), kFallback),
      // The header byte's polls run out: its zero means no board area, so no later read waits.
      Named("smbus_host_never_completes", "smbus-host", "never-completes", SmbusLostByte(), kFallback),
      // The FRU read checks neither a packet error code nor the in-use flag.
      Named("smbus_host_crc_error", "smbus-host", "crc-error", kNoStall, kBoard, Base, "FRU present"),
      Named("smbus_host_in_use", "smbus-host", "in-use", kNoStall, kBoard, Base, "FRU present"),
      Case("smbus_host_bus_error_in_name", "smbus-host", "bus error at name byte 3",
           [](MachineConfig& m) { m.smbus_host.bus_error_at_byte = {5}; }, kNoStall, kFallback),
      Case("smbus_host_lost_first_byte_done", "smbus-host", "lost byte-done (header byte)",
           [](MachineConfig& m) { m.smbus_host.lost_byte_done = {0}; }, SmbusLostByte(), kFallback),
      // 'T' kept from the lost read would not name a board: the lost byte keeps the buffer's zero.
      Case("smbus_host_lost_name_byte", "smbus-host", "lost byte-done (name byte 1)",
           [](MachineConfig& m) { m.smbus_host.lost_byte_done = {3}; }, SmbusLostByte(), kFallback),
      Case("smbus_host_lost_every_byte_after_header", "smbus-host", "lost byte-done (all 16 bytes after the header)",
           LoseEveryByteAfterHeader,
           (1 + kMaxNameBytes) * SmbusLostByte(), kFallback),
      // Its I/O is not decoded: host status reads all-ones, busy among them.
      Named("smbus_function_absent", "smbus", "absent", SmbusIdleTimeout(), kFallback),
      Case("fru_absent", "fru", "absent", [](MachineConfig& m) { m.fru.present = false; }, kNoStall, kFallback),
      Case("fru_no_ack", "fru", "no-ack", [](MachineConfig& m) { m.fru.no_acknowledge = true; }, kNoStall, kFallback),
      // A pending TCO event makes the early stage flush the timer.
      Named("tco_never_expires", "tco", "never-expires", TcoNeverExpires(), kBoard,
            [](MachineConfig& m) { m.pch.tco1_status = 0x0004; }, "a TCO event pending"),
      Case("me0_wake_never_completes", "me0", "in low power, the wake never completes",
           [](MachineConfig& m) {
             m.pch.me[0].low_power_at_reset = true;
             m.pch.me[0].never_completes = true;
           },
           MeNeverCompletes(1), kBoard),
      Case("me0_busy_at_reset_in_low_power_never_clears", "me0", "in low power and busy at reset, never clears",
           [](MachineConfig& m) {
             m.pch.me[0].low_power_at_reset = true;
             m.pch.me[0].busy_at_reset = true;
             m.pch.me[0].never_completes = true;
           },
           MeNeverCompletes(2), kBoard),
      // Busy alone is not waited on: the waits belong to the wake from low power.
      Named("me0_stuck_busy", "me0", "stuck-busy", kNoStall, kBoard),
      Named("me0_bar_zero", "me0", "bar-zero", kNoStall, kBoard),
      Named("me0_bar_all_ones", "me0", "bar-all-ones", kNoStall, kBoard),
      Named("me0_bar_all_ones_in_low_power", "me0", "bar-all-ones", kNoStall, kBoard,
            [](MachineConfig& m) { m.pch.me[0].low_power_at_reset = true; }, "in low power"),
      Named("me1_stuck_busy", "me1", "stuck-busy", kNoStall, kBoard),
      Named("me4_stuck_busy", "me4", "stuck-busy", kNoStall, kBoard),
      Named("me0_absent", "me0", "absent", kNoStall, kBoard),
      Named("me3_absent", "me3", "absent", kNoStall, kBoard),
      Named("lpc_absent", "lpc", "absent", kNoStall, kBoard),
      Named("pmc_absent", "pmc", "absent", kNoStall, kBoard),
      Named("spi_absent", "spi", "absent", kNoStall, kBoard),
      Named("sideband_bridge_absent", "sideband-bridge", "absent", kNoStall, kBoard),
      Named("host_bridge_absent", "host-bridge", "absent", kNoStall, kBoard),
      Case("acpi_timer_stopped", "acpi-timer", "stopped", [](MachineConfig& m) { m.acpi_timer_stopped = true; },
           CalibrationRunsOut(), kBoard),
      // A missing or refusing expander aborts each of its transfers at once.
      Expander("expander_absent", "expander 0x23", "absent", [](MachineConfig& m) { m.expander_present[1] = false; },
               kNoStall),
      Expander("expander_no_ack", "expander 0x22", "no-ack",
               [](MachineConfig& m) { m.i2c.target_faults[0x22] = I2cTargetFault::NoAck; }, kNoStall),
      Expander("expander_data_no_ack", "expander 0x23", "data-no-ack",
               [](MachineConfig& m) { m.i2c.target_faults[0x23] = I2cTargetFault::DataNoAck; }, kNoStall),
      // The second expander holds the clock: its three transfers and the
      // disables after them each run to the deadline (an 8-GHz counter keeps
      // the host's share of it small).
      Expander("expander_stuck", "expander 0x23", "stuck (8-GHz counter)",
               [](MachineConfig& m) {
                 m.tsc_hz = kFastTscHz;
                 m.i2c.target_faults[0x23] = I2cTargetFault::HoldsClock;
               },
               {6 * kI2cDeadlineNs, 6 * (kI2cDeadlineNs + kI2cRoundNs)}),
  };
  // The worst boot: every stall at once, each delay stretched by the
  // fallback frequency a stopped timer leaves.
  cases.push_back(Case(
      "every_stall_at_once", "all", "timer stopped + lost FRU bytes + TCO + ME",
      [](MachineConfig& m) {
        m.acpi_timer_stopped = true;
        LoseEveryByteAfterHeader(m);
        m.pch.tco1_status = 0x0004;
        m.pch.tco_never_expires = true;
        m.pch.me[0].low_power_at_reset = true;
        m.pch.me[0].busy_at_reset = true;
        m.pch.me[0].never_completes = true;
      },
      CalibrationRunsOut() + (1 + kMaxNameBytes) * SmbusLostByte(true) + TcoNeverExpires(true) +
          MeNeverCompletes(2, true),
      kFallback));
  for (auto& c : cases) {
    auto configure = c.configure;
    c.configure = [configure](MachineConfig& m) {
      Base(m);
      configure(m);
    };
  }
  return cases;
}

}  // namespace

const std::vector<StuckDeviceCase>& StuckDeviceCases() {
  static const std::vector<StuckDeviceCase> cases = BuildCases();
  return cases;
}

StuckDeviceResult RunStuckDeviceCase(const StuckDeviceCase& c) {
  MachineConfig config;
  c.configure(config);
  host::HostPlatform platform(config, {});
  platform.machine.Costs().pause_ns = kStuckPauseNs;
  for (const auto& [device, mode] : c.named_faults) {
    Device* d = platform.machine.Find(device);
    if (d == nullptr || !d->SetFault(mode)) {
      StuckDeviceResult r;
      r.outcome = "the machine has no fault \"" + mode + "\" for \"" + device + "\"";
      return r;
    }
  }
  if (c.earlier_board != 0) {
    uint8_t body[sizeof(EFI_GUID) + sizeof(PlatformInfo)] = {};
    std::memcpy(body, &PlatformInfoHobGuid, sizeof(EFI_GUID));
    PlatformInfo info{};
    info.Revision = 1;
    info.BoardId = c.earlier_board;
    std::memcpy(body + sizeof(EFI_GUID), &info, sizeof info);
    platform.foundation.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, body, sizeof body);
  }
  platform.machine.Trace().SetCapacity(0);
  // Past the bound by a margin: a boot that overruns still ends, as a failure.
  platform.machine.SetTimeBudget(c.bound_ns * 2);
  const uint64_t start = platform.machine.Clock().NowNs();
  const BootOutcome outcome = platform.Boot({});

  StuckDeviceResult r;
  r.virtual_ns = platform.machine.Clock().NowNs() - start;
  bool reset_installed = false;
  for (const auto& ppi : platform.foundation.Ppis()) {
    if (KnownGuidName(ppi.guid) == "EFI_PEI_RESET_PPI") reset_installed = true;
  }
  if (const auto hob = platform.foundation.FindGuidHob(PlatformInfoHobGuid)) {
    const auto bytes = platform.memory.ReadBytes(*hob + 24 + offsetof(PlatformInfo, BoardId), 2);
    r.board_id = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  }
  const bool fault_stop = outcome.stopped && outcome.stop_reason == StopReason::Fault;
  r.completed = !fault_stop && reset_installed;
  char line[160];
  if (fault_stop) {
    std::snprintf(line, sizeof line, "stopped: %s", outcome.stop_detail.c_str());
  } else {
    std::snprintf(line, sizeof line, "%s, board 0x%02X", reset_installed ? "completed" : "main sequence cut short",
                  r.board_id);
  }
  r.outcome = line;
  return r;
}

}  // namespace sim::reliability
