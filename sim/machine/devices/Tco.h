// The TCO watchdog's I/O registers, decoded at the base the SMBus function
// holds, and the SMI status register of the ACPI block that reports them.
// The timer counts in 0.6 s ticks while not halted; its first expiry sets
// the timeout status, an expiry while that is still set sets the second-
// timeout status (the reset that hardware would then raise is not modelled:
// it is recorded, and the boot goes on).
#pragma once

#include "sim/machine/Machine.h"
#include "sim/machine/devices/Pmc.h"
#include "sim/machine/devices/SmbusController.h"

namespace sim {

class TcoTimer : public Device {
 public:
  static constexpr uint16_t kReload = 0x00;
  static constexpr uint16_t kTco1Status = 0x04;
  static constexpr uint16_t kTco2Status = 0x06;
  static constexpr uint16_t kTco1Control = 0x08;
  static constexpr uint16_t kTimer = 0x12;
  static constexpr uint16_t kBlockSize = 0x20;
  static constexpr uint16_t kTimeout = 0x0008;         // TCO1 status bit 3
  static constexpr uint16_t kSecondTimeout = 0x0002;   // TCO2 status bit 1
  static constexpr uint16_t kHalt = 0x0800;            // TCO1 control bit 11
  static constexpr uint64_t kTickNs = 600000000;
  static constexpr uint16_t kPlatformBase = 0x400;

  explicit TcoTimer(const SmbusController& smbus) : Device("tco"), smbus_(smbus), regs_(kBlockSize) {
    regs_.SetWriteOneToClear(kTco1Status, 2, 0xFFFF);
    regs_.SetWriteOneToClear(kTco2Status, 2, 0x001F);
    regs_.Set(kTco1Control, 2, kHalt);
    regs_.SetWritable(kTco1Control, 2, 0x0F00);
    regs_.Set(kTimer, 2, 0x0004);
    regs_.SetWritable(kTimer, 2, 0x03FF);
    remaining_ns_ = Ticks() * kTickNs;
  }

  // Hardware-side presets: status bits left by an earlier boot, a timer
  // that runs from power-on, one whose expiry never comes.
  void PresetTco1Status(uint16_t bits) { regs_.Set(kTco1Status, 2, bits); }
  void PresetTco2Status(uint16_t bits) { regs_.Set(kTco2Status, 2, bits); }
  void SetNeverExpires(bool never) { never_expires_ = never; }
  // A machine description's preset by port: at the placed base, or at 0x400,
  // the base this platform's firmware gives it, while none is placed.
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    const uint16_t base = smbus_.TcoDecodeEnabled() && smbus_.TcoBase() != 0 ? smbus_.TcoBase() : kPlatformBase;
    if (space != int(Space::Io) || address < base || address + width > base + kBlockSize) return false;
    regs_.Set(address - base, width, value);
    return true;
  }
  bool SetFault(const std::string& mode) override {
    if (mode != "never-expires") return false;
    never_expires_ = true;
    return true;
  }
  void StartAtReset() {
    regs_.Set(kTco1Control, 2, regs_.Get(kTco1Control, 2) & ~kHalt);
    expiry_ns_ = Now() + remaining_ns_;
  }

  uint16_t Tco1Status() { return Synced(kTco1Status); }
  uint16_t Tco2Status() { return Synced(kTco2Status); }
  bool Halted() const { return (regs_.Get(kTco1Control, 2) & kHalt) != 0; }
  // Status that the SMI status register reports as its TCO bit.
  bool Tco1Pending() { return Tco1Status() != 0; }
  uint64_t SecondTimeouts() const { return second_timeouts_; }
  // Virtual time of each expiry, in order.
  const std::vector<uint64_t>& Expiries() const { return expiries_; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (!Decodes(port, width)) return false;
    Sync();
    const uint16_t offset = uint16_t(port - smbus_.TcoBase());
    if (offset == kReload) {
      value = uint32_t(Remaining() / kTickNs);
      return true;
    }
    value = static_cast<uint32_t>(regs_.Read(offset, width));
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (!Decodes(port, width)) return false;
    Sync();
    const uint16_t offset = uint16_t(port - smbus_.TcoBase());
    if (offset == kReload) {
      SetRemaining(Ticks() * kTickNs);
      return true;
    }
    const bool was_halted = Halted();
    const uint64_t remaining = Remaining();
    regs_.Write(offset, width, value);
    if (was_halted && !Halted()) expiry_ns_ = Now() + remaining;
    if (!was_halted && Halted()) remaining_ns_ = remaining;
    return true;
  }

