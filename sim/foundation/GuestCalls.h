// Calls across the module boundary, in the IA-32 convention: arguments are
// 32-bit stack words (a 64-bit argument takes two), results come back in
// EDX:EAX. The host build and the emulator implement it each their own way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/foundation/GuestMemory.h"

namespace sim {

using HostHandler = std::function<uint64_t(const uint32_t* args)>;

class GuestCalls {
 public:
  virtual ~GuestCalls() = default;
  // A guest-callable address that runs handler with arg_words stack words.
  virtual GuestAddr Export(const std::string& name, unsigned arg_words, HostHandler handler) = 0;
  // Calls module code at function with the given stack words.
  virtual uint64_t Call(GuestAddr function, const std::vector<uint32_t>& args) = 0;
  // Name of an exported function, or empty.
  virtual std::string NameOf(GuestAddr function) const = 0;
};

}  // namespace sim
