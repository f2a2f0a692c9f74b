/*
 * Lets firmware code run as native 32-bit code against a simulated machine. Calls from the module
 * into the simulation enter through a native thunk, which passes its stack words to the handler
 * registered in a process-wide slot table; calls the other way go through a cast function pointer.
 * Hardware primitives reach whichever machine was bound last, so Bind must come before any module
 * code runs. Memory blocks and exports are kept in creation order, which lets Release cut either
 * list back to an earlier count.
 */
#include "sim/host/HostBackend.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "frame/FrameDescriptors.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace sim::host {

namespace {

// Borrowed, not owned; null while no machine is bound.
Machine* g_machine = nullptr;
GuestMemory* g_memory = nullptr;

// Turns a hardware access outside a bound run into an exception instead of a null dereference.
Machine& M() {
  if (g_machine == nullptr) throw std::logic_error("module hardware access with no machine bound");
  return *g_machine;
}

// A fixed pool of native thunks, each of exact arity, that forward their
// stack words to a registered handler.
constexpr unsigned kSlots = 128;
// Arities 0 to 12 make 13 thunks per slot, and 128 slots times 13 gives the 1,664 thunks.
constexpr unsigned kMaxArgs = 12;

struct SlotEntry {
  HostHandler handler;
  bool used = false;
};
// The table is shared by all HostGuestCalls objects in the process, because the thunks are plain
// functions that know nothing but their slot number.
std::array<SlotEntry, kSlots>& Slots() {
  static std::array<SlotEntry, kSlots> slots;
  return slots;
}

// One copy per arity, not per thunk: inlined into all 1,664 of them, the
// handler call made this file the slowest of the sanitized builds.
template <class... Words>
__attribute__((noinline)) uint64_t Dispatch(unsigned slot, Words... words) {
  // The extra trailing 0 keeps the array from having zero length when a thunk takes no words;
  // three words a, b, c arrive as {a, b, c, 0}.
  const uint32_t args[sizeof...(Words) + 1] = {static_cast<uint32_t>(words)..., 0};
  return Slots()[slot].handler(args);
}

// The slot number is part of the function's type, so the bare address is enough to find the
// handler. The 64-bit result comes back in EDX:EAX, and a caller expecting 32 bits reads just EAX.
template <unsigned Slot, class... Words>
__attribute__((cdecl)) uint64_t Thunk(Words... words) {
  return Dispatch(Slot, words...);
}

// Ignores its index, so expanding it over 0, 1, 2 yields three uint32_t parameters.
template <size_t>
using Word = uint32_t;

template <unsigned Slot, size_t... J>
GuestAddr MakeThunk(std::index_sequence<J...>) {
  return static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(&Thunk<Slot, Word<J>...>));
}

template <unsigned Slot, size_t... N>
GuestAddr ThunkForArity(unsigned arity, std::index_sequence<N...>) {
  // Entry n is the thunk that takes n words; arity must not exceed kMaxArgs, which Export checks
  // before coming here.
  static const GuestAddr table[] = {MakeThunk<Slot>(std::make_index_sequence<N>())...};
  return table[arity];
}

template <unsigned Slot>
GuestAddr ThunkForSlot(unsigned arity) {
  return ThunkForArity<Slot>(arity, std::make_index_sequence<kMaxArgs + 1>());
}

template <size_t... S>
GuestAddr SlotThunk(unsigned slot, unsigned arity, std::index_sequence<S...>) {
  using Fn = GuestAddr (*)(unsigned);
  // Maps the run-time slot number to a template instantiation, one table entry per slot.
  static const Fn table[] = {&ThunkForSlot<S>...};
  return table[slot](arity);
}

}  // namespace

