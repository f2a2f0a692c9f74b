// Helpers for the policy and memory-init tests: the published policies as
// the foundation holds them, and the pool allocations behind them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "sim/foundation/Guid.h"
#include "support/Fixture.h"

namespace policy_support {

using namespace testing_support;

// A boot through the main sequence: the policies are built and published.
inline sim::BootPlan MainSequenceOnly() {
  sim::BootPlan plan;
  plan.permanent_memory = false;
  return plan;
}

// The six policies in publication order.
inline const std::vector<std::string>& PolicyNames() {
  static const std::vector<std::string> names = {"EarlyResourcePolicy", "PchConfig",          "CpuPolicy",
                                                 "FlagsPolicy",         "EarlySiliconPolicy", "MePolicy"};
  return names;
}

// Names of the installed PPIs among `names`, in installation order.
inline std::vector<std::string> InstalledNamed(const sim::Foundation& f, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& ppi : f.Ppis()) {
    const std::string name = sim::KnownGuidName(ppi.guid);
    for (const auto& wanted : names) {
      if (name == wanted) out.push_back(name);
    }
  }
  return out;
}

inline const sim::PpiRecord* FindPpi(const sim::Foundation& f, const std::string& name) {
  for (const auto& ppi : f.Ppis()) {
    if (sim::KnownGuidName(ppi.guid) == name) return &ppi;
  }
  return nullptr;
}

struct Allocation {
  uint32_t ordinal;  // 1-based among the foundation's AllocatePool calls
  uint32_t size;
  uint32_t address;  // 0 when it failed
  long log_index;
};

inline std::vector<Allocation> Allocations(const sim::Foundation& f) {
  std::vector<Allocation> out;
  uint32_t ordinal = 0;
  for (long i = 0; i < static_cast<long>(f.Log().size()); ++i) {
    const auto& c = f.Log()[i];
    if (c.service != "AllocatePool") continue;
    const auto at = c.detail.find(" at ");
    out.push_back({++ordinal, static_cast<uint32_t>(std::strtoul(c.detail.c_str(), nullptr, 10)),
                   static_cast<uint32_t>(std::strtoul(c.detail.c_str() + at + 4, nullptr, 16)), i});
  }
  return out;
}

inline const Allocation* AllocationAt(const std::vector<Allocation>& all, uint32_t address) {
  for (const auto& a : all) {
    if (a.address == address) return &a;
  }
  return nullptr;
}

inline std::vector<uint8_t> Bytes(sim::GuestMemory& memory, uint32_t address, uint32_t size) {
  return memory.ReadBytes(address, size);
}

inline uint32_t Le(const std::vector<uint8_t>& b, size_t offset, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint32_t(b.at(offset + i)) << (8 * i);
  return v;
}

// The published policy-block table and the address of block `id` in it.
inline uint32_t PublishedTable(const sim::Foundation& f) {
  const sim::PpiRecord* ppi = FindPpi(f, "EarlySiliconPolicy");
  return ppi == nullptr ? 0 : ppi->ppi;
}

}  // namespace policy_support
