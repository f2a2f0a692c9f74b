/*
 * Calls functions that the module has published as PPIs, chosen by short names. RunModulePpiCalls
 * matches each requested name against the service table and passes the row to Call, which locates
 * the PPI, reads the function pointer from its interface and hands it to CallModule. Each row's
 * function is called with PeiServices as its sole argument and its result is taken as a status.
 */
#include "sim/foundation/ModulePpiCalls.h"

namespace sim {

namespace {

struct PpiService {
  const char* call;
  const char* ppi;
  const char* guid;
  unsigned member;
  const char* name;
};

// ResetSystem (PeiServices): member 0 of the reset PPI's interface.
const PpiService kServices[] = {
    {"reset", "EFI_PEI_RESET_PPI", "EF398D58-9DFD-4103-BF94-78C6F4FE712F", 0, "ResetSystem"},
};

void Call(Foundation& f, const PpiService& s, ModuleCall& call) {
  call.name = std::string(s.ppi) + "." + s.name;
  CallArgument services;
  services.name = "PeiServices";
  services.value = f.PeiServices();
  services.pointer = true;
  call.arguments = {services};
  call.result_is_status = true;
  GuestMemory& memory = f.Memory();
  // 24 bytes: the GUID at 0, the descriptor output at 16 and the interface output at 20, all in
  // guest memory because LocatePpi takes guest addresses.
  const GuestAddr scratch = memory.Allocate(sizeof(EFI_GUID) + 8, 8, "after-boot-locate");
  memory.WriteValue(scratch, *ParseGuid(s.guid));
  if (f.LocatePpi(scratch, 0, scratch + 16, scratch + 20) != EFI_SUCCESS) {
    call.not_called = std::string(s.ppi) + " is not installed";
    return;
  }
  // The inner read gets the interface address, the outer one the 32-bit pointer at index s.member.
  // Read32 yields 0 for an unmapped address, so that case is also recorded as null.
  const GuestAddr member = memory.Read32(memory.Read32(scratch + 20) + 4 * s.member);
  if (member == 0) {
    call.not_called = std::string(s.name) + " is null";
    return;
  }
  CallModule(f, member, call);
}

}  // namespace

const std::vector<std::string>& ModulePpiCallNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& s : kServices) n.push_back(s.call);
    return n;
  }();
  return names;
}

void RunModulePpiCalls(Foundation& f, const std::vector<std::string>& calls, std::vector<ModuleCall>& record) {
  size_t next = 0;
  try {
    for (; next < calls.size(); ++next) {
      // Added before the call, so what CallModule stored is kept when it throws.
      record.emplace_back();
      for (const auto& s : kServices) {
        if (calls[next] == s.call) Call(f, s, record.back());
      }
    }
  } catch (const MachineStop&) {
    // The call that stopped already has its record, so this starts one past it: if the first of
    // three stops, two are added here.
    for (++next; next < calls.size(); ++next) {
      ModuleCall rest;
      rest.name = calls[next];
      rest.not_called = "the machine stopped before it";
      record.push_back(rest);
    }
    throw;
  }
}

}  // namespace sim
