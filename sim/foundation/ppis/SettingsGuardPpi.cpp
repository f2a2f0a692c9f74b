/*
 * Installs a simulated settings guard whose two members record their calls in one shared record,
 * the first noting a request code and the second giving the configured answer.
 */
#include "sim/foundation/ppis/SettingsGuardPpi.h"

#include <string>

#include "memory/SettingsGuard.h"

namespace sim {

std::shared_ptr<SettingsGuardRecord> InstallSettingsGuardPpi(Foundation& foundation,
                                                            const SettingsGuardPpiConfig& config) {
  auto record = std::make_shared<SettingsGuardRecord>();
  record->config = config;
  if (!config.present) return record;
  Foundation* f = &foundation;
  // Request's handler owns the record through keep, and Query's borrows r, so Query relies on
  // Request's handler staying alive.
  SettingsGuardRecord* r = record.get();
  record->interface = foundation.BuildInterface(
      "SettingsGuardPpi",
      {{"Request", 1,
        [f, r, keep = record](const uint32_t* a) {
          // A request is only noted: it has no effect on what Query answers afterwards.
          r->requests.push_back(a[0]);
          r->calls.push_back({"Request", a[0], 0, f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
          f->LogEvent("SettingsGuardPpi.Request", std::to_string(a[0]), EFI_SUCCESS);
          return uint64_t{0};
        }},
       {"Query", 0, [f, r](const uint32_t*) {
          ++r->queries;
          r->calls.push_back({"Query", 0, r->config.answer, f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
          f->LogEvent("SettingsGuardPpi.Query", std::to_string(r->config.answer), EFI_SUCCESS);
          // The answer is read from the record at call time, so it can be changed between queries;
          // the byte is widened with zeros.
          return uint64_t{r->config.answer};
        }}});
  foundation.InstallForeignPpi(SettingsGuardPpiGuid, record->interface, "SettingsGuardPpi");
  return record;
}

}  // namespace sim
