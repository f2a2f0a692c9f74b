// Power-management controller, 0:31:2: the ACPI I/O base and the
// power-loss flags at 0xA4.
#pragma once

#include "sim/machine/PciFunction.h"

namespace sim {

class Pmc : public PciFunction {
 public:
  static constexpr uint16_t kDefaultAcpiBase = 0x1800;

  Pmc() : PciFunction("pmc", {0, 31, 2}, 0x8086, 0x9D21) {
    Config().Set(0x40, 4, kDefaultAcpiBase | 1);  // bit 0: I/O space indicator, read-only
    Config().SetWritable(0x40, 4, 0xFF80);
    Config().SetWritable(0x44, 4, 0x00000080);
    // Bit 0 is a setting; the power-loss flags in bits 1 and 2 are set by
    // the hardware and cleared by writing them as 1.
    Config().SetWritable(0xA4, 1, 0x01);
    Config().SetWriteOneToClear(0xA4, 1, 0x06);
  }
  // Where the ACPI block decodes; the fixed base when the PMC does not answer.
  uint16_t AcpiBase() const {
    return Present() ? static_cast<uint16_t>(Config().Get(0x40, 2) & 0xFFFC) : kDefaultAcpiBase;
  }
};

}  // namespace sim
