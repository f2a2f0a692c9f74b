// One virtual clock for the whole machine: the TSC, the ACPI timer and every
// device latency derive from it, so a boot's duration is measurable and
// a long timeout costs no host time.
#pragma once

#include <cstdint>

namespace sim {

class VirtualClock {
 public:
  static constexpr uint64_t kAcpiTimerHz = 3579545;

  uint64_t NowNs() const { return now_ns_; }
  void Advance(uint64_t ns) { now_ns_ += ns; }

  uint64_t TscHz() const { return tsc_hz_; }
  void SetTscHz(uint64_t hz) { tsc_hz_ = hz; }

  uint64_t Tsc() const { return tsc_offset_ + Scale(now_ns_, tsc_hz_); }
  void SetTscOffset(uint64_t offset) { tsc_offset_ = offset; }

  // 24-bit PM timer, free-running from power-on.
  uint32_t AcpiTimer() const {
    if (acpi_timer_stopped_) return acpi_timer_stopped_value_;
    return AcpiTicks() & 0xFFFFFF;
  }
  void StopAcpiTimer(uint32_t value) {
    acpi_timer_stopped_ = true;
    acpi_timer_stopped_value_ = value & 0xFFFFFF;
  }

  static uint64_t Scale(uint64_t ns, uint64_t hz) {
    // ns * hz / 1e9, split so that no product overflows 64 bits for hz below 2^33.
    return (ns / 1000000000u) * hz + (ns % 1000000000u) * hz / 1000000000u;
  }

 private:
  // The timer is polled every few hundred virtual nanoseconds; a 64-bit
  // division per read is a library call on IA-32. So the count is carried
  // forward from the last read as ticks plus a remainder in units of
  // 1/kTickDen ns*tick, in 32-bit arithmetic while the step is short, and
  // recomputed outright otherwise. Only the low 32 bits of the count are kept.
  static_assert(kAcpiTimerHz % 5 == 0, "the reduced ratio below assumes it");
  static constexpr uint32_t kTickNum = kAcpiTimerHz / 5;  // ticks*1e9 = ns*hz, over 5
  static constexpr uint32_t kTickDen = 1000000000u / 5;
  static constexpr uint32_t kMaxShortStep = (0xFFFFFFFFu - (kTickDen - 1)) / kTickNum;

  uint32_t AcpiTicks() const {
    const uint64_t step = now_ns_ - ticks_at_ns_;
    if (step <= kMaxShortStep) {
      const uint32_t sum = ticks_remainder_ + static_cast<uint32_t>(step) * kTickNum;
      ticks_ += sum / kTickDen;
      ticks_remainder_ = sum % kTickDen;
    } else {
      const uint64_t part = (now_ns_ % 1000000000u) * kTickNum;
      ticks_ = static_cast<uint32_t>((now_ns_ / 1000000000u) * kAcpiTimerHz + part / kTickDen);
      ticks_remainder_ = static_cast<uint32_t>(part % kTickDen);
    }
    ticks_at_ns_ = now_ns_;
    return ticks_;
  }

  uint64_t now_ns_ = 0;
  mutable uint64_t ticks_at_ns_ = 0;
  mutable uint32_t ticks_ = 0;
  mutable uint32_t ticks_remainder_ = 0;
  uint64_t tsc_hz_ = 2400000000ull;
  uint64_t tsc_offset_ = 0;
  bool acpi_timer_stopped_ = false;
  uint32_t acpi_timer_stopped_value_ = 0;
};

}  // namespace sim
