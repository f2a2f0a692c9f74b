// The processor module's cache PPI: memory-type ranges collected between
// BeginUpdate and CommitUpdate and applied together at the commit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/foundation/Foundation.h"

namespace sim {

struct CachePpiConfig {
  bool present = false;
  uint32_t set_range_status = EFI_SUCCESS;
};

struct CacheCall {
  std::string member;  // "BeginUpdate", "SetRangeType", "CommitUpdate"
  GuestAddr self;      // the interface pointer passed in
  uint64_t base;
  uint64_t length;
  uint32_t type;
  uint64_t time_ns = 0;
  uint64_t sequence = 0;  // Foundation::NextOutsideCall
};

struct CacheRange {
  uint64_t base;
  uint64_t length;
  uint32_t type;
  bool operator==(const CacheRange& o) const { return base == o.base && length == o.length && type == o.type; }
};

struct CachePpiRecord {
  CachePpiConfig config;
  GuestAddr interface = 0;
  std::vector<CacheCall> calls;         // every call, in order
  std::vector<CacheRange> committed;    // the ranges in force after the last commit
  std::vector<CacheRange> pending;      // collected since BeginUpdate
  bool updating = false;
};

std::shared_ptr<CachePpiRecord> InstallCachePpi(Foundation& foundation, const CachePpiConfig& config);

}  // namespace sim
