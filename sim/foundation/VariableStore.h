// The UEFI variables the read-only variable PPI serves.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/PiBase.h"
#include "sim/foundation/Guid.h"

namespace sim {

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;
constexpr uint32_t kDefaultVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct Variable {
  uint32_t attributes = kDefaultVariableAttributes;
  std::vector<uint8_t> data;
  // Reads of this variable fail with this status instead (0: they succeed).
  uint32_t fail_status = 0;
  // A successful read reports this many bytes more than it wrote: a service
  // that claims more than the buffer it was given.
  uint32_t size_overstated_by = 0;
};

class VariableStore {
 public:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID text
  void Set(const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> data,
           uint32_t attributes = kDefaultVariableAttributes) {
    Variable& v = vars_[{name, FormatGuid(guid)}];
    v.data = std::move(data);
    v.attributes = attributes;
  }
  Variable* Find(const std::u16string& name, const EFI_GUID& guid) {
    auto it = vars_.find({name, FormatGuid(guid)});
    return it == vars_.end() ? nullptr : &it->second;
  }
  void Remove(const std::u16string& name, const EFI_GUID& guid) { vars_.erase({name, FormatGuid(guid)}); }
  const std::map<Key, Variable>& All() const { return vars_; }

 private:
  std::map<Key, Variable> vars_;
};

std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);

}  // namespace sim
