// The 44 services of the memory-init call table as a caller sees them: the
// slot, each parameter's width or what a pointer parameter must point at,
// and the result's width. A scripted call names a service and gives its
// arguments; what it leaves out gets what the training code would pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::training {

struct ServiceParameter {
  const char* name;
  bool pointer = false;
  unsigned bits = 32;  // a value's width: 8, 16, 32 or 64
  // Pointer: bytes the service may touch behind it; a buffer given smaller
  // is refused. With length_of, that many units of the named value parameter.
  uint32_t bytes = 0;
  bool nullable = false;  // the service takes a null pointer here
  int length_of = -1;     // index of the value parameter that counts the units touched
  uint32_t unit = 1;      // bytes per unit
  bool text = false;      // a NUL-terminated text
  int size_of = -1;       // a value parameter: by default the byte size of this pointer parameter
  // Pointer: what the training code's own buffer holds when none is given.
  std::vector<uint8_t> (*initial)() = nullptr;
};

struct CallTableService {
  const char* name;
  unsigned slot;
  std::vector<ServiceParameter> parameters;
  unsigned result_bytes;           // 0: no result
  bool result_is_address = false;  // the result is one of the pointer arguments
  bool result_is_status = false;   // the result is an EFI status
};

const std::vector<CallTableService>& CallTableServices();
const CallTableService* FindCallTableService(const std::string& name);

// One argument of a scripted call, as given or as the defaults fill it.
struct ScriptedArgument {
  enum class Form { Value, Buffer, Null, Reference };
  Form form = Form::Value;
  uint64_t value = 0;          // Value
  std::vector<uint8_t> bytes;  // Buffer: its contents before the call (its size is theirs)
  unsigned argument = 0;       // Reference: the index of another buffer argument of the call
  uint32_t offset = 0;         // Reference: bytes into it
  bool given = true;           // false: filled in by default
};

struct ScriptedCall {
  std::string service;
  std::vector<ScriptedArgument> arguments;  // one per parameter once resolved
  uint32_t line = 0;
};

// Checks the arguments given against the service and fills in those left
// out. Empty on success; else what is wrong, naming the argument (1-based).
std::string ResolveScriptedCall(const CallTableService& service, std::vector<ScriptedArgument>& arguments);

}  // namespace sim::training
