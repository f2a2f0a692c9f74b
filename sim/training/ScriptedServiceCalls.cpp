#include "sim/training/ScriptedServiceCalls.h"

#include "sim/training/MemoryTrainingDriver.h"

namespace sim::training {

namespace {

ModuleCall Prepare(Foundation& f, const ScriptedCall& c, std::vector<GuestAddr>& buffers) {
  const CallTableService& service = *FindCallTableService(c.service);
  ModuleCall call;
  call.name = service.name;
  call.result_bytes = service.result_bytes;
  call.result_is_address = service.result_is_address;
  call.result_is_status = service.result_is_status;
  buffers.assign(c.arguments.size(), 0);
  // Buffers first: a reference may point into a later argument's.
  for (size_t i = 0; i < c.arguments.size(); ++i) {
    const ScriptedArgument& a = c.arguments[i];
    if (a.form != ScriptedArgument::Form::Buffer) continue;
    const auto size = static_cast<uint32_t>(a.bytes.size());
    buffers[i] = f.Memory().Allocate(size, 8, std::string("script ") + service.name);
    f.Memory().Write(buffers[i], a.bytes.data(), size);
  }
  for (size_t i = 0; i < c.arguments.size(); ++i) {
    const ScriptedArgument& a = c.arguments[i];
    const ServiceParameter& p = service.parameters[i];
    CallArgument shown;
    shown.name = p.name;
    shown.words = !p.pointer && p.bits == 64 ? 2 : 1;
    shown.pointer = p.pointer;
    switch (a.form) {
      case ScriptedArgument::Form::Value: shown.value = a.value; break;
      case ScriptedArgument::Form::Null: shown.value = 0; break;
      case ScriptedArgument::Form::Buffer:
        shown.value = buffers[i];
        shown.buffer_bytes = static_cast<uint32_t>(a.bytes.size());
        shown.output = !a.given;
        break;
      case ScriptedArgument::Form::Reference:
        shown.value = buffers[a.argument] + a.offset;
        shown.buffer_bytes = static_cast<uint32_t>(c.arguments[a.argument].bytes.size() - a.offset);
        break;
    }
    call.arguments.push_back(shown);
  }
  return call;
}

}  // namespace

void RunScriptedCalls(Foundation& f, const std::vector<ScriptedCall>& script, ScriptedCallsRecord& record) {
  const PolicyTables tables = FindPolicyTables(f);
  record.call_table = tables.call_table;
  if (tables.call_table == 0) record.failure = tables.failure;
  size_t next = 0;
  try {
    for (; next < script.size(); ++next) {
      std::vector<GuestAddr> buffers;
      record.calls.push_back(Prepare(f, script[next], buffers));
      ModuleCall& call = record.calls.back();
      const unsigned slot = FindCallTableService(script[next].service)->slot;
      const GuestAddr address = tables.call_table == 0 ? 0 : ServiceAddress(f, tables.call_table, slot);
      if (tables.call_table == 0) {
        call.not_called = "no call table: " + tables.failure;
      } else if (address == 0) {
        call.not_called = "slot " + std::to_string(slot) + " is empty";
      } else {
        CallModule(f, address, call);
      }
    }
  } catch (const MachineStop&) {
    for (++next; next < script.size(); ++next) {
      ModuleCall rest;
      rest.name = script[next].service;
      rest.not_called = "the machine stopped before it";
      record.calls.push_back(rest);
    }
    throw;
  }
}

}  // namespace sim::training