uint8_t* HostGuestMemory::Translate(GuestAddr address, uint32_t size) {
  (void)size;
  // The module's own stack and read-only data are host memory too; the
  // host build cannot tell them apart from foundation memory.
  return address == 0 ? nullptr : reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// The alignment must be a power of two for the mask below to work; 0 selects 8.
GuestAddr HostGuestMemory::Allocate(uint32_t size, uint32_t alignment, const std::string& purpose) {
  if (alignment == 0) alignment = 8;
  auto block = std::make_unique<uint8_t[]>(size + alignment);
  std::memset(block.get(), 0, size + alignment);
  const uintptr_t raw = reinterpret_cast<uintptr_t>(block.get());
  // Rounds up inside the enlarged block: raw 0x1005 with alignment 0x10 gives 0x1010. The shift is
  // at most alignment - 1, so size bytes still fit behind it.
  const GuestAddr base = static_cast<GuestAddr>((raw + alignment - 1) & ~uintptr_t(alignment - 1));
  // blocks_ and regions_ grow together, so one count describes both when Release truncates them.
  blocks_.push_back(std::move(block));
  regions_.push_back({base, size, purpose});
  return base;
}

HostGuestCalls::HostGuestCalls() = default;

void HostGuestMemory::Release(size_t count) {
  if (count >= blocks_.size()) return;
  blocks_.resize(count);
  regions_.resize(count);
}

// Slots outlive this object, so they must be handed back here or they would stay taken for the
// rest of the process.
HostGuestCalls::~HostGuestCalls() { Release(0); }

void HostGuestCalls::Release(size_t count) {
  while (slots_.size() > count) {
    const Exported& e = slots_.back();
    // Clearing the handler also destroys what it captured, such as a shared record held by a PPI's
    // handler.
    Slots()[e.slot].handler = nullptr;
    Slots()[e.slot].used = false;
    // e refers to the last element, so its address has to be used before pop_back.
    names_.erase(e.address);
    slots_.pop_back();
  }
}

GuestAddr HostGuestCalls::Export(const std::string& name, unsigned arg_words, HostHandler handler) {
  if (arg_words > kMaxArgs) throw std::invalid_argument("too many arguments for a host thunk: " + name);
  // Taking the lowest free slot makes addresses repeatable: after a Release, the same exports in
  // the same order get the same thunks.
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    if (Slots()[slot].used) continue;
    Slots()[slot].used = true;
    Slots()[slot].handler = std::move(handler);
    const GuestAddr address = SlotThunk(slot, arg_words, std::make_index_sequence<kSlots>());
    slots_.push_back({slot, address});
    names_[address] = name;
    return address;
  }
  throw std::runtime_error("host thunk pool exhausted");
}

// Module functions have their own C++ types; the foundation calls them
// through the IA-32 convention they share, exactly as firmware does.
__attribute__((no_sanitize("function"))) uint64_t HostGuestCalls::Call(GuestAddr function,
                                                                      const std::vector<uint32_t>& a) {
  using W = uint32_t;
  const uintptr_t f = function;
  // Up to six arguments are passed with the exact count.
  switch (a.size()) {
    case 0: return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)()>(f)();
    case 1: return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)(W)>(f)(a[0]);
    case 2: return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)(W, W)>(f)(a[0], a[1]);
    case 3: return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)(W, W, W)>(f)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)(W, W, W, W)>(f)(a[0], a[1], a[2], a[3]);
    case 5:
      return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)(W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4]);
    case 6:
      return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)(W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4],
                                                                                       a[5]);
    default: {
      // Seven to twelve arguments go out as twelve words, the rest zero. Under cdecl the caller
      // removes the arguments, so a callee that takes eight simply ignores the last four.
      std::array<W, 12> w{};
      if (a.size() > w.size()) throw std::invalid_argument("too many arguments for a guest call");
      std::copy(a.begin(), a.end(), w.begin());
      return reinterpret_cast<uint64_t(__attribute__((cdecl)) *)(W, W, W, W, W, W, W, W, W, W, W, W)>(f)(
          w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]);
    }
  }
}

