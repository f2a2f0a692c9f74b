// Power-management controller, 0:31:2: the ACPI I/O base and the
// power-loss flags and status bits at 0xA4.
#pragma once

#include "sim/machine/Machine.h"

namespace sim {

class Pmc : public PciFunction {
 public:
  static constexpr uint16_t kDefaultAcpiBase = 0x1800;

  Pmc() : PciFunction("pmc", {0, 31, 2}, 0x8086, 0x9D21) {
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
class PwrmWindow : public Device {
 public:
  static constexpr uint32_t kSize = 0x10000;
  static constexpr uint32_t kPlatformBase = 0xFE000000;

  explicit PwrmWindow(const Pmc& pmc) : Device("pwrm"), pmc_(pmc), regs_(kSize) { regs_.SetAllWritable(); }
  RegisterBlock& Registers() { return regs_; }

  // By address: at the placed base, or at 0xFE000000 (where this platform's
  // firmware puts it) while none is placed.
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    const uint64_t base = pmc_.PwrmDecode() ? pmc_.PwrmBase() : kPlatformBase;
    if (space != int(Space::Mmio) || address < base || address + width > base + kSize) return false;
    regs_.Set(address - base, width, value);
    return true;
  }
  bool MmioRead(uint64_t address, unsigned width, uint64_t& value) override {
    if (!Decodes(address, width)) return false;
    value = regs_.Read(address - pmc_.PwrmBase(), width);
    return true;
  }
  bool MmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    if (!Decodes(address, width)) return false;
    regs_.Write(address - pmc_.PwrmBase(), width, value);
    return true;
  }

 private:
  bool Decodes(uint64_t address, unsigned width) const {
    return pmc_.PwrmDecode() && address >= pmc_.PwrmBase() && address + width <= uint64_t(pmc_.PwrmBase()) + kSize;
  }
  const Pmc& pmc_;
  RegisterBlock regs_;
};

}  // namespace sim
