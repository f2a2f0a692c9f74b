/*
 * Installs a simulated PCD PPI as a table of 24 handlers, of which only the one at index 16 stores
 * a value and the rest record the call and refuse.
 */
#include "sim/foundation/ppis/PcdPpi.h"

namespace sim {

// The header's extern declaration gives this constant external linkage; without it a
// namespace-scope const would be private to this source file.
const EFI_GUID kPcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

std::shared_ptr<PcdPpiRecord> InstallPcdPpi(Foundation& foundation, const PcdPpiConfig& config) {
  auto record = std::make_shared<PcdPpiRecord>();
  record->config = config;
  if (!config.present) return record;
  Foundation* f = &foundation;
  PcdPpiRecord* r = record.get();
  std::vector<Foundation::Member> members;
  // Members are pushed in table order, so the loop index is the entry's position; the seventeenth
  // service has index 16.
  for (unsigned entry = 0; entry < PcdPpiRecord::kEntries; ++entry) {
    if (entry == PcdPpiRecord::kSet16Entry) {
      members.push_back({"Set16", 2, [f, r, keep = record](const uint32_t* a) {
                           // Only the low 16 bits of the second word count: 0x12345678 is recorded
                           // and stored as 0x5678.
                           const uint32_t token = a[0], value = a[1] & 0xFFFF, status = r->config.set16_status;
                           // A later success overwrites the token's value; a failing status leaves
                           // the earlier one in place, though the call is still recorded.
                           if (status == EFI_SUCCESS) r->values[token] = value;
                           r->calls.push_back({"Set16", token, value, status, f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
                           f->LogEvent("PcdPpi.Set16", "token " + std::to_string(token) + " value " + std::to_string(value),
                                       status);
                           return uint64_t{status};
                         }});
    } else {
      const std::string name = "entry " + std::to_string(entry);
      members.push_back({name, 2, [f, r, name](const uint32_t* a) {
                           r->calls.push_back({name, a[0], a[1], EFI_UNSUPPORTED, f->Hardware().Clock().NowNs(), f->NextOutsideCall()});
                           f->LogEvent("PcdPpi." + name, "not provided", EFI_UNSUPPORTED);
                           return uint64_t{EFI_UNSUPPORTED};
                         }});
    }
  }
  record->interface = foundation.BuildInterface("PcdPpi", members);
  foundation.InstallForeignPpi(kPcdPpiGuid, record->interface, "PcdPpi");
  return record;
}

}  // namespace sim
