// The processor's integrated graphics device at 0:2:0. Only its identity
// matters here; a fused-off or disabled device reads all-ones.
#pragma once

#include "sim/machine/PciFunction.h"

namespace sim {

class IntegratedGraphics : public PciFunction {
 public:
  IntegratedGraphics(uint16_t vendor_id, uint16_t device_id)
      : PciFunction("integrated-graphics", {0, 2, 0}, vendor_id, device_id) {}
};

}  // namespace sim
