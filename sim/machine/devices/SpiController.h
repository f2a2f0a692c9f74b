// SPI controller, 0:31:5: its BIOS decode enables, and its register BAR
// with the flash regions the descriptor gives.
#pragma once

#include "sim/machine/MmioWindow.h"
#include "sim/machine/Machine.h"

namespace sim {

class SpiController : public PciFunction {
 public:
  static constexpr uint16_t kBiosDecodeEnables = 0xD8;
  SpiController() : PciFunction("spi", {0, 31, 5}, 0x8086, 0xA124) {
    Config().WatchDecode(*this, kBar, 4);  // places the SPI registers
    Config().SetWritable(kBiosDecodeEnables, 2, 0xFFFF);
    Config().SetWritable(kCommand, 1, 0x06);
    Config().SetWritable(kBar, 4, 0xFFFFF000);
  }

  static constexpr uint16_t kCommand = 0x04;
  static constexpr uint16_t kBar = 0x10;
  uint32_t Bar() const { return static_cast<uint32_t>(Config().Get(kBar, 4) & 0xFFFFF000u); }
  bool MemoryDecode() const { return Present() && (Config().Get(kCommand, 1) & 0x02) != 0 && Bar() != 0; }
  // As earlier firmware leaves it: BAR placed, memory decode on.
  void PlaceBar(uint32_t base) {
    Config().Set(kBar, 4, base & 0xFFFFF000u);
    Config().Set(kCommand, 1, Config().Get(kCommand, 1) | 0x02);
  }
};

// The 4 KiB of SPI registers behind the BAR. The flash-region registers
// (FREG0-4 from 0x54; 0x60 is the LAN region) come from the flash descriptor
// and are read-only; a region with base 0x7FFF above its limit is empty.
class SpiRegisters : public MmioWindow {
 public:
  static constexpr uint32_t kSize = 0x1000;
  static constexpr uint16_t kLanRegion = 0x60;
  static constexpr uint32_t kEmptyRegion = 0x00007FFF;

  explicit SpiRegisters(const SpiController& spi) : MmioWindow("spi-registers", kSize), spi_(spi) {}

 protected:
  uint64_t Base() const override { return spi_.Bar(); }
  bool Enabled() const override { return spi_.MemoryDecode(); }

 private:
  const SpiController& spi_;
};

}  // namespace sim