std::string HostGuestCalls::NameOf(GuestAddr function) const {
  auto it = names_.find(function);
  if (it != names_.end()) return it->second;
  // The fallback text is ten characters and a NUL, for example 0x0000ABCD.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", function);
  return buffer;
}

void Bind(Machine* machine, GuestMemory* memory) {
  g_machine = machine;
  g_memory = memory;
}

Machine* BoundMachine() { return g_machine; }

GuestAddr ModuleEntry() { return static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(&PeimEntry)); }

}  // namespace sim::host

// ---- The module's hardware and services primitives, host side. ----
using sim::host::M;

PEI_SERVICES_PTR GetPeiServices() {
  uint32_t pointer = 0;
  // On IA-32 the PEI services pointer lies in the four bytes just below the IDT; a base of 0x1000
  // means reading 0xFFC.
  sim::host::g_memory->ReadValue(M().Cpu().idt_base - 4, pointer);
  return reinterpret_cast<PEI_SERVICES_PTR>(static_cast<uintptr_t>(pointer));
}

// The second argument to the machine is the access width in bytes, and the same holds for the
// memory-mapped accessors.
UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(M().IoRead(Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(M().IoRead(Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return M().IoRead(Port, 4); }
void IoWrite8(UINT16 Port, UINT8 Value) { M().IoWrite(Port, 1, Value); }
void IoWrite16(UINT16 Port, UINT16 Value) { M().IoWrite(Port, 2, Value); }
void IoWrite32(UINT16 Port, UINT32 Value) { M().IoWrite(Port, 4, Value); }

// Device addresses go to the machine and are never dereferenced, since in this process they could
// be unrelated host memory.
UINT8 MmioRead8(UINTN Address) { return static_cast<UINT8>(M().MmioRead(Address, 1)); }
UINT16 MmioRead16(UINTN Address) { return static_cast<UINT16>(M().MmioRead(Address, 2)); }
UINT32 MmioRead32(UINTN Address) { return static_cast<UINT32>(M().MmioRead(Address, 4)); }
UINT64 MmioRead64(UINTN Address) { return M().MmioRead(Address, 8); }
void MmioWrite8(UINTN Address, UINT8 Value) { M().MmioWrite(Address, 1, Value); }
void MmioWrite16(UINTN Address, UINT16 Value) { M().MmioWrite(Address, 2, Value); }
void MmioWrite32(UINTN Address, UINT32 Value) { M().MmioWrite(Address, 4, Value); }
void MmioWrite64(UINTN Address, UINT64 Value) { M().MmioWrite(Address, 8, Value); }

UINT64 ReadMsr64(UINT32 Index) { return M().MsrRead(Index); }
void WriteMsr64(UINT32 Index, UINT64 Value) { M().MsrWrite(Index, Value); }

void CpuId(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  // The leaf is queried once, even if the caller passes null for registers it does not want.
  const sim::CpuIdResult r = M().CpuId(Leaf);
  if (Eax != nullptr) *Eax = r.eax;
  if (Ebx != nullptr) *Ebx = r.ebx;
  if (Ecx != nullptr) *Ecx = r.ecx;
  if (Edx != nullptr) *Edx = r.edx;
}

UINTN ReadCr4() { return M().ReadCr4(); }
void WriteCr4(UINTN Value) { M().WriteCr4(Value); }
// Leaf 0 of GETSEC is the CAPABILITIES function.
UINT32 GetSecCapabilities(UINT32 Index) { return M().GetSec(0, Index); }

UINT64 ReadTsc() { return M().ReadTsc(); }

bool ReadRandom32(UINT32* Value) {
  // Value is written even when the draw is not ready, so callers must go by the returned flag.
  const sim::RandomDraw draw = M().ReadRandom32();
  *Value = draw.value;
  return draw.ready;
}
void CpuPause() { M().Pause(); }

void CpuDeadLoop() {
  // Reports the stop to the machine instead of spinning, which would hang the host process.
  M().Stop(sim::StopReason::DeadLoop, "CpuDeadLoop");
}