 private:
  uint64_t Now() const { return machine_ ? machine_->Clock().NowNs() : 0; }
  uint64_t Ticks() const {
    const uint64_t count = regs_.Get(kTimer, 2) & 0x3FF;
    return count == 0 ? 1 : count;
  }
  uint64_t Remaining() const { return Halted() ? remaining_ns_ : (expiry_ns_ > Now() ? expiry_ns_ - Now() : 0); }
  void SetRemaining(uint64_t ns) {
    remaining_ns_ = ns;
    expiry_ns_ = Now() + ns;
  }
  bool Decodes(uint16_t port, unsigned width) const {
    if (!smbus_.TcoDecodeEnabled()) return false;
    const uint16_t base = smbus_.TcoBase();
    return base != 0 && port >= base && port + width <= base + kBlockSize;
  }
  uint16_t Synced(uint16_t offset) {
    Sync();
    return static_cast<uint16_t>(regs_.Get(offset, 2));
  }
  void Sync() {
    if (Halted() || never_expires_) return;
    while (Now() >= expiry_ns_) {
      expiries_.push_back(expiry_ns_);
      if ((regs_.Get(kTco1Status, 2) & kTimeout) != 0) {
        regs_.Set(kTco2Status, 2, regs_.Get(kTco2Status, 2) | kSecondTimeout);
        ++second_timeouts_;
      } else {
        regs_.Set(kTco1Status, 2, regs_.Get(kTco1Status, 2) | kTimeout);
      }
      expiry_ns_ += Ticks() * kTickNs;
    }
  }

  const SmbusController& smbus_;
  RegisterBlock regs_;
  bool never_expires_ = false;
  uint64_t remaining_ns_ = 0;
  uint64_t expiry_ns_ = 0;
  uint64_t second_timeouts_ = 0;
  std::vector<uint64_t> expiries_;
};

// SMI status, ACPI base + 0x34: write-one-to-clear status bits; bit 13
// reads 1 while any TCO1 status bit is set and clears only with them.
class SmiStatus : public Device {
 public:
  static constexpr uint16_t kOffset = 0x34;
  static constexpr uint32_t kTcoStatus = 1u << 13;

  SmiStatus(const Pmc& pmc, TcoTimer& tco) : Device("smi-status"), pmc_(pmc), tco_(tco), regs_(4) {
    regs_.SetWriteOneToClear(0, 4, ~kTcoStatus);
  }
  void PresetBits(uint32_t bits) { regs_.Set(0, 4, bits & ~kTcoStatus); }
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    if (space != int(Space::Io) || !Decodes(uint16_t(address), width) || address > 0xFFFF) return false;
    const unsigned shift = 8 * unsigned(address - Base());
    const uint32_t mask = uint32_t(AllOnes(width)) << shift;
    PresetBits((uint32_t(regs_.Get(0, 4)) & ~mask) | ((uint32_t(value) << shift) & mask));
    return true;
  }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (!Decodes(port, width)) return false;
    const uint32_t full = uint32_t(regs_.Get(0, 4)) | (tco_.Tco1Pending() ? kTcoStatus : 0);
    value = full >> (8 * (port - Base()));
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (!Decodes(port, width)) return false;
    regs_.Write(port - Base(), width, value);
    return true;
  }

 private:
  uint16_t Base() const { return uint16_t(pmc_.AcpiBase() + kOffset); }
  bool Decodes(uint16_t port, unsigned width) const { return port >= Base() && port + width <= Base() + 4; }

  const Pmc& pmc_;
  TcoTimer& tco_;
  RegisterBlock regs_;
};

// NMI status and control, port 0x61: bits 2 and 3 disable the SERR and
// IOCHK NMI sources and clear their status bits 7 and 6.
class NmiStatusControl : public Device {
 public:
  static constexpr uint16_t kPort = 0x61;
  NmiStatusControl() : Device("nmi-sc") {}
  void PresetStatus(uint8_t bits) { value_ = uint8_t((value_ & 0x0F) | (bits & 0xC0)); }
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override {
    if (space != int(Space::Io) || address != kPort || width != 1) return false;
    value_ = uint8_t(value);
    return true;
  }
  uint8_t Value() const { return value_; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override {
    if (port != kPort || width != 1) return false;
    value = value_;
    return true;
  }
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (port != kPort || width != 1) return false;
    uint8_t status = value_ & 0xC0;
    if (value & 0x04) status &= uint8_t(~0x80);
    if (value & 0x08) status &= uint8_t(~0x40);
    value_ = uint8_t(status | (value & 0x0F));
    return true;
  }

 private:
  uint8_t value_ = 0;
};

}  // namespace sim
