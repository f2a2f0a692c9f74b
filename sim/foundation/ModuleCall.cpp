/*
 * Runs one call into module code and measures it from the host side. CallModule turns the
 * arguments into stack words, copies the caller's buffers, makes the call while an observer
 * collects hardware accesses, then copies the buffers again and takes the differences in access
 * count and time. If the machine stops inside the call, the reason is recorded and the closing
 * measurements are still taken before the exception goes on to the caller.
 */
#include "sim/foundation/ModuleCall.h"

namespace sim {

namespace {

std::string StopText(const MachineStop& stop) {
  switch (stop.reason) {
    case StopReason::Reset: return stop.what();
    case StopReason::DeadLoop: return std::string("dead loop: ") + stop.what();
    case StopReason::Fault: return std::string("stopped: ") + stop.what();
  }
  return stop.what();
}

// Keeps the first accesses of one call, however the call ends.
class Watching {
 public:
  Watching(Machine& machine, ModuleCall& call) : machine_(machine) {
    // The observer holds a reference to call, so it must be removed before the record goes away;
    // the destructor does that on return and on a throw alike.
    machine_.SetAccessObserver([&call](const Access& a) {
      if (call.first_accesses.size() < kShownCallAccesses) call.first_accesses.push_back(a);
    });
  }
  ~Watching() { machine_.SetAccessObserver(nullptr); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  Machine& machine_;
};

// Shifting a 64-bit value by 64 is undefined, hence the separate case for 8 bytes. 4 gives
// 0xFFFFFFFF; 0 gives 0, which clears the result of a call that has none.
uint64_t Mask(unsigned bytes) { return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1; }

}  // namespace

void CallModule(Foundation& f, GuestAddr function, ModuleCall& call) {
  Machine& machine = f.Hardware();
  std::vector<uint32_t> words;
  for (CallArgument& a : call.arguments) {
    words.push_back(static_cast<uint32_t>(a.value));
    // The low word goes first: 0x100000002 becomes the words 2, 1.
    if (a.words == 2) words.push_back(static_cast<uint32_t>(a.value >> 32));
    if (a.buffer_bytes != 0) a.before = f.Memory().ReadBytes(static_cast<GuestAddr>(a.value), a.buffer_bytes);
  }
  const uint64_t accesses = machine.Trace().Total();
  call.start_ns = machine.Clock().NowNs();
  const auto finish = [&] {
    call.accesses = machine.Trace().Total() - accesses;
    call.end_ns = machine.Clock().NowNs();
    for (CallArgument& a : call.arguments) {
      if (a.buffer_bytes != 0) a.after = f.Memory().ReadBytes(static_cast<GuestAddr>(a.value), a.buffer_bytes);
    }
  };
  try {
    const Watching watching(machine, call);
    call.result = f.Calls().Call(function, words) & Mask(call.result_bytes);
    call.returned = true;
  } catch (const MachineStop& stop) {
    call.ended = StopText(stop);
    finish();
    throw;
  }
  finish();
}

}  // namespace sim
