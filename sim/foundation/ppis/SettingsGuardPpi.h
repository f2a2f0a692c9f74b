// Another module's settings guard: member 1 answers with a byte whether
// custom settings are locked out; member 0 takes one request code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/foundation/Foundation.h"

namespace sim {

struct SettingsGuardPpiConfig {
  bool present = false;
  uint8_t answer = 0;  // what member 1 returns
};

struct SettingsGuardCall {
  std::string member;  // "Request" (member 0) or "Query" (member 1)
  uint32_t argument;   // Request's argument; 0 for Query
  uint32_t answer;     // what the member returned
  uint64_t time_ns;
  uint64_t sequence;   // Foundation::NextOutsideCall
};

struct SettingsGuardRecord {
  SettingsGuardPpiConfig config;
  GuestAddr interface = 0;
  uint32_t queries = 0;               // calls of member 1
  std::vector<uint32_t> requests;     // member 0's argument, per call
  std::vector<SettingsGuardCall> calls;  // both members, in order
};

// Builds and installs the PPI unless config.present is false.
std::shared_ptr<SettingsGuardRecord> InstallSettingsGuardPpi(Foundation& foundation,
                                                            const SettingsGuardPpiConfig& config);

}  // namespace sim
