/*
 * Simulates a cache PPI that keeps memory-type ranges in a record instead of programming hardware.
 * The three handlers share that record: a range goes to pending while an update is open and
 * otherwise straight to committed, and the commit moves pending over. Call order therefore decides
 * when a range takes effect.
 */
#include "sim/foundation/ppis/CachePpi.h"

#include <cstdio>

#include "frame/PermanentMemory.h"

namespace sim {

namespace {
std::string RangeText(uint64_t base, uint64_t length, uint32_t type) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "base 0x%llX length 0x%llX type %u", static_cast<unsigned long long>(base),
                static_cast<unsigned long long>(length), type);
  return buffer;
}
// Widening comes before the shift because shifting a 32-bit value by 32 is undefined; low 0x1000
// and high 1 give 0x100001000.
uint64_t Join(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }
}  // namespace

std::shared_ptr<CachePpiRecord> InstallCachePpi(Foundation& foundation, const CachePpiConfig& config) {
  auto record = std::make_shared<CachePpiRecord>();
  record->config = config;
  if (!config.present) return record;
  Foundation* f = &foundation;
  // The first handler's keep owns the record; the other two borrow r and rely on that handler
  // staying alive.
  CachePpiRecord* r = record.get();
  record->interface = foundation.BuildInterface(
      "CachePpi",
      {{"SetRangeType", 6,
        [f, r, keep = record](const uint32_t* a) {
          const uint64_t base = Join(a[1], a[2]), length = Join(a[3], a[4]);
          // Recorded ahead of the checks below, so refused and zero-length requests show up in
          // calls too.
          r->calls.push_back({"SetRangeType", a[0], base, length, a[5], f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
          // Outside an update the range applies at once; a zero length changes nothing.
          if (r->config.set_range_status == EFI_SUCCESS && length != 0) {
            (r->updating ? r->pending : r->committed).push_back({base, length, a[5]});
          }
          f->LogEvent("CachePpi.SetRangeType", RangeText(base, length, a[5]), r->config.set_range_status);
          return uint64_t{r->config.set_range_status};
        }},
       {"BeginUpdate", 1,
        [f, r](const uint32_t* a) {
          r->calls.push_back({"BeginUpdate", a[0], 0, 0, 0, f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
          r->updating = true;
          // A second BeginUpdate without a commit drops the ranges gathered so far.
          r->pending.clear();
          f->LogEvent("CachePpi.BeginUpdate", "", EFI_SUCCESS);
          return uint64_t{EFI_SUCCESS};
        }},
       {"CommitUpdate", 1, [f, r](const uint32_t* a) {
          r->calls.push_back({"CommitUpdate", a[0], 0, 0, 0, f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
          // Ranges are appended in call order without merging, so overlaps and duplicates stay;
          // with no update open nothing is added.
          if (r->updating) r->committed.insert(r->committed.end(), r->pending.begin(), r->pending.end());
          r->pending.clear();
          r->updating = false;
          f->LogEvent("CachePpi.CommitUpdate", "", EFI_SUCCESS);
          return uint64_t{EFI_SUCCESS};
        }}});
  foundation.InstallForeignPpi(CachePpiGuid, record->interface, "CachePpi");
  return record;
}

}  // namespace sim
