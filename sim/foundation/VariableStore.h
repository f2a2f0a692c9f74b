// The UEFI variables the read-only variable PPI serves.
#pragma once

#include <map>
#include <string>
#include <string_view>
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
  struct KeyView {
    std::u16string_view name;
    std::string_view guid;
  };
  // The order of Key itself, for keys and views alike.
  struct KeyLess {
    using is_transparent = void;
    static KeyView View(const Key& k) { return {k.first, k.second}; }
    static KeyView View(const KeyView& v) { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const KeyView x = View(a), y = View(b);
      return x.name < y.name || (x.name == y.name && x.guid < y.guid);
    }
  };

  void Set(const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> data,
           uint32_t attributes = kDefaultVariableAttributes) {
    Variable& v = vars_[{name, FormatGuid(guid)}];
    v.data = std::move(data);
    v.attributes = attributes;
  }
  // Every GetVariable call looks up: without building a key.
  Variable* Find(const std::u16string& name, const EFI_GUID& guid) {
    char text[kGuidTextLength];
    FormatGuid(guid, text);
    auto it = vars_.find(KeyView{name, std::string_view(text, kGuidTextLength)});
    return it == vars_.end() ? nullptr : &it->second;
  }
  void Remove(const std::u16string& name, const EFI_GUID& guid) { vars_.erase({name, FormatGuid(guid)}); }
  const std::map<Key, Variable, KeyLess>& All() const { return vars_; }

 private:
  std::map<Key, Variable, KeyLess> vars_;
};

std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);

}  // namespace sim
