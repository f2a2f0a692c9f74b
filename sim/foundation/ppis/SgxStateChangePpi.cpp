/*
 * Installs a simulated one-member PPI that records the arguments of each state-change call and
 * returns the configured status.
 */
#include "sim/foundation/ppis/SgxStateChangePpi.h"

#include "security/SgxPolicy.h"

namespace sim {

std::shared_ptr<SgxStateChangePpiRecord> InstallSgxStateChangePpi(Foundation& foundation,
                                                                  const SgxStateChangePpiConfig& config) {
  auto record = std::make_shared<SgxStateChangePpiRecord>();
  record->config = config;
  if (!config.present) return record;
  Foundation* f = &foundation;
  // The handler reads r->interface when it is called, by which time the assignment below has
  // filled it in; capturing the address by value here would freeze it at 0.
  SgxStateChangePpiRecord* r = record.get();
  record->interface = foundation.BuildInterface(
      "SgxStateChange", {{"StateChange", 2, [f, r, keep = record](const uint32_t* a) {
                            // A wrong self pointer is recorded and shows as "differs" in the log,
                            // but does not change the returned status.
                            r->calls.push_back({a[0], a[1], f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
                            f->LogEvent("SgxStateChange.StateChange",
                                        "self " + std::string(a[0] == r->interface ? "matches" : "differs") +
                                            ", argument " + std::to_string(a[1]),
                                        r->config.status);
                            return uint64_t{r->config.status};
                          }}});
  foundation.InstallForeignPpi(SgxStateChangePpiGuid, record->interface, "SgxStateChangePpi");
  return record;
}

}  // namespace sim
