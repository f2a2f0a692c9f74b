// A function of the management engine on device 22: BAR0 in one of the
// forms hardware shows, the command register, the power-management control
// at 0x54, register 0xA0, and behind BAR0 the low-power control register at
// +0x800 whose busy bit clears a while after each state change (or never).
// Once its disable bit in the PCH fabric (sideband port 0xBA) is set, the
// function vanishes from the bus: all-ones, writes dropped, BAR not decoded.
#pragma once

#include <string>

#include "sim/machine/Machine.h"
#include "sim/machine/devices/Sideband.h"

namespace sim {

enum class MeBarForm : uint8_t {
  Memory32,   // 32-bit memory BAR
  Memory64,   // 64-bit memory BAR (bits 2:1 read 10b), upper half at 0x14
  Zero,       // reads 0 and ignores writes: never assigned
  AllOnes32,  // 0x10 reads 0xFFFFFFFF and ignores writes
  AllOnes64,  // a 64-bit BAR reading all-ones in both halves
};

struct MeFunctionBehaviour {
  MeBarForm bar = MeBarForm::Memory64;
  bool low_power_at_reset = false;   // low-power control bit 2 at power-on
  uint64_t transition_ns = 50000;    // busy time of each state change
  bool never_completes = false;      // busy never clears once a change starts
  bool busy_at_reset = false;        // a change is under way at power-on (ends after transition_ns, or never)
  uint32_t register_a0 = 0;
};

class MeFunction : public PciFunction {
 public:
  static constexpr uint16_t kLowPowerControl = 0x800;
  static constexpr uint32_t kBusy = 0x1;
  static constexpr uint32_t kLowPower = 0x4;
  static constexpr uint32_t kFunctionDisable = 0x100;

  MeFunction(uint8_t function, uint16_t device_id, uint32_t bar_size = 0x1000)
      : PciFunction("me" + std::to_string(function), {0, 22, function}, 0x8086, device_id), bar_size_(bar_size) {
    Config().WatchDecode(*this, 0x10, 8);  // BAR0 places the low-power control register
    Config().SetWritable(0x04, 2, 0x0406);
    Config().SetWritable(0x54, 4, 0x00000003);
    SetBehaviour({});
  }

  void SetBehaviour(const MeFunctionBehaviour& behaviour) {
    behaviour_ = behaviour;
    const uint32_t mask = ~(bar_size_ - 1);
    switch (behaviour.bar) {
      case MeBarForm::Memory32:
        SetBar(0x0, mask, 0, 0);
        break;
      case MeBarForm::Memory64:
        SetBar(0x4, mask, 0, 0xFFFFFFFF);
        break;
      case MeBarForm::Zero:
        SetBar(0x0, 0, 0, 0);
        break;
      case MeBarForm::AllOnes32:
        SetBar(0xFFFFFFFF, 0, 0, 0);
        break;
      case MeBarForm::AllOnes64:
        SetBar(0xFFFFFFF4, 0, 0xFFFFFFFF, 0);
        break;
    }
    Config().Set(0xA0, 4, behaviour.register_a0);
    low_power_ = behaviour.low_power_at_reset;
    busy_until_ns_ = 0;
    busy_forever_ = false;
    if (behaviour.busy_at_reset) StartChange();
  }
  // The fabric register whose bit 8 hides this function.
  void AttachDisableBit(const SidebandWindow& fabric, uint8_t pid, uint16_t offset) {
    fabric_ = &fabric;
    disable_pid_ = pid;
    disable_offset_ = offset;
  }

  uint32_t Bar0() const { return static_cast<uint32_t>(Config().Get(0x10, 4)); }
  uint16_t Command() const { return static_cast<uint16_t>(Config().Get(0x04, 2)); }
  bool Hidden() const { return fabric_ != nullptr && (fabric_->Get(disable_pid_, disable_offset_) & kFunctionDisable) != 0; }
  bool Visible() const { return Present() && !Hidden(); }
  bool LowPower() const { return low_power_; }
  uint32_t StateChanges() const { return state_changes_; }

