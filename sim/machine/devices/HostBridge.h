// Host bridge 0:0:0 with the memory-attribute map, and the memory-controller
// register window that its MCHBAR register places.
#pragma once

#include "sim/machine/MmioWindow.h"
#include "sim/machine/AccessTrace.h"
#include "sim/machine/Device.h"
#include "sim/machine/PciFunction.h"

namespace sim {

class HostBridge : public PciFunction {
 public:
  static constexpr uint32_t kDefaultMchBar = 0xFED10000;
  explicit HostBridge(uint16_t device_id) : PciFunction("host-bridge", {0, 0, 0}, 0x8086, device_id) {
    Config().WatchDecode(*this, 0x48, 4);  // MCHBAR places the memory-controller window and the mailboxes
    Config().Set(0x48, 8, kDefaultMchBar | 1);
    Config().SetWritable(0x48, 8, 0x0000007FFFFF8001ull);
    Config().SetWritable(0x80, 7, 0x33333333333330ull);  // memory attribute map
  }
  uint32_t MchBar() const { return static_cast<uint32_t>(Config().Get(0x48, 4) & 0xFFFF8000u); }
  bool MchBarEnabled() const { return (Config().Get(0x48, 1) & 1) != 0; }
};

// 32 KiB of memory-controller registers at MCHBAR; plain storage unless a
// model claims a register.
class MchWindow : public MmioWindow {
 public:
  static constexpr uint32_t kSize = 0x8000;
  explicit MchWindow(const HostBridge& bridge) : MmioWindow("mch-window", kSize), bridge_(bridge) {
    Registers().SetAllWritable();
  }

 protected:
  uint64_t Base() const override { return bridge_.MchBar(); }
  bool Enabled() const override { return bridge_.MchBarEnabled(); }

 private:
  const HostBridge& bridge_;
};

}  // namespace sim
