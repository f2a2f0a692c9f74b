#include "sim/reliability/BootBudget.h"

#include <algorithm>
#include <iterator>

#include "board/PlatformInfo.h"
#include "sim/foundation/Guid.h"

namespace sim::reliability {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint64_t kMs = 1000000ull;

// A healthy boot (TSC measurement, a few thousand accesses, the expanders'
// transfers) is far below this.
constexpr uint64_t kHealthyBootNs = 2 * kNsPerSecond;

// Board identification: every FRU byte waits at most an idle bound and a
// byte-done bound of 1,000,000 rounds of 10 us, with the round's accesses.
constexpr uint64_t kSmbusWaitNs = 1000000ull * 10500ull;
constexpr uint64_t kFruTransactions = 1 + 1 + 15;  // header, name type/length, name bytes
// The training code's SPD reads: every byte of every range of both passes
// for four devices, and the page selects, each a transaction bounded by a
// 100-ms TSC deadline.
constexpr uint64_t kSpdTransactions = 4 * 2 * (512 + 4);
constexpr uint64_t kSpdTransactionNs = 2 * 100 * kMs;
// The TCO flush: 150 waits of 10 ms.
constexpr uint64_t kTcoFlushNs = 150 * 10 * kMs + 100 * kMs;
// A stopped ACPI timer: 200,000 reads before the fallback frequency, each
// with a pause; afterwards delays are measured against 5 GHz.
constexpr uint64_t kCalibrationNs = 200000ull * 12000ull;
constexpr uint64_t kFallbackTscHz = 5000000000ull;

// The expanders' six transfers, each waiting out the transfer deadline of
// 1,600,000,000 counter ticks and then that of the disable.
constexpr uint64_t kExpanderTransfers = 6;
constexpr uint64_t kI2cDeadlineTicks = 1600000000ull;
// A scripted call-table call waits at most what its service's bound lets
// the machine's faults cost: ReadSpd as many SMBus transactions as one
// device's two passes take, the clock 0xFFFFF polls of register A, the
// random source 8,388,608 attempts; any other (a mailbox's 2 x 1,000 polls
// of 1 us among them) fits in the healthy boot's allowance.
constexpr uint64_t kScriptedReadSpdNs = (512 + 4) * kSpdTransactionNs;
constexpr uint64_t kScriptedHealthyReadSpdNs = kNsPerSecond;
constexpr uint64_t kScriptedClockNs = 1500 * kMs;
constexpr uint64_t kScriptedRandomNs = 3 * kNsPerSecond;

// Boards whose I/O expanders the module writes (when an earlier PlatformInfo record names them).
constexpr uint16_t kExpanderBoards[] = {4, 5, 10, 11, 12, 20, 27};

bool ExpanderBoard(const scenario::Scenario& s) {
  for (const auto& h : s.hobs) {
    if (sim::operator==(h.guid, PlatformInfoHobGuid) && h.data.size() >= 4) {
      const uint16_t id = uint16_t(h.data[2] | h.data[3] << 8);
      if (std::find(std::begin(kExpanderBoards), std::end(kExpanderBoards), id) != std::end(kExpanderBoards)) return true;
    }
  }
  return false;
}

bool Named(const scenario::Scenario& s, const char* device, const char* mode) {
  return std::any_of(s.faults.begin(), s.faults.end(),
                     [&](const scenario::FaultSpec& f) { return f.device == device && f.mode == mode; });
}

}  // namespace

uint64_t VirtualTimeBudgetNs(const scenario::Scenario& s) {
  const MachineConfig& m = s.machine;
  uint64_t stall = 0;
  const bool smbus_stuck = m.smbus_host.stuck_busy || m.smbus_host.never_completes ||
                           !m.smbus_host.lost_byte_done.empty() || !m.pch.smbus_present ||
                           Named(s, "smbus-host", "stuck-busy") || Named(s, "smbus-host", "never-completes") ||
                           Named(s, "smbus-host", "lost-byte-done") || Named(s, "smbus", "absent");
  if (smbus_stuck) {
    stall += kFruTransactions * 2 * kSmbusWaitNs;
    if (s.plan.run_memory_training) stall += kSpdTransactions * kSpdTransactionNs;
  }
  if (m.pch.tco_never_expires || Named(s, "tco", "never-expires")) stall += kTcoFlushNs;
  bool i2c_stuck = Named(s, "i2c", "hang") || Named(s, "i2c", "enable-never-sets") ||
                   Named(s, "i2c", "disable-never-completes") || m.i2c.hang || m.i2c.enable_never_sets ||
                   m.i2c.disable_never_completes;
  for (const auto& [address, fault] : m.i2c.target_faults) i2c_stuck = i2c_stuck || fault == I2cTargetFault::HoldsClock;
  if (i2c_stuck && ExpanderBoard(s)) {
    // A counter slow enough to make this overflow makes any budget moot.
    const uint64_t wait_ns = std::min<uint64_t>(kI2cDeadlineTicks * kNsPerSecond / m.tsc_hz, 1000000 * kNsPerSecond);
    stall += kExpanderTransfers * 2 * wait_ns;
  }
  for (const auto& call : s.plan.memory_init_calls) {
    if (call.service == "ReadSpd") {
      stall += smbus_stuck ? kScriptedReadSpdNs : kScriptedHealthyReadSpdNs;
    } else if (call.service.rfind("Smbus", 0) == 0 && smbus_stuck) {
      stall += kSpdTransactionNs;
    } else if (call.service == "ReadRtcTime" && (m.rtc_update_stuck || m.rtc_update_reads != 0)) {
      stall += kScriptedClockNs;
    } else if (call.service == "GetRandom32" && (m.random_always_fail || m.random_fail_first != 0)) {
      stall += kScriptedRandomNs;
    }
  }
  uint64_t stretch = 1;
  if (m.acpi_timer_stopped) {
    stall += kCalibrationNs;
    stretch = std::max<uint64_t>(1, (kFallbackTscHz + m.tsc_hz - 1) / m.tsc_hz);
  }
  // Delays overshoot by up to a pause each, and the measured frequency by a timer read.
  const uint64_t total = stretch * (kHealthyBootNs + stall);
  return total + total / 4;
}

}  // namespace sim::reliability