  // Fault modes for machine descriptions, besides "absent": a busy bit that
  // never clears, and BAR0 in one of its unassigned forms.
  bool SetFault(const std::string& mode) override {
    MeFunctionBehaviour behaviour = behaviour_;
    if (mode == "stuck-busy") {
      behaviour.never_completes = true;
      behaviour.busy_at_reset = true;
    } else if (mode == "bar-zero") {
      behaviour.bar = MeBarForm::Zero;
    } else if (mode == "bar-all-ones") {
      behaviour.bar = MeBarForm::AllOnes64;
    } else {
      return PciFunction::SetFault(mode);
    }
    SetBehaviour(behaviour);
    return true;
  }

  uint32_t ConfigRead(uint16_t offset, unsigned width) override {
    if (Hidden()) return static_cast<uint32_t>(AllOnes(width));
    return PciFunction::ConfigRead(offset, width);
  }
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override {
    if (Hidden()) return;
    PciFunction::ConfigWrite(offset, width, value);
  }

  bool MmioRead(uint64_t address, unsigned width, uint64_t& value) override {
    if (!DecodesControl(address, width)) return false;
    value = ControlValue() >> (8 * (address - ControlAddress()));
    return true;
  }
  bool MmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    if (!DecodesControl(address, width)) return false;
    if (address == ControlAddress() && width >= 1) {
      const bool want_low_power = (value & kLowPower) != 0;
      if (want_low_power != low_power_) {
        low_power_ = want_low_power;
        ++state_changes_;
        StartChange();
      }
    }
    return true;
  }

 private:
  void SetBar(uint32_t low, uint32_t low_mask, uint32_t high, uint32_t high_mask) {
    Config().Set(0x10, 4, low);
    Config().SetWritable(0x10, 4, low_mask);
    Config().Set(0x14, 4, high);
    Config().SetWritable(0x14, 4, high_mask);
  }
  uint64_t Now() const { return machine_ ? machine_->Clock().NowNs() : 0; }
  void StartChange() {
    if (behaviour_.never_completes) {
      busy_forever_ = true;
    } else {
      busy_until_ns_ = Now() + behaviour_.transition_ns;
    }
  }
  bool Busy() const { return busy_forever_ || Now() < busy_until_ns_; }
  uint32_t ControlValue() const { return (low_power_ ? kLowPower : 0) | (Busy() ? kBusy : 0); }
  // Where the BAR places the register, or 0 when the BAR does not decode.
  uint64_t ControlAddress() const {
    const uint32_t raw = static_cast<uint32_t>(Config().Get(0x10, 4));
    if (raw == 0xFFFFFFFF || (raw & 0xFFFFFFF0u) == 0 || (raw & 0x6) == 0x6) return 0;
    uint64_t base = raw & 0xFFFFFFF0u;
    if ((raw & 0x6) == 0x4) base |= Config().Get(0x14, 4) << 32;
    return base + kLowPowerControl;
  }
  bool MmioRange(uint64_t& base, uint64_t& size) const override {
    base = ControlAddress();
    size = base == 0 ? 0 : 4;
    return true;
  }
  bool DecodesControl(uint64_t address, unsigned width) const {
    // The address first: it rules out nearly every access, and costs least.
    const uint64_t control = ControlAddress();
    if (control == 0 || address < control || address + width > control + 4) return false;
    return Visible() && (Command() & 0x02) != 0;
  }

  uint32_t bar_size_;
  MeFunctionBehaviour behaviour_;
  const SidebandWindow* fabric_ = nullptr;
  uint8_t disable_pid_ = 0;
  uint16_t disable_offset_ = 0;
  bool low_power_ = false;
  uint64_t busy_until_ns_ = 0;
  bool busy_forever_ = false;
  uint32_t state_changes_ = 0;
};

}  // namespace sim
