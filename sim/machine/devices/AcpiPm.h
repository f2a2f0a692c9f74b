// ACPI power-management I/O block at the PMC's ACPI base: PM1 status,
// enable and control, the PM timer and the GPE0 enables.
#pragma once

#include "sim/machine/Device.h"
#include "sim/machine/Machine.h"
#include "sim/machine/devices/Pmc.h"

namespace sim {

// Answers port accesses in the 256 bytes from the ACPI base, which is read from the PMC again on
// each access, so the block follows a base that moves. IoRead, IoWrite and Preset return false for
// ports outside the block and for the SMI status bytes, and otherwise work on one register store.
// The exception is a read of the PM timer, which is computed from the machine's clock.
class AcpiPm : public Device {
 public:
  static constexpr uint16_t kPm1Status = 0x00;
  static constexpr uint16_t kPm1Enable = 0x02;
  static constexpr uint16_t kPm1Control = 0x04;
  static constexpr uint16_t kPmTimer = 0x08;
  static constexpr uint16_t kGpe0Enable = 0x9C;
  static constexpr uint16_t kBlockSize = 0x100;

  explicit AcpiPm(const Pmc& pmc) : Device("acpi-pm"), pmc_(pmc), regs_(kBlockSize) {
    regs_.SetWriteOneToClear(kPm1Status, 2, 0x8D31);  // wake, power button, RTC, timer, bus-master status
    regs_.SetWritable(kPm1Enable, 2, 0x0721);
    regs_.SetWritable(kPm1Control, 4, 0x00001C07);
    regs_.SetWritable(kGpe0Enable, 4, 0xFFFFFFFF);
  }

  RegisterBlock& Registers() { return regs_; }
  // Set is used rather than Write because the wake bit is write-one-to-clear: a port write could
  // only clear it, never raise it.
  void SetWakeStatus(bool wake) { regs_.Set(kPm1Status, 2, (regs_.Get(kPm1Status, 2) & ~0x8000u) | (wake ? 0x8000u : 0)); }
  // The sleep type fills bits 10 to 12, so 5 is stored as 0x1400; higher bits of the argument are
  // dropped.
  void SetSleepType(uint32_t sleep_type) {
    regs_.Set(kPm1Control, 4, (regs_.Get(kPm1Control, 4) & ~0x1C00u) | ((sleep_type & 7) << 10));
  }

  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    const uint16_t base = pmc_.AcpiBase();
    if (space != static_cast<int>(Space::Io) || address < base || address + width > base + kBlockSize) return false;
    if (InSmiStatus(unsigned(address - base), width)) return false;
    regs_.Set(address - base, width, value);
    return true;
  }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    const uint16_t base = pmc_.AcpiBase();
    if (port < base || port + width > base + kBlockSize) return false;
    if (InSmiStatus(port - base, width)) return false;
    const uint16_t offset = static_cast<uint16_t>(port - base);
    if (offset >= kPmTimer && offset < kPmTimer + 4) {
      // A read may start inside the timer: at offset 0x0A the count is shifted by 16, bringing its
      // third byte lowest.
      value = static_cast<uint32_t>(machine_->Clock().AcpiTimer() >> (8 * (offset - kPmTimer)));
      return true;
    }
    value = static_cast<uint32_t>(regs_.Read(offset, width));
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    const uint16_t base = pmc_.AcpiBase();
    if (port < base || port + width > base + kBlockSize) return false;
    if (InSmiStatus(port - base, width)) return false;
    regs_.Write(port - base, width, value);
    return true;
  }

 private:
  // SMI status has a model of its own (Tco.h), tied to the TCO status.
  static bool InSmiStatus(unsigned offset, unsigned width) { return offset < 0x38 && offset + width > 0x34; }
  const Pmc& pmc_;
  RegisterBlock regs_;
};

}  // namespace sim
