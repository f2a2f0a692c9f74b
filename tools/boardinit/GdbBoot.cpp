/*
 * Connects a GDB server to a boot running in the emulator. EmuDebugTarget answers the server's
 * requests for registers, memory, breakpoints and monitor commands from the platform, while
 * GdbSession decides when the boot halts and how it goes on. The session is used in a fixed order:
 * Listen, WaitForDebugger, Attach, then the boot, during which the emulator calls OnStop, Poll and
 * OnFault, and last Finish. Once done_ is set, those callbacks and Finish do nothing, so the boot
 * runs on without a debugger.
 */
#include "tools/boardinit/GdbBoot.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "tools/boardinit/BootReport.h"

namespace boardinit {
namespace {

// The digit count is a minimum: 0x80 with three digits gives 0x080, and a wider value is printed
// in full.
std::string Hex(uint64_t value, int digits = 8) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Base 0 lets the prefix choose the base, so 0x10 is 16, 10 is ten and 010 is 8. The whole text
// must be used up: 12z is refused, not read as 12.
std::optional<uint64_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    const uint64_t value = std::stoull(text, &used, 0);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The widths and defaults given here repeat the checks in EmuDebugTarget::Monitor, so the two have
// to change together.
constexpr const char* kMonitorHelp =
    "monitor commands:\n"
    "  time                      virtual time of the boot\n"
    "  trace [N]                 the last N hardware accesses (default 10)\n"
    "  pci BUS:DEV:FN OFFSET [W] a PCI configuration register (W: 1, 2 or 4 bytes)\n"
    "  io PORT [W]               an I/O port\n"
    "  mmio ADDRESS [W]          a memory-mapped register (W: 1, 2, 4 or 8 bytes)\n"
    "  hobs                      the HOB list\n"
    "device reads are left out of the trace and the virtual time\n";

}  // namespace

// The order is the one GDB uses for i386, with the program counter ninth, and WriteRegisters takes
// its values in the same order. While a fault is being shown, fault_pc stands in for the
// emulator's own eip.
std::vector<uint32_t> EmuDebugTarget::ReadRegisters() {
  const auto r = p_.emulator.ReadRegisters();
  return {r.eax, r.ecx, r.edx, r.ebx, r.esp, r.ebp, r.esi, r.edi, fault_pc.value_or(r.eip), r.eflags,
          r.cs, r.ss, r.ds, r.es, r.fs, r.gs};
}

// A vector shorter than kRegisterCount is ignored as a whole, so registers are not written in
// part.
void EmuDebugTarget::WriteRegisters(const std::vector<uint32_t>& v) {
  // A fault ends the boot whatever the registers say.
  if (v.size() < sim::debug::kRegisterCount || fault_pc) return;
  p_.emulator.WriteRegisters({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                              v[14], v[15]});
}

std::optional<std::vector<uint8_t>> EmuDebugTarget::ReadMemory(uint32_t address, uint32_t length) {
  std::vector<uint8_t> bytes = p_.emulator.ReadMemory(address, length);
  // The emulator signals an unreadable range with an empty result; a request for zero bytes is
  // also empty but counts as a success.
  if (bytes.empty() && length != 0) return std::nullopt;
  return bytes;
}

std::string EmuDebugTarget::WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
  const auto& e = p_.emulator;
  // Refuses a write that touches the image even in part. The sums are 64-bit because a range may
  // reach the top of the address space: 8 bytes at 0xFFFFFFFC end at 0x100000004, which would wrap
  // to 4 in 32 bits.
  if (uint64_t(address) + bytes.size() > e.ImageBase() && address < uint64_t(e.ImageBase()) + e.ImageSize()) {
    return "cannot write " + Hex(address) + ": the image executes in place from flash and is read-only";
  }
  if (!p_.emulator.WriteMemory(address, bytes)) return "cannot write " + Hex(address) + ": not writable memory";
  return "";
}

