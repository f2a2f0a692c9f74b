// The HSIO unit's strap-derived registers in sideband port 0xCF: the lane
// owner codes (0x250-0x25C, four bits a lane, 0 = PCI Express, 2 = SATA) and
// the lane given to the LAN controller (0x200). Software can only read them.
#pragma once

#include <cstdint>

#include "sim/machine/devices/Sideband.h"

namespace sim {

constexpr uint8_t kHsioPid = 0xCF;
constexpr uint16_t kHsioLaneOwners = 0x250;
constexpr uint16_t kHsioLanLane = 0x200;

inline void AddHsioLanes(SidebandWindow& sideband, const uint32_t (&lane_owners)[4], uint32_t lan_lane) {
  RegisterBlock& regs = sideband.AddPort(kHsioPid);
  for (uint16_t index = 0; index < 4; ++index) {
    regs.Set(kHsioLaneOwners + 4 * index, 4, lane_owners[index]);
    regs.SetWritable(kHsioLaneOwners + 4 * index, 4, 0);
  }
  regs.Set(kHsioLanLane, 4, lan_lane);
  regs.SetWritable(kHsioLanLane, 4, 0);
}

}  // namespace sim
