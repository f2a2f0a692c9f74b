// Power-management controller, 0:31:2: the ACPI I/O base and the
// power-loss flags and status bits at 0xA4.
#pragma once

#include "sim/machine/MmioWindow.h"
#include "sim/machine/Machine.h"

namespace sim {

class Pmc : public PciFunction {
 public:
  static constexpr uint16_t kDefaultAcpiBase = 0x1800;

  Pmc() : PciFunction("pmc", {0, 31, 2}, 0x8086, 0x9D21) {
    Config().WatchDecode(*this, 0x48, 4);  // places the power-management window
    Config().Set(0x40, 4, kDefaultAcpiBase | 1);  // bit 0: I/O space indicator, read-only
    Config().SetWritable(0x40, 4, 0xFF80);
    Config().SetWritable(0x44, 4, 0x00000180);  // bit 7 ACPI decode, bit 8 power-management MMIO decode
    Config().SetWritable(0x48, 4, 0xFFFF0000);  // power-management MMIO base
    // Bit 0 is a setting; the power-loss flags in bits 1 and 2 are set by
    // the hardware and cleared by writing them as 1.
    Config().SetWritable(0xA4, 1, 0x01);
    Config().SetWriteOneToClear(0xA4, 1, 0x06);
    // Bits 15:8: bit 9 a setting, bit 14 a status cleared by writing 1.
    Config().SetWritable(0xA5, 1, 0x02);
    Config().SetWriteOneToClear(0xA5, 1, 0x40);
  }
  // Where the ACPI block decodes; the fixed base when the PMC does not answer.
  uint16_t AcpiBase() const {
    return Present() ? static_cast<uint16_t>(Config().Get(0x40, 2) & 0xFFFC) : kDefaultAcpiBase;
  }
  uint32_t PwrmBase() const { return static_cast<uint32_t>(Config().Get(0x48, 4) & 0xFFFF0000u); }
  bool PwrmDecode() const { return Present() && (Config().Get(0x44, 2) & 0x0100) != 0 && PwrmBase() != 0; }
};

// The PMC's 64 KiB power-management MMIO window, decoded once the PMC
// places and enables it. Plain storage; models that need more attach to it.
class PwrmWindow : public MmioWindow {
 public:
  static constexpr uint32_t kSize = 0x10000;
  static constexpr uint32_t kPlatformBase = 0xFE000000;

  explicit PwrmWindow(const Pmc& pmc) : MmioWindow("pwrm", kSize), pmc_(pmc) { Registers().SetAllWritable(); }

 protected:
  uint64_t Base() const override { return pmc_.PwrmBase(); }
  bool Enabled() const override { return pmc_.PwrmDecode(); }
  // At the placed base, or at 0xFE000000 (where this platform's firmware
  // puts it) while none is placed.
  uint64_t PresetBase() const override { return Enabled() ? Base() : kPlatformBase; }

 private:
  const Pmc& pmc_;
};

}  // namespace sim