// An empty string accepts the breakpoint. The usual cause of an address outside the image is
// symbols loaded without its offset, so the refusal spells out the command that loads them
// correctly.
std::string EmuDebugTarget::CheckBreakpoint(uint32_t address) {
  const auto& e = p_.emulator;
  if (address >= e.ImageBase() && address < uint64_t(e.ImageBase()) + e.ImageSize()) return "";
  return "breakpoint at " + Hex(address) + " is outside the image (" + Hex(e.ImageBase()) + "-" +
         Hex(e.ImageBase() + e.ImageSize() - 1) + "); load the symbols at the image's address: add-symbol-file " +
         "BoardInitPeim.debug.efi -o " + Hex(e.ImageBase());
}

// Reads through the machine's normal access path, which may log the access and advance the clock,
// then puts back the trace, the clock and the observer from copies. Those three are all that is
// restored: whatever the read changes inside the device stays changed.
std::string EmuDebugTarget::ReadDevice(sim::Space space, uint64_t address, unsigned width, const std::string& what) {
  sim::Machine& m = p_.machine;
  const sim::AccessTrace trace = m.Trace();
  const sim::VirtualClock clock = m.Clock();
  // Whoever watches the boot's accesses (the memory-training driver) does not see this one.
  const auto observer = m.AccessObserver();
  m.SetAccessObserver(nullptr);
  std::string failed;
  uint64_t value = 0;
  try {
    // A stop raised by this read is caught and reported as text, because it was caused by the
    // debugger's question and must not end the boot.
    value = space == sim::Space::Io ? m.IoRead(static_cast<uint16_t>(address), width) : m.MmioRead(address, width);
  } catch (const sim::MachineStop& stop) {
    failed = stop.what();
  }
  // Has to be worked out before the trace is restored, since it compares the live count with the
  // saved one.
  const bool unmodelled = m.Trace().Unmodelled() != trace.Unmodelled();
  m.Trace() = trace;
  m.Clock() = clock;
  m.SetAccessObserver(observer);
  if (!failed.empty()) return what + ": the read stopped the machine (" + failed + "); the boot goes on\n";
  return what + " = " + Hex(value, static_cast<int>(2 * width)) + (unmodelled ? "  (no device decodes it)" : "") + "\n";
}

