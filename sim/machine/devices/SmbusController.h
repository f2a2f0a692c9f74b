// The PCH SMBus function, 0:31:4. Configuration space only here: the host
// controller's I/O registers and the TCO registers are separate models that
// follow the bases programmed in it.
#pragma once

#include "sim/machine/PciFunction.h"

namespace sim {

class SmbusController : public PciFunction {
 public:
  static constexpr uint16_t kCommand = 0x04;
  static constexpr uint16_t kIoBase = 0x20;
  static constexpr uint16_t kHostConfig = 0x40;
  static constexpr uint16_t kTcoBase = 0x50;
  static constexpr uint16_t kTcoControl = 0x54;

  SmbusController() : PciFunction("smbus", {0, 31, 4}, 0x8086, 0xA123) {
    Config().SetWritable(kCommand, 1, 0x01);
    Config().Set(kIoBase, 4, 0x0001);  // bit 0: I/O space indicator, read-only
    Config().SetWritable(kIoBase, 4, 0x0000FFE0);
    Config().SetWritable(kHostConfig, 1, 0x1F);
    // TCO base: bit 0 is the I/O space indicator; 0x54 bit 8 decodes it, bit 0 locks both until reset.
    Config().Set(kTcoBase, 2, 0x0001);
    Config().SetWritable(kTcoBase, 2, 0xFFE0);
    Config().SetWritable(kTcoControl, 2, kTcoDecode | kTcoLock);
  }
  static constexpr uint16_t kTcoDecode = 0x0100;
  static constexpr uint16_t kTcoLock = 0x0001;
  uint16_t TcoBase() const { return static_cast<uint16_t>(Config().Get(kTcoBase, 2) & 0xFFE0); }
  bool TcoDecodeEnabled() const { return Present() && (Config().Get(kTcoControl, 2) & kTcoDecode) != 0; }
  bool TcoLocked() const { return (Config().Get(kTcoControl, 2) & kTcoLock) != 0; }
  // As earlier firmware might have left it.
  void PresetTco(uint16_t base, bool decode, bool lock) {
    Config().Set(kTcoBase, 2, (base & 0xFFE0) | 1);
    Config().Set(kTcoControl, 2, (decode ? kTcoDecode : 0) | (lock ? kTcoLock : 0));
    if (lock) LockTco();
  }
  uint16_t HostIoBase() const { return static_cast<uint16_t>(Config().Get(kIoBase, 4) & 0xFFE0); }
  bool IoDecodeEnabled() const { return (Config().Get(kCommand, 1) & 0x01) != 0; }
  bool HostEnabled() const { return (Config().Get(kHostConfig, 1) & 0x01) != 0; }

 protected:
  void OnConfigWrite(uint16_t offset, unsigned width, uint32_t value) override {
    if (offset <= kTcoControl && offset + width > kTcoControl && TcoLocked()) LockTco();
    (void)value;
  }

 private:
  void LockTco() {
    Config().SetWritable(kTcoBase, 2, 0);
    Config().SetWritable(kTcoControl, 2, 0);
  }
};

}  // namespace sim
