/*
 * Installs a simulated capsule PPI whose update check answers from the configuration and records
 * the call, while its other two members only log and refuse.
 */
#include "sim/foundation/ppis/CapsulePpi.h"

#include "platform/PiCapsule.h"

namespace sim {

std::shared_ptr<CapsulePpiRecord> InstallCapsulePpi(Foundation& foundation, const CapsulePpiConfig& config) {
  auto record = std::make_shared<CapsulePpiRecord>();
  record->config = config;
  if (!config.present) return record;
  Foundation* f = &foundation;
  // Makes a refusing handler; member is captured by value because the string argument is gone once
  // the member table is built.
  auto unused = [f](const std::string& member) {
    return [f, member](const uint32_t*) {
      f->LogEvent("Capsule." + member, "not provided", EFI_UNSUPPORTED);
      return uint64_t{EFI_UNSUPPORTED};
    };
  };
  // r is a plain pointer for the handler's use, while keep holds the record should the caller drop
  // the returned pointer.
  CapsulePpiRecord* r = record.get();
  record->interface = foundation.BuildInterface(
      "Capsule", {{"Coalesce", 3, unused("Coalesce")},
                  {"CheckCapsuleUpdate", 1,
                   [f, r, keep = record](const uint32_t* a) {
                     // The configuration is read at call time, so changing pending in the record
                     // after installation changes the next answer.
                     const uint32_t status = r->config.pending ? EFI_SUCCESS : r->config.none_status;
                     r->checks.push_back({a[0], status, f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
                     f->LogEvent("Capsule.CheckCapsuleUpdate", r->config.pending ? "pending" : "none", status);
                     return uint64_t{status};
                   }},
                  {"CapsuleProcessing", 1, unused("CapsuleProcessing")}});
  foundation.InstallForeignPpi(gEfiPeiCapsulePpiGuid, record->interface, "EFI_PEI_CAPSULE_PPI");
  return record;
}

}  // namespace sim
