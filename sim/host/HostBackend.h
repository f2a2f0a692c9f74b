// Backend of the host build: the module's sources run natively in this
// 32-bit process, so guest addresses are host pointers, exported services
// are native cdecl thunks, and the hardware primitives call the machine.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/foundation/GuestCalls.h"
#include "sim/foundation/GuestMemory.h"
#include "sim/machine/Machine.h"

namespace sim::host {

class HostGuestMemory : public GuestMemory {
 public:
  uint8_t* Translate(GuestAddr address, uint32_t size) override;
  GuestAddr Allocate(uint32_t size, uint32_t alignment, const std::string& purpose) override;
  // Regions allocated so far: base, size, purpose.
  struct Region {
    GuestAddr base;
    uint32_t size;
    std::string purpose;
  };
  const std::vector<Region>& Regions() const { return regions_; }
  // Frees every region allocated after the first count ones.
  void Release(size_t count);

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<Region> regions_;
};

class HostGuestCalls : public GuestCalls {
 public:
  HostGuestCalls();
  ~HostGuestCalls() override;
  GuestAddr Export(const std::string& name, unsigned arg_words, HostHandler handler) override;
  uint64_t Call(GuestAddr function, const std::vector<uint32_t>& args) override;
  std::string NameOf(GuestAddr function) const override;
  // Names module functions for reports.
  void NameFunction(GuestAddr function, const std::string& name) { names_[function] = name; }
  size_t Exports() const { return slots_.size(); }
  // Withdraws every export made after the first count ones.
  void Release(size_t count);

 private:
  struct Exported {
    unsigned slot;
    GuestAddr address;
  };
  std::vector<Exported> slots_;
  std::map<GuestAddr, std::string> names_;
};

// The machine the module's hardware primitives reach while a boot runs.
void Bind(Machine* machine, GuestMemory* memory);
Machine* BoundMachine();

// Module entry points, as guest addresses.
GuestAddr ModuleEntry();

}  // namespace sim::host
