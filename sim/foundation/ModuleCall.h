// One call into the module from outside it, made after the module has
// published what is called, and what a report shows of it: the arguments,
// what came back, and what the call cost the machine. Both backends make the
// call through GuestCalls, so a recorded call reads the same on either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/foundation/Foundation.h"

namespace sim {

struct CallArgument {
  std::string name;
  uint64_t value = 0;   // a value, or the address of the caller's buffer
  unsigned words = 1;   // stack words: 2 for a 64-bit value
  // The caller's buffer at the address in value, when it is one: its bytes
  // before and after the call.
  uint32_t buffer_bytes = 0;
  bool pointer = false;  // value is an address (of a buffer, or one the foundation owns)
  bool output = false;   // the buffer is the caller's own output word, not data it gave
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

struct ModuleCall {
  std::string name;
  std::vector<CallArgument> arguments;
  unsigned result_bytes = 4;       // the width of the result in EDX:EAX; 0 for none
  bool result_is_address = false;  // the result is one of the caller's buffers
  bool result_is_status = false;   // the result is an EFI status
  // Why the call was not made; empty when it was.
  std::string not_called;
  bool returned = false;
  uint64_t result = 0;
  // Why it did not return: the machine's stop (a reset, a dead loop, a fault).
  std::string ended;
  uint64_t accesses = 0;  // hardware accesses the call made
  uint64_t start_ns = 0;
  uint64_t end_ns = 0;
  std::vector<Access> first_accesses;  // the first kShownCallAccesses of them
};

constexpr size_t kShownCallAccesses = 16;

// Calls function with the arguments' values and records the outcome into
// call. A stop of the machine inside the call is recorded, then rethrown:
// nothing runs after a reset.
void CallModule(Foundation& foundation, GuestAddr function, ModuleCall& call);

}  // namespace sim