// Bad arguments are answered with a usage text, so the debugger's user gets a reply whatever was
// typed.
std::string EmuDebugTarget::Monitor(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty() || words[0] == "help") return kMonitorHelp;
  const std::string& verb = words[0];
  // A missing word gives the fallback, while a word that is no valid width gives nullopt, which
  // the callers turn into their usage text. Width 8 is accepted for mmio alone.
  auto width_at = [&](size_t i, unsigned fallback) -> std::optional<unsigned> {
    if (words.size() <= i) return fallback;
    const auto w = Number(words[i]);
    if (!w || (*w != 1 && *w != 2 && *w != 4 && !(*w == 8 && verb == "mmio"))) return std::nullopt;
    return static_cast<unsigned>(*w);
  };
  if (verb == "time") {
    const uint64_t ns = p_.machine.Clock().NowNs();
    char text[64];
    std::snprintf(text, sizeof text, "virtual time %llu ns (%.6f s)\n", static_cast<unsigned long long>(ns), ns / 1e9);
    return text;
  }
  if (verb == "trace") {
    const auto n = words.size() > 1 ? Number(words[1]) : std::optional<uint64_t>(10);
    if (!n) return "usage: monitor trace [N]\n";
    const auto& entries = p_.machine.Trace().Entries();
    // Limits N to what was kept: with 25 entries and N = 10 the loop runs from 15 to 24. If the
    // trace dropped accesses, these are the last ones kept, not the last of the boot.
    const size_t count = std::min<size_t>(entries.size(), *n);
    std::string out = std::to_string(p_.machine.Trace().Total()) + " accesses";
    if (p_.machine.Trace().Dropped() != 0) out += " (the trace kept the first " + std::to_string(entries.size()) + ")";
    out += "\n";
    for (size_t i = entries.size() - count; i < entries.size(); ++i) {
      out += "  #" + std::to_string(i) + "  " + sim::FormatAccess(entries[i]) + "\n";
    }
    return out;
  }
  if (verb == "pci") {
    unsigned bus, device, function;
    char tail;
    const auto offset = words.size() > 2 ? Number(words[2]) : std::nullopt;
    const auto width = width_at(3, 4);
    // The extra %c catches trailing text: 0:31:0x converts four fields instead of three and is
    // refused. The width is checked before the remainder is taken, so it cannot be zero there.
    if (words.size() < 3 || std::sscanf(words[1].c_str(), "%u:%u:%u%c", &bus, &device, &function, &tail) != 3 ||
        bus > 255 || device > 31 || function > 7 || !offset || *offset > 0xFFF || !width || *offset % *width != 0) {
      return "usage: monitor pci BUS:DEV:FN OFFSET [1|2|4], e.g. monitor pci 0:31:0 0x80\n";
    }
    // Each function has 4 KiB of configuration space in the window, so 0:31:0 with offset 0x80
    // lies 0xF8000 + 0x80 = 0xF8080 above its base.
    const uint64_t address = sim::Machine::kPciWindowBase + (uint64_t(bus) << 20 | uint64_t(device) << 15 |
                                                             uint64_t(function) << 12 | *offset);
    return ReadDevice(sim::Space::Mmio, address, *width, "pci " + words[1] + " " + Hex(*offset, 3));
  }
  if (verb == "io") {
    const auto port = words.size() > 1 ? Number(words[1]) : std::nullopt;
    const auto width = width_at(2, 1);
    // The port limit matters because ReadDevice narrows the address to 16 bits.
    if (!port || *port > 0xFFFF || !width) return "usage: monitor io PORT [1|2|4], e.g. monitor io 0x406\n";
    return ReadDevice(sim::Space::Io, *port, *width, "io " + Hex(*port, 4));
  }
  if (verb == "mmio") {
    const auto address = words.size() > 1 ? Number(words[1]) : std::nullopt;
    const auto width = width_at(2, 4);
    if (!address || *address > 0xFFFFFFFFull || !width || *address % *width != 0) {
      return "usage: monitor mmio ADDRESS [1|2|4|8], aligned\n";
    }
    if (*address < sim::emu::kMmioBase) return "mmio " + Hex(*address) + " is memory, not a device: use x/x\n";
    return ReadDevice(sim::Space::Mmio, *address, *width, "mmio " + Hex(*address));
  }
  if (verb == "hobs") {
    std::string out;
    for (const auto& hob : p_.foundation.Hobs()) {
      out += "  " + Hex(hob.address) + "  " + HobTypeName(hob.type) + " (" + std::to_string(hob.type) + ")  " +
             std::to_string(hob.length) + " bytes\n";
    }
    return out.empty() ? "no HOB list yet\n" : out;
  }
  return "unknown monitor command \"" + verb + "\"\n" + kMonitorHelp;
}

std::string GdbSession::Listen(uint16_t port) { return channel_.Listen(port); }

bool GdbSession::WaitForDebugger() { return channel_.Accept(); }

void GdbSession::Note(const std::string& text) { std::cerr << "boardinit: gdb: " << text << "\n" << std::flush; }

// Builds the chain from platform to target to server before handing the emulator its callbacks,
// which use all of it. The session keeps pointers into the platform and the callbacks capture
// this, so both objects have to stay in place during the boot.
void GdbSession::Attach(sim::emu::EmuPlatform& platform) {
  emulator_ = &platform.emulator;
  target_ = std::make_unique<EmuDebugTarget>(platform);
  server_ = std::make_unique<sim::debug::GdbServer>(channel_, *target_);
  emulator_->AttachDebugger({[this](uint32_t pc) { OnStop(pc); },
                             [this](const sim::emu::EmuFault& fault) { OnFault(fault); }, [this] { return Poll(); }});
  emulator_->SetStepping(true);
}

