// Runs the firmware image itself against the simulated machine and
// foundation. Foundation memory, the stack and the image are host buffers
// mapped into the emulated address space, so a guest address translates by
// an offset; foundation services are trampolines whose execution is hooked.
// The hardware-access layer's device accesses go to the machine whatever
// their address, as the host build's do; everything above 2 GiB that is not
// mapped memory is the machine's too, so that a stray pointer into device
// space is caught.
//
// Only what must be hooked is: each translated block (to count its
// instructions, close and open tracked steps), the trampolines, port I/O,
// CPUID and the MMIO windows; while a debugger is attached, its
// breakpoints and, while it steps, the image. The instruction sites of the
// platform layer that the library cannot run itself reach the port hook:
// the engine runs each as a port read of the same length, which only it
// sees (the halt and the random-number instruction keep an instruction hook
// each). The engine with its mappings and translated code outlives the
// Emulator and serves the next one on the same thread booting the same image.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/foundation/Foundation.h"
#include "sim/foundation/GuestCalls.h"
#include "sim/foundation/GuestMemory.h"
#include "sim/host/StepTimeline.h"
#include "sim/machine/Machine.h"
#include "image/PeImage.h"
#include "image/PeimPackage.h"

struct uc_struct;

namespace sim::emu {

// The emulated address space. The stack is its lowest mapping: the library
// looks up the region of each access it cannot serve inline, trying its
// first (lowest) mapping before it searches, and the stack window takes
// most of those. Nothing below the stack is mapped. Foundation memory holds
// the largest HOB list a description may ask for, and as much again for the
// volumes and tables.
constexpr GuestAddr kStackBottom = 0x02400000;  // the pages below stay unmapped: an overflow faults
constexpr uint32_t kStackGuard = 0x00100000;
constexpr uint32_t kMaxStackSize = 0x00100000;
constexpr GuestAddr kTrampolineBase = 0x02600000;  // slot 0 is where module code returns to the host
constexpr uint32_t kTrampolineSize = 0x00010000;
constexpr uint32_t kTrampolineStride = 16;
constexpr GuestAddr kScratchBase = 0x02800000;  // code mapped by tests
constexpr uint32_t kScratchSize = 0x00010000;
constexpr GuestAddr kArenaBase = 0x03000000;
constexpr uint32_t kArenaSize = 2 * kMaxHeapSize;
constexpr GuestAddr kMmioBase = 0x80000000;
static_assert(kStackBottom + kMaxStackSize <= kTrampolineBase && kTrampolineBase + kTrampolineSize <= kScratchBase &&
                  kScratchBase + kScratchSize <= kArenaBase && uint64_t(kArenaBase) + kArenaSize <= kMmioBase,
              "regions of the emulated address space overlap");

// The flash image carries the module twice; both copies execute in place
// where `boardinit pack` puts them by default.
constexpr GuestAddr kFlashCopies[2] = {image::kFlashCopyAddresses[0], image::kFlashCopyAddresses[1]};

struct EmuConfig {
  std::string image_path;  // empty: the image the build produced
  std::string map_path;    // empty: the image path with .map for .efi
  GuestAddr load_address = kFlashCopies[0];
  uint32_t stack_size = 0x4000;  // bytes, a multiple of 4
  // A device stuck for its whole polling bound takes a few hundred million
  // instructions; a real hang runs past this.
  uint64_t step_budget = 2000000000;
  // Off, the hardware-access layer reaching an address no device decodes
  // reads all-ones and is marked in the trace, as in the host build; on, it
  // stops the boot.
  bool unmodelled_access_faults = false;
  // Keep the map of executed blocks (Emulator::ExecutedBlocks).
  bool record_blocks = false;
};

// Why emulation stopped the boot, where, and in which module function.
struct EmuFault {
  std::string kind;
  GuestAddr pc = 0;
  std::optional<GuestAddr> data_address;
  std::string instruction;
  std::string function;
  std::string Format() const;
};

struct ImageSection {
  std::string name;
  GuestAddr address;
  uint32_t size;
  uint32_t characteristics;
};

// Zeroed host memory of whole pages, for mapping into the guest.
class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(uint32_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

class Emulator {
 public:
  explicit Emulator(Machine& machine);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Rebases the image to config.load_address and maps it read-only and
  // executable, with its stack; throws std::runtime_error when it cannot.
  void LoadImage(const EmuConfig& config);
  // Maps code for tests into the scratch region; returns its address.
  GuestAddr MapCode(const std::vector<uint8_t>& code, const std::string& name);

  // Guest memory.
  uint8_t* Translate(GuestAddr address, uint32_t size);
  GuestAddr Allocate(uint32_t size, uint32_t alignment, const std::string& purpose);
  struct Region {
    GuestAddr base;
    uint32_t size;
    std::string purpose;
  };
  const std::vector<Region>& Regions() const { return regions_; }

  // Guest calls.
  GuestAddr Export(const std::string& name, unsigned arg_words, HostHandler handler);
  uint64_t Call(GuestAddr function, const std::vector<uint32_t>& args);
  std::string NameOf(GuestAddr function) const;

  // The module function by its plain name; 0 when the link map has none.
  GuestAddr Symbol(const std::string& name) const;
  // The instructions the emulator carries out itself, found in the
  // hardware-access layer's functions at load: kind ("rdtsc", "movq load",
  // ...), address, length and "Function+0xOffset".
  struct FoundSite {
    std::string kind;
    GuestAddr address;
    unsigned length;
    std::string where;
  };
  std::vector<FoundSite> FoundSites() const;
  // The hardware-access layer's functions, [begin, end): the only code allowed to reach device memory.
  std::vector<std::pair<GuestAddr, GuestAddr>> PlatformCode() const;
  // "Function+0xOffset" for a code address.
  std::string Describe(GuestAddr pc) const;

  GuestAddr ImageBase() const;
  GuestAddr EntryPoint() const;
  uint32_t ImageSize() const;
  const std::vector<ImageSection>& Sections() const;
  uint32_t StackSize() const;
  GuestAddr StackTop() const { return kStackBottom + StackSize(); }
  // Guest instructions run in the image and test code, counted per block
  // as the engine cut it; a boot stopped inside a block counts that block
  // whole. The step budget is checked at each block's start.
  uint64_t Instructions() const { return instructions_; }
  // With EmuConfig::record_blocks: every block the engine ran at least
  // once, by its start as an offset into the image, with its size in bytes.
  const std::map<uint32_t, uint32_t>& ExecutedBlocks() const { return executed_blocks_; }
  // Deepest the stack has been, found from the fill pattern the stack started with.
  uint32_t PeakStack() const;
  // The module function whose store went deepest into the stack, where the
  // peak figure comes from (its calls into foundation services then push no
  // more than their return address); empty before any module code ran.
  std::string PeakStackFunction() const;
  const std::optional<EmuFault>& Fault() const { return fault_; }
  // Records entries and exits of the named module functions against the
  // machine's clock, as the host build's step timeline does.
  void TrackSteps(const std::vector<std::string>& names);
  const std::vector<host::StepEvent>& Steps() const { return steps_; }

  // A debugger's hold on the run. Attached, the emulator calls `stop`
  // before an image instruction at a breakpoint, and before every one while
  // stepping; it may hold the processor there as long as it likes, reading
  // and writing registers and memory and changing breakpoints and stepping.
  // What it throws ends the boot as a fault in a service would. `fault`
  // sees an emulator fault with the processor as it faulted, before the
  // boot ends; `poll` runs now and then while the image runs and may ask
  // for a stop (an interrupt from the debugger). Nothing is hooked for a
  // debugger unless one is attached, and detaching takes it all away.
  struct Debugger {
    std::function<void(GuestAddr pc)> stop;
    std::function<void(const EmuFault& fault)> fault;
    std::function<bool()> poll;
  };
  void AttachDebugger(Debugger debugger);
  void DetachDebugger();
  // Addresses inside the image; others are ignored.
  void SetBreakpoints(const std::set<GuestAddr>& addresses);
  void SetStepping(bool on);
  // Registers in the order IA-32 debuggers use. Segment registers are
  // read-only: a flat protected-mode world has nothing else to load.
  struct Registers {
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi, eip, eflags, cs, ss, ds, es, fs, gs;
  };
  Registers ReadRegisters() const;
  void WriteRegisters(const Registers& registers);
  // Memory as a debugger sees it, devices left out: foundation memory, the
  // stack, the trampolines and the image. Reads return the bytes readable
  // from the address on (fewer than asked where that memory ends); writes
  // reach only writable memory, not the image's flash.
  std::vector<uint8_t> ReadMemory(GuestAddr address, uint32_t size) const;
  bool WriteMemory(GuestAddr address, const std::vector<uint8_t>& bytes);

  // Hook entry points (called from the library's C callbacks).
  bool OnDebugInstruction(GuestAddr pc);
  void OnDebugBlock();
  void OnTrampoline(uint32_t address);
  void OnBlock(GuestAddr address, uint32_t size);
  void OnDeepestStore();
  void OnStepEntry(uint32_t step);
  void OnSite(size_t site);
  uint32_t OnIoIn(uint32_t port, int size);
  void OnIoOut(uint32_t port, int size, uint32_t value);
  void OnCpuId();
  uint64_t OnMmioRead(uint64_t address, unsigned size);
  void OnMmioWrite(uint64_t address, unsigned size, uint64_t value);
  bool OnInvalidMemory(int type, uint64_t address, int size);
  void OnInterrupt(uint32_t number);
  bool OnInvalidInstruction();
  // Runs body; an exception ends the current emulation and waits in
  // pending_ for the host side of the call to rethrow it.
  template <class F>
  void Guard(F&& body) noexcept;
  // Guard for a hardware access, which may also have to reach a device.
  template <class F>
  void DeviceAccess(F&& body) noexcept;

 // The library's engine and what it holds for an image (Emulator.cpp).
  struct Engine;

 private:
  struct ExportEntry {
    std::string name;
    unsigned arg_words;
    HostHandler handler;
  };
  // The hooked access in progress, for placing a fault on its instruction:
  // the library keeps the program counter exact only at instruction hooks.
  struct Access {
    enum Kind { None, Port, Memory } kind = None;
    uint64_t address = 0;
    bool write = false;
  };

  bool InPlatformLayer(GuestAddr pc) const;
  void BudgetExhausted();
  void Caught() noexcept;
  void UnmodelledAccess();
  void MmxAccess(size_t site);
  void RecordBlock(uint32_t offset, uint32_t size);
  // Carries out the site's instruction, from its hook or the port hook.
  void CarryOut(size_t site);
  int32_t PortSite() const;
  void Load(const EmuConfig& config, const std::string& path, const std::string& map_path,
            std::vector<uint8_t> bytes, std::vector<uint8_t> map_bytes);
  void FindSites();
  void FindDeviceMoves();
  [[noreturn]] void RaiseFault(const std::string& kind, std::optional<GuestAddr> data_address = std::nullopt);
  EmuFault MakeFault(const std::string& kind, std::optional<GuestAddr> data_address) const;
  GuestAddr FaultPc() const;
  GuestAddr AccessingInstruction() const;
  std::string Disassemble(GuestAddr pc) const;
  // Reads or writes the stack's bytes; false outside it.
  bool StackAccess(GuestAddr address, void* data, uint32_t size, bool write);
  uint32_t Reg(int reg) const;
  void SetReg(int reg, uint32_t value);
  // Host memory behind a guest address for the debugger, with the bytes
  // of its area from there on; null outside.
  std::pair<uint8_t*, uint32_t> DebugMemory(GuestAddr address, bool write) const;
  // Makes the engine translate the image again: hooks added since hold
  // only for code translated after them.
  void Retranslate();
  // Runs the current block again from pc (a code hook's address), as the
  // image's code was translated anew; the instructions already counted
  // from there are taken back.
  void RestartAt(GuestAddr pc);

  Machine& machine_;
  std::unique_ptr<Engine> engine_;
  Engine* hot_engine_ = nullptr;  // the same, for the hot hooks
  uc_struct* uc_ = nullptr;  // the engine's

  uint32_t arena_used_ = 0;
  std::vector<Region> regions_;
  std::vector<ExportEntry> exports_;

  uint32_t scratch_used_ = 0;
  std::map<GuestAddr, std::string> scratch_names_;

  struct OpenStep {
    std::string name;
    GuestAddr return_address;
    uint32_t esp_after;
  };
  void CloseSteps(GuestAddr address);
  std::vector<std::string> step_names_;
  // Per image byte: 0, or a tracked step's entry (index + 1); step_at_ is
  // its data, null while nothing is tracked.
  std::vector<uint32_t> steps_at_;
  uint32_t* step_at_ = nullptr;
  std::vector<OpenStep> open_steps_;
  // The innermost open step's return address: where a block start may close steps.
  static constexpr GuestAddr kNoStepOpen = 0;
  GuestAddr closing_at_ = kNoStepOpen;
  std::vector<host::StepEvent> steps_;

  // The block running now, and the port accesses made in it so far.
  GuestAddr block_ = 0;
  uint32_t block_size_ = 0;
  unsigned block_ports_ = 0;
  // Where its port instructions' entries start in the engine's list, and how many (0: no site in it).
  uint32_t block_port_list_ = 0;
  uint32_t block_port_count_ = 0;
  Access access_;

  uint64_t instructions_ = 0;
  GuestAddr deepest_store_block_ = 0;
  uint64_t step_budget_ = 0;
  bool strict_devices_ = false;
  bool record_blocks_ = false;
  std::map<uint32_t, uint32_t> executed_blocks_;
  unsigned depth_ = 0;
  // The debugger's hooks and state.
  struct DebugState {
    Debugger debugger;
    std::map<GuestAddr, size_t> breakpoints;  // address -> hook
    size_t step_hook = 0;
    size_t poll_hook = 0;
    uint32_t blocks = 0;
    bool interrupt = false;
    bool changed = false;  // hooks added while stopped
    // The instruction the debugger last stopped before, by address and
    // instructions counted then: a hook there with the same count is the
    // same instruction going on (seen by a second hook); so is the first
    // with a higher count once its block was begun again (restarted).
    GuestAddr resuming = 0;
    uint64_t resuming_count = 0;
    bool restarted = false;
  };
  std::unique_ptr<DebugState> debug_;
  GuestAddr restarted_ = 0;  // a block begun again at a stop; its step entry was seen
  bool image_handed_out_ = false;  // Translate gave out a pointer into the image
  std::exception_ptr pending_;
  bool stopping_ = false;  // pending_ is set
  std::optional<EmuFault> fault_;
  bool loaded_ = false;
};

// The two interfaces the foundation uses, served by the emulator.
class EmuGuestMemory : public GuestMemory {
 public:
  explicit EmuGuestMemory(Emulator& emulator) : emulator_(emulator) {}
  uint8_t* Translate(GuestAddr address, uint32_t size) override { return emulator_.Translate(address, size); }
  GuestAddr Allocate(uint32_t size, uint32_t alignment, const std::string& purpose) override {
    return emulator_.Allocate(size, alignment, purpose);
  }

 private:
  Emulator& emulator_;
};

class EmuGuestCalls : public GuestCalls {
 public:
  explicit EmuGuestCalls(Emulator& emulator) : emulator_(emulator) {}
  GuestAddr Export(const std::string& name, unsigned arg_words, HostHandler handler) override {
    return emulator_.Export(name, arg_words, std::move(handler));
  }
  uint64_t Call(GuestAddr function, const std::vector<uint32_t>& args) override {
    return emulator_.Call(function, args);
  }
  std::string NameOf(GuestAddr function) const override { return emulator_.NameOf(function); }

 private:
  Emulator& emulator_;
};

}  // namespace sim::emu
