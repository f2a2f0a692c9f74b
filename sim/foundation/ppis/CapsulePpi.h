// The capsule module's PPI as this module sees it: CheckCapsuleUpdate
// reports whether a flash-update capsule is pending.
#pragma once

#include <memory>
#include <vector>

#include "sim/foundation/Foundation.h"

namespace sim {

struct CapsulePpiConfig {
  bool present = false;
  bool pending = false;
  // What CheckCapsuleUpdate returns when nothing is pending.
  uint32_t none_status = EFI_NOT_FOUND;
};

struct CapsuleCall {
  GuestAddr pei_services;
  uint32_t status;
  uint64_t time_ns;
  uint64_t sequence = 0;  // Foundation::NextOutsideCall
};

struct CapsulePpiRecord {
  CapsulePpiConfig config;
  GuestAddr interface = 0;
  std::vector<CapsuleCall> checks;  // every CheckCapsuleUpdate, in order
};

// Builds and installs the PPI unless config.present is false; the record
// stays valid for as long as the caller or the installed interface holds it.
std::shared_ptr<CapsulePpiRecord> InstallCapsulePpi(Foundation& foundation, const CapsulePpiConfig& config);

}  // namespace sim
