// The PCH GPIO communities behind sideband ports 0xAF, 0xAE, 0xAD and 0xAC.
// Each community holds consecutive groups of pads; a group's registers lie
// at fixed strides from the community's register bases, so the layout of a
// series follows from its pads per group. Per pad: Dw0/Dw1 and a 4-bit
// ownership field (read-only to the host); per group: host-software
// ownership, interrupt/GPE/SMI/NMI status (write-one-to-clear) and enables,
// and the configuration and TX-state locks, which ordinary writes cannot
// change: only a sideband message sets them. A locked pad's configuration
// no longer takes writes. Register 0x10 of each community holds the GPE
// group assignment.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/Device.h"
#include "sim/machine/devices/Sideband.h"

namespace sim {

enum class GpioLayout { Auto, H, Lp };

struct GpioGroupRegisters {
  static constexpr uint16_t kNone = 0xFFFF;
  uint32_t group_id;
  uint8_t pid;
  uint8_t pads;
  uint16_t pad_own, host_sw_own, gpi_is, gpi_ie, gpe_sts, gpe_en, smi_sts, smi_en, nmi_sts, nmi_en;
  uint16_t cfg_lock, cfg_lock_tx, cfg_base;
  uint16_t Dw0(uint32_t pad) const { return uint16_t(cfg_base + 8 * pad); }
  uint16_t Dw1(uint32_t pad) const { return uint16_t(cfg_base + 8 * pad + 4); }
  uint16_t OwnRegister(uint32_t pad) const { return uint16_t(pad_own + 4 * (pad / 8)); }
  uint32_t PadMask() const { return pads >= 32 ? 0xFFFFFFFFu : (1u << pads) - 1; }
};

class GpioCommunities : public Device {
 public:
  static constexpr uint16_t kMiscConfig = 0x10;
  static constexpr uint8_t kPids[] = {0xAF, 0xAE, 0xAD, 0xAC};

  GpioCommunities(SidebandWindow& window, bool lp);

  bool Lp() const { return lp_; }
  const std::vector<GpioGroupRegisters>& Groups() const { return groups_; }
  // Null for a group the series does not have.
  const GpioGroupRegisters* Group(uint32_t group_id) const;

  // Pads are named group ID << 16 | pad number.
  uint32_t Dw0(uint32_t pad) const;
  uint32_t Dw1(uint32_t pad) const;
  uint32_t Owner(uint32_t pad) const;
  void SetOwner(uint32_t pad, uint8_t owner);
  bool HostSwOwned(uint32_t pad) const { return PadBit(pad, &GpioGroupRegisters::host_sw_own); }
  bool GpeEnabled(uint32_t pad) const { return PadBit(pad, &GpioGroupRegisters::gpe_en); }
  bool ConfigLocked(uint32_t pad) const { return PadBit(pad, &GpioGroupRegisters::cfg_lock); }
  bool TxLocked(uint32_t pad) const { return PadBit(pad, &GpioGroupRegisters::cfg_lock_tx); }
  // Every pad's interrupt, GPE, SMI and NMI status set, as after a storm of events.
  void RaiseAllEvents();

  // A write through the sideband message interface: the lock registers take
  // it; anything else in the community behaves as an ordinary write.
  uint8_t MessageWrite(const SidebandMessage& message);

 private:
  bool PadBit(uint32_t pad, uint16_t GpioGroupRegisters::*reg) const;
  void ApplyLocks(const GpioGroupRegisters& group);

  SidebandWindow& window_;
  bool lp_;
  std::vector<GpioGroupRegisters> groups_;
};

}  // namespace sim
