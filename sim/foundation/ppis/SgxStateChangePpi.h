// The SGX state-change PPI as this module sees it: one member, called
// when the feature-control register is locked in an unwanted SGX state.
#pragma once

#include <memory>
#include <vector>

#include "sim/foundation/Foundation.h"

namespace sim {

struct SgxStateChangePpiConfig {
  bool present = false;
  uint32_t status = EFI_SUCCESS;  // what each call returns
};

struct SgxStateChangeCall {
  GuestAddr self;     // first argument: the PPI's address as the caller passed it
  uint32_t argument;  // second argument
  uint64_t time_ns;
  uint64_t sequence = 0;  // Foundation::NextOutsideCall
};

struct SgxStateChangePpiRecord {
  SgxStateChangePpiConfig config;
  GuestAddr interface = 0;
  std::vector<SgxStateChangeCall> calls;  // every call, in order
};

// Builds and installs the PPI unless config.present is false.
std::shared_ptr<SgxStateChangePpiRecord> InstallSgxStateChangePpi(Foundation& foundation,
                                                                  const SgxStateChangePpiConfig& config);

}  // namespace sim
