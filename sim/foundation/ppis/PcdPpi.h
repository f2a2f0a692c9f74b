// The PCD PPI of the configuration-database module, as the module meets it:
// a table of services of which the seventeenth sets a 16-bit value by token
// number. Every call is recorded with its arguments; the other entries
// answer EFI_UNSUPPORTED.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/foundation/Foundation.h"

namespace sim {

extern const EFI_GUID kPcdPpiGuid;

struct PcdPpiConfig {
  bool present = false;
  uint32_t set16_status = EFI_SUCCESS;  // the value is stored only on success
};

struct PcdCall {
  std::string member;  // "Set16" or "entry N"
  uint32_t token;
  uint32_t value;
  uint32_t status;
  uint64_t time_ns;
  uint64_t sequence = 0;  // Foundation::NextOutsideCall
};

struct PcdPpiRecord {
  static constexpr unsigned kEntries = 24;
  static constexpr unsigned kSet16Entry = 16;

  PcdPpiConfig config;
  GuestAddr interface = 0;
  std::vector<PcdCall> calls;           // every call, in order
  std::map<uint32_t, uint32_t> values;  // token -> value set
};

std::shared_ptr<PcdPpiRecord> InstallPcdPpi(Foundation& foundation, const PcdPpiConfig& config);

}  // namespace sim