sim::debug::Resume GdbSession::Serve(const sim::debug::StopReason& why) {
  const sim::debug::Resume resume = server_->Stopped(why);
  for (const auto& note : server_->TakeNotes()) Note(note);
  return resume;
}

// The debugger is done with the boot: nothing stops it any more.
void GdbSession::End(const std::string& why) {
  if (!why.empty()) Note(why);
  done_ = true;
  // Without breakpoints and stepping the emulator has no cause left to call OnStop on the
  // debugger's behalf.
  emulator_->SetBreakpoints({});
  emulator_->SetStepping(false);
  channel_.Close();
}

void GdbSession::OnStop(uint32_t pc) {
  if (done_) return;
  sim::debug::StopReason why;
  why.signal = interrupted_ ? SIGINT : SIGTRAP;
  // Set only when the breakpoint itself caused the stop; a step or an interrupt that happens to
  // land on a breakpoint address is reported as a plain step or interrupt.
  why.breakpoint = !stepping_ && !interrupted_ && server_->Breakpoints().count(pc) != 0;
  interrupted_ = false;
  const sim::debug::Resume resume = Serve(why);
  switch (resume) {
    case sim::debug::Resume::Continue:
    case sim::debug::Resume::Step:
      // The debugger takes its breakpoints out while it looks and puts them back to go on.
      stepping_ = resume == sim::debug::Resume::Step;
      emulator_->SetBreakpoints({server_->Breakpoints().begin(), server_->Breakpoints().end()});
      emulator_->SetStepping(stepping_);
      return;
    case sim::debug::Resume::Kill:
      End("");
      // Thrown out of the emulator's callback, since returning from here would let the boot go on.
      throw sim::MachineStop(sim::StopReason::Fault, "the debugger ended the boot");
    case sim::debug::Resume::Detach:
      End("the debugger detached; the boot runs to its end");
      return;
    case sim::debug::Resume::Disconnected:
      End("the debugger disconnected; the boot runs to its end");
      return;
  }
}

// Returning true asks for a stop; interrupted_ remembers the reason until OnStop reports it as
// SIGINT and clears it.
bool GdbSession::Poll() {
  if (done_ || !server_->InterruptRequested()) return false;
  interrupted_ = true;
  return true;
}

// The processor is as the fault left it: the debugger may look before the boot ends.
void GdbSession::OnFault(const sim::emu::EmuFault& fault) {
  if (done_) return;
  fault_seen_ = true;
  const std::string text = fault.Format();
  Note(text);
  server_->Console(text + "\n");
  sim::debug::StopReason why;
  why.signal = fault.kind == "invalid instruction" ? SIGILL : SIGSEGV;
  // Set only while the debugger looks, so that it sees the faulting address and its register
  // writes are ignored.
  target_->fault_pc = fault.pc;
  const sim::debug::Resume resume = Serve(why);
  target_->fault_pc.reset();
  // The channel stays open here, so that Finish can still send the exit status.
  if (resume == sim::debug::Resume::Continue || resume == sim::debug::Resume::Step) return;
  // Killed, detached or gone: the boot ends at the fault all the same.
  End(resume == sim::debug::Resume::Disconnected ? "the debugger disconnected" : "");
}

// Does nothing if Attach never ran or the session has already ended. A fault that OnFault did not
// show is shown now, before the exit status of 1 goes out.
void GdbSession::Finish(bool faulted, const std::string& fault_text) {
  if (!server_ || done_) return;
  if (faulted && !fault_seen_) {
    Note(fault_text);
    server_->Console(fault_text + "\n");
    sim::debug::StopReason why;
    why.signal = SIGSEGV;
    if (Serve(why) == sim::debug::Resume::Disconnected) {
      done_ = true;
      return;
    }
  }
  server_->Exited(faulted ? 1 : 0);
  done_ = true;
  channel_.Close();
}

}  // namespace boardinit
