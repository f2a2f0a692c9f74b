// `boardinit boot --image --gdb PORT`: the emulated boot as a GDB remote
// target on the loopback interface, with the machine's devices, trace,
// clock and HOB list behind `monitor` commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/debug/GdbServer.h"
#include "sim/debug/TcpChannel.h"
#include "sim/emu/EmuPlatform.h"

namespace boardinit {

// Registers, memory, breakpoint checks and monitor commands for the
// protocol layer, over one platform.
class EmuDebugTarget : public sim::debug::DebugTarget {
 public:
  explicit EmuDebugTarget(sim::emu::EmuPlatform& platform) : p_(platform) {}
  std::vector<uint32_t> ReadRegisters() override;
  void WriteRegisters(const std::vector<uint32_t>& values) override;
  std::optional<std::vector<uint8_t>> ReadMemory(uint32_t address, uint32_t length) override;
  std::string WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) override;
  std::string CheckBreakpoint(uint32_t address) override;
  std::string Monitor(const std::string& command) override;
  // While the debugger looks at a fault: the faulting instruction's
  // address, where the processor's own program counter may lag.
  std::optional<uint32_t> fault_pc;

 private:
  // A device register as the processor would read it, left out of the
  // trace and the virtual time so the boot goes on as it would have.
  std::string ReadDevice(sim::Space space, uint64_t address, unsigned width, const std::string& what);
  sim::emu::EmuPlatform& p_;
};

// One debugging session over a boot: listens, waits for the debugger, then
// holds the emulated processor wherever the debugger stops it.
class GdbSession {
 public:
  // The reason when the port cannot be had.
  std::string Listen(uint16_t port);
  // false when no debugger could be accepted.
  bool WaitForDebugger();
  // Hooks the session into the platform before its boot starts: the
  // debugger gets the processor before the image's first instruction.
  void Attach(sim::emu::EmuPlatform& platform);
  // After the boot: a fault the debugger has not seen stops it there, then
  // the exit is told.
  void Finish(bool faulted, const std::string& fault_text);

 private:
  void OnStop(uint32_t pc);
  void OnFault(const sim::emu::EmuFault& fault);
  bool Poll();
  // Serves the debugger until it resumes, kills, detaches or goes.
  sim::debug::Resume Serve(const sim::debug::StopReason& why);
  void End(const std::string& why);
  void Note(const std::string& text);

  sim::debug::TcpChannel channel_;
  sim::emu::Emulator* emulator_ = nullptr;
  std::unique_ptr<EmuDebugTarget> target_;
  std::unique_ptr<sim::debug::GdbServer> server_;
  bool stepping_ = true;  // the first instruction stops
  bool interrupted_ = false;
  bool fault_seen_ = false;
  bool done_ = false;  // killed, detached or gone: the boot runs on alone
};

}  // namespace boardinit
