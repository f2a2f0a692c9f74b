// The GDB remote target's protocol side: serves one debugger's packets over a
// byte channel against a small target interface, so that it knows nothing of
// the CPU emulation behind it. An IA-32 target: 16 registers of 32 bits in
// GDB's order (eax ecx edx ebx esp ebp esi edi eip eflags cs ss ds es fs gs).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/debug/RspPacket.h"

namespace sim::debug {

constexpr unsigned kRegisterCount = 16;
constexpr unsigned kEipRegister = 8;

// Where the bytes come from and go to.
class RspChannel {
 public:
  virtual ~RspChannel() = default;
  // false: the debugger has gone.
  virtual bool Read(uint8_t& byte) = 0;
  virtual bool Write(const std::string& bytes) = 0;
  // A byte is waiting (for the interrupt a running target polls for).
  virtual bool Pending() = 0;
};

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
  virtual std::vector<uint32_t> ReadRegisters() = 0;
  virtual void WriteRegisters(const std::vector<uint32_t>& values) = 0;
  // Empty: not mapped.
  virtual std::optional<std::vector<uint8_t>> ReadMemory(uint32_t address, uint32_t length) = 0;
  // The reason it refuses, or empty when written.
  virtual std::string WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) = 0;
  // The reason a breakpoint cannot go there, or empty.
  virtual std::string CheckBreakpoint(uint32_t address) = 0;
  // A `monitor` command's output.
  virtual std::string Monitor(const std::string& command) = 0;
};

// Why the target stopped, as the debugger is told.
struct StopReason {
  enum Kind { Signal, Exited } kind = Signal;
  int signal = 5;  // SIGTRAP: start, breakpoint, step; SIGSEGV/SIGILL for faults
  int exit_code = 0;
  bool breakpoint = false;  // stopped at one of the debugger's breakpoints
};

enum class Resume { Continue, Step, Kill, Detach, Disconnected };

class GdbServer {
 public:
  GdbServer(RspChannel& channel, DebugTarget& target) : channel_(channel), target_(target) {}

  // Tells a waiting debugger why the target stopped (after c or s), then
  // serves packets until the debugger resumes, kills, detaches or goes.
  Resume Stopped(const StopReason& why);
  // Text for the debugger's console while it waits for the target.
  void Console(const std::string& text);
  // The boot has ended: a debugger still attached hears the exit.
  void Exited(int code);
  // While running: the debugger asked to interrupt (^C), or went.
  bool InterruptRequested();

  const std::set<uint32_t>& Breakpoints() const { return breakpoints_; }
  bool Connected() const { return connected_; }
  // Text for the runner's console (refused breakpoints, writes, ...).
  std::vector<std::string> TakeNotes();

 private:
  std::optional<std::string> NextPacket();
  void Send(const std::string& payload);
  std::string StopReply() const;
  // The reply to one packet; empty optional for packets that resume.
  std::optional<std::string> Handle(const std::string& packet, Resume& resume);
  std::string Memory(const std::string& args);
  std::string WriteMemory(const std::string& args);
  std::string Breakpoint(const std::string& packet);
  std::string Query(const std::string& packet);
  std::string RemoteCommand(const std::string& hex);

  RspChannel& channel_;
  DebugTarget& target_;
  RspDecoder decoder_;
  std::set<uint32_t> breakpoints_;
  std::vector<std::string> notes_;
  StopReason last_;
  bool connected_ = true;
  bool acks_ = true;
  bool acks_ending_ = false;  // QStartNoAckMode: acknowledged, then no more
  bool reply_owed_ = false;  // the debugger resumed and waits for a stop reply
  bool interrupt_ = false;
};

}  // namespace sim::debug
