#include "sim/emu/Emulator.h"

#include <capstone/capstone.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "image/Files.h"

namespace sim::emu {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint8_t kStackFill = 0xA5;
constexpr uint8_t kErasedFlash = 0xFF;
constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kHlt = 0xF4;
// Arguments a service takes at most, as in the host build's thunks.
constexpr unsigned kMaxServiceArgs = 12;
// The hardware-access layer's primitives. The firmware backend keeps each
// out of line, so the link map names them whatever the optimiser merged
// around them (link-time optimisation leaves no object names to go by).
constexpr const char* kPlatformFunctions[] = {
    "IoRead8",    "IoRead16",    "IoRead32",    "IoWrite8",    "IoWrite16",          "IoWrite32",
    "MmioRead8",  "MmioRead16",  "MmioRead32",  "MmioRead64",  "MmioWrite8",         "MmioWrite16",
    "MmioWrite32", "MmioWrite64", "ReadMsr64",  "WriteMsr64",  "CpuId",              "ReadTsc",
    "ReadCr4",    "WriteCr4",    "GetSecCapabilities", "ReadRandom32", "CpuPause", "CpuDeadLoop",
};

// The plain name of a function of the global namespace ("?ReadTsc@@YA_KXZ"
// -> "ReadTsc"); empty for anything in a namespace, whose names may repeat
// the primitives' (the memory-init services' wrappers do).
std::string GlobalFunctionName(const std::string& decorated) {
  if (decorated.size() < 4 || decorated[0] != '?') return "";
  const size_t end = decorated.find("@@");
  if (end == std::string::npos || decorated.find('@') != end) return "";
  return decorated.substr(1, end - 1);
}

// The library's number for a general register the disassembler names; 0 for any other.
int EngineRegister(const char* name) {
  static const std::pair<const char*, int> kRegisters[] = {
      {"eax", UC_X86_REG_EAX}, {"ecx", UC_X86_REG_ECX}, {"edx", UC_X86_REG_EDX}, {"ebx", UC_X86_REG_EBX},
      {"esp", UC_X86_REG_ESP}, {"ebp", UC_X86_REG_EBP}, {"esi", UC_X86_REG_ESI}, {"edi", UC_X86_REG_EDI},
      {"ax", UC_X86_REG_AX},   {"cx", UC_X86_REG_CX},   {"dx", UC_X86_REG_DX},   {"bx", UC_X86_REG_BX},
      {"sp", UC_X86_REG_SP},   {"bp", UC_X86_REG_BP},   {"si", UC_X86_REG_SI},   {"di", UC_X86_REG_DI},
      {"al", UC_X86_REG_AL},   {"cl", UC_X86_REG_CL},   {"dl", UC_X86_REG_DL},   {"bl", UC_X86_REG_BL},
      {"ah", UC_X86_REG_AH},   {"ch", UC_X86_REG_CH},   {"dh", UC_X86_REG_DH},   {"bh", UC_X86_REG_BH}};
  for (const auto& [n, reg] : kRegisters) {
    if (name != nullptr && std::strcmp(name, n) == 0) return reg;
  }
  return 0;
}

bool IsPortInstruction(unsigned id) {
  switch (id) {
    case X86_INS_IN: case X86_INS_INSB: case X86_INS_INSW: case X86_INS_INSD:
    case X86_INS_OUT: case X86_INS_OUTSB: case X86_INS_OUTSW: case X86_INS_OUTSD:
      return true;
    default:
      return false;
  }
}

bool IsPlatformFunction(const std::string& name) {
  return !name.empty() && std::find(std::begin(kPlatformFunctions), std::end(kPlatformFunctions), name) !=
                              std::end(kPlatformFunctions);
}

// The general registers by their encoding's number.
constexpr int kRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                          UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

uint32_t PageFloor(uint64_t v) { return static_cast<uint32_t>(v & ~uint64_t(kPage - 1)); }
uint64_t PageCeil(uint64_t v) { return (v + kPage - 1) & ~uint64_t(kPage - 1); }

std::string Hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%08llX", static_cast<unsigned long long>(value));
  return buffer;
}

void Check(uc_err err, const std::string& what) {
  if (err != UC_ERR_OK) throw std::runtime_error(what + ": " + uc_strerror(err));
}

// The hooks that run at every block the engine enters and at every access
// to the stack window, several hundred million times in the longest boots,
// go without the sanitizers' instrumentation, which made up a sixth of the
// sanitizer build's emulated boot. They index only the emulator's buffers,
// by offsets checked against their sizes or handed over by the library
// within the mapping the buffer backs; the rest of the emulator keeps the
// checks.
#define EMU_HOT_HOOK __attribute__((no_sanitize("address", "undefined")))

// Throws away the code translated for [begin, end). Only between runs, or
// from a code hook that then moves the program counter, which leaves the
// block being run. The library takes both bounds as 64-bit values.
void DropTranslations(uc_engine* uc, uint64_t begin, uint64_t end) { uc_ctl_remove_cache(uc, begin, end); }

}  // namespace

// The library's engine with what it holds for one image: mappings, hooks,
// translated code, the image's instruction sites and the instruction
// counts of its blocks. An Emulator borrows one and hands it back; the
// next Emulator on the thread resets its processor and writable memory.
struct Emulator::Engine {
  struct Site {
    enum Kind {
      Rdtsc, Rdmsr, Wrmsr, Pause, Halt, ReadCr4, WriteCr4, GetSec, MmioRead64, MmioWrite64, Rdrand,
      DeviceMove,  // a marked 8-, 16- or 32-bit move to or from device memory
    } kind;
    GuestAddr address;
    unsigned length;
    unsigned reg;  // the general register operand's number
    unsigned mmx;  // the MMX register operand's number
    // A device move's memory operand: base and index (library register
    // numbers, 0 for none), scale, displacement and width in bytes; and its
    // other operand, a register (a part register for narrow moves) or, for
    // a store, an immediate.
    struct Operand {
      int base = 0, index = 0;
      uint32_t scale = 0, disp = 0, size = 0;
    } memory{};
    bool store = false;
    int value_reg = 0;
    uint32_t immediate = 0;
    // Most sites the engine runs as a port read (see Load), served by the
    // port hook. A one-byte halt has no room for one, and the random-number
    // instruction sets flags the engine's translation of what follows would
    // not reload: those two keep an instruction hook, which does the whole
    // instruction and moves on past it (ending the engine's block there).
    bool hooked() const { return kind == Halt || kind == Rdrand; }
  };
  struct Block {
    uint32_t size = 0;  // 0: not seen yet
    uint32_t instructions = 0;
    uint32_t recorded = 0;  // the borrowing in which it went into the executed map
    // The block's port instructions in order, the rewritten sites among
    // them, as entries of Engine::port_sites from port_list on; none when
    // the block holds no site.
    uint32_t port_list = 0;
    uint32_t ports = 0;
  };
  struct HookTarget {
    Engine* engine;
    uint64_t base;  // an MMIO window's base, a site's index
  };

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void MapHost(GuestAddr base, uint32_t size, uint32_t prot, uint8_t* host, const std::string& what);
  uc_hook Hook(int type, void* callback, void* user, uint64_t begin, uint64_t end, int instruction = -1);
  // Ready for a new Emulator: processor as new, memory as mapped at first.
  void Reset();
  void UnloadImage();
  Block& BlockAt(GuestAddr address, uint32_t size);
  const uint8_t* Code(GuestAddr address, uint32_t size) const;

  uc_struct* uc = nullptr;
  csh disassembler = 0;
  uc_context* initial = nullptr;
  Emulator* owner = nullptr;
  uint32_t borrowing = 1;
  bool reusable = true;  // false while mappings are half made

  PageBuffer arena;
  PageBuffer trampolines;
  PageBuffer scratch;
  bool scratch_used = false;
  std::unordered_map<GuestAddr, Block> scratch_blocks;

  // The image, and what it was loaded from.
  bool loaded = false;
  std::vector<uint8_t> file_bytes;
  std::vector<uint8_t> map_bytes;
  GuestAddr load_address = 0;
  PageBuffer flash;  // the image's pages as built, as the foundation and a debugger see them
  std::vector<uint8_t> pristine_flash;
  PageBuffer code;  // the same pages as the engine runs them: the sites rewritten
  GuestAddr flash_base = 0;
  GuestAddr image_base = 0;
  GuestAddr entry = 0;
  uint32_t image_size = 0;
  std::vector<ImageSection> sections;
  std::vector<image::MapSymbol> symbols;  // by rva
  std::vector<Site> sites;
  std::unordered_map<GuestAddr, uint32_t> rewritten;  // a rewritten site's address -> its index
  std::vector<int32_t> port_sites;                     // Block::port_list's entries: a site's index, or -1
  std::vector<std::pair<GuestAddr, GuestAddr>> platform_code;  // the hardware-access layer's functions
  std::vector<Block> blocks;  // by image offset
  // Blocks and stack as the hooks that run at every block and stack access
  // see them: with no accessor to call, which the sanitizer build would not inline.
  Block* block_table = nullptr;
  uint8_t* stack_data = nullptr;
  std::vector<std::unique_ptr<HookTarget>> targets;
  std::vector<uc_hook> image_hooks;
  std::vector<std::pair<uint64_t, uint64_t>> mmio_windows;

  PageBuffer stack;
  uint32_t stack_size = 0;
  uint32_t deepest_store = UINT32_MAX;  // offset into the stack
};

namespace {

using Engine = Emulator::Engine;

Emulator& Owner(void* user) { return *static_cast<Engine*>(user)->owner; }
Emulator& Owner(const Engine::HookTarget* t) { return *t->engine->owner; }

// The library's callbacks; each hands over to the emulator that has the engine.
void TrampolineHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  Owner(user).OnTrampoline(static_cast<uint32_t>(address));
}
EMU_HOT_HOOK void BlockHook(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<Engine*>(user)->owner->OnBlock(static_cast<GuestAddr>(address), size);
}
void SiteHook(uc_engine*, uint64_t, uint32_t, void* user) {
  const auto* t = static_cast<const Engine::HookTarget*>(user);
  Owner(t).OnSite(static_cast<size_t>(t->base));
}
uint32_t InHook(uc_engine*, uint32_t port, int size, void* user) { return Owner(user).OnIoIn(port, size); }
void OutHook(uc_engine*, uint32_t port, int size, uint32_t value, void* user) { Owner(user).OnIoOut(port, size, value); }
int CpuIdHook(uc_engine*, void* user) {
  Owner(user).OnCpuId();
  return 1;  // the instruction is done
}
bool InvalidMemoryHook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  return Owner(user).OnInvalidMemory(type, address, size);
}
void InterruptHook(uc_engine*, uint32_t number, void* user) { Owner(user).OnInterrupt(number); }
bool InvalidInstructionHook(uc_engine*, void* user) { return Owner(user).OnInvalidInstruction(); }
void DebugCodeHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  Owner(user).OnDebugInstruction(static_cast<GuestAddr>(address));
}
void DebugBlockHook(uc_engine*, uint64_t, uint32_t, void* user) { Owner(user).OnDebugBlock(); }

uint64_t MmioReadHook(uc_engine*, uint64_t offset, unsigned size, void* user) {
  const auto* t = static_cast<const Engine::HookTarget*>(user);
  return Owner(t).OnMmioRead(t->base + offset, size);
}
void MmioWriteHook(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  const auto* t = static_cast<const Engine::HookTarget*>(user);
  Owner(t).OnMmioWrite(t->base + offset, size, value);
}

// The stack, served from its host buffer (see Load). These run at nearly
// every other guest instruction: the common widths by plain loads and
// stores, calling nothing.
uint64_t StackBytes(const uint8_t* at, unsigned size) {
  uint64_t value = 0;
  std::memcpy(&value, at, std::min(size, 8u));
  return value;
}
void SetStackBytes(uint8_t* at, unsigned size, uint64_t value) { std::memcpy(at, &value, std::min(size, 8u)); }

EMU_HOT_HOOK uint64_t StackReadHook(uc_engine*, uint64_t offset, unsigned size, void* user) {
  const uint8_t* at = static_cast<Engine*>(user)->stack_data + offset;
  switch (size) {
    case 4: return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    case 2: return uint32_t(at[0]) | uint32_t(at[1]) << 8;
    case 1: return at[0];
    default: return StackBytes(at, size);
  }
}
EMU_HOT_HOOK void StackWriteHook(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Engine* e = static_cast<Engine*>(user);
  if (offset < e->deepest_store) {
    e->deepest_store = static_cast<uint32_t>(offset);
    e->owner->OnDeepestStore();
  }
  uint8_t* at = e->stack_data + offset;
  switch (size) {
    case 4:
      at[3] = static_cast<uint8_t>(value >> 24);
      at[2] = static_cast<uint8_t>(value >> 16);
      [[fallthrough]];
    case 2:
      at[1] = static_cast<uint8_t>(value >> 8);
      [[fallthrough]];
    case 1:
      at[0] = static_cast<uint8_t>(value);
      break;
    default:
      SetStackBytes(at, size, value);
      break;
  }
}

// One spare engine per thread: the runner's repeated boots and a test's
// successive platforms load the same image into it again.
thread_local std::unique_ptr<Engine> spare_engine;

}  // namespace

PageBuffer::PageBuffer(uint32_t size) : size_(static_cast<uint32_t>(PageCeil(size))) {
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot reserve host memory for the emulator");
  data_ = static_cast<uint8_t*>(p);
}
PageBuffer::~PageBuffer() {
  if (data_ != nullptr) munmap(data_, size_);
}
PageBuffer::PageBuffer(PageBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}
PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

std::string EmuFault::Format() const {
  std::string text = kind + " at " + Hex(pc);
  if (!function.empty()) text += " in " + function;
  if (data_address) text += ", address " + Hex(*data_address);
  if (!instruction.empty()) text += ": " + instruction;
  return text;
}

Engine::Engine() {
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "cannot start the CPU emulator");
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &disassembler) != CS_ERR_OK) {
    uc_close(uc);
    throw std::runtime_error("cannot start the disassembler");
  }
  cs_option(disassembler, CS_OPT_DETAIL, CS_OPT_ON);
  Check(uc_context_alloc(uc, &initial), "cannot save the processor state");
  uc_context_save(uc, initial);

  arena = PageBuffer(kArenaSize);
  MapHost(kArenaBase, kArenaSize, UC_PROT_READ | UC_PROT_WRITE, arena.data(), "foundation memory");

  trampolines = PageBuffer(kTrampolineSize);
  std::memset(trampolines.data(), kHlt, kTrampolineSize);
  MapHost(kTrampolineBase, kTrampolineSize, UC_PROT_READ | UC_PROT_EXEC, trampolines.data(), "trampolines");
  Hook(UC_HOOK_CODE, reinterpret_cast<void*>(&TrampolineHook), this, kTrampolineBase,
       kTrampolineBase + kTrampolineSize - 1);

  Hook(UC_HOOK_INSN, reinterpret_cast<void*>(&InHook), this, 1, 0, UC_X86_INS_IN);
  Hook(UC_HOOK_INSN, reinterpret_cast<void*>(&OutHook), this, 1, 0, UC_X86_INS_OUT);
  Hook(UC_HOOK_INSN, reinterpret_cast<void*>(&CpuIdHook), this, 1, 0, UC_X86_INS_CPUID);
  Hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&InvalidMemoryHook), this, 1, 0);
  Hook(UC_HOOK_INTR, reinterpret_cast<void*>(&InterruptHook), this, 1, 0);
  Hook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&InvalidInstructionHook), this, 1, 0);
}

Engine::~Engine() {
  if (initial != nullptr) uc_context_free(initial);
  cs_close(&disassembler);
  uc_close(uc);
}

void Engine::MapHost(GuestAddr base, uint32_t size, uint32_t prot, uint8_t* host, const std::string& what) {
  Check(uc_mem_map_ptr(uc, base, size, prot, host), "cannot map " + what + " at " + Hex(base));
}

uc_hook Engine::Hook(int type, void* callback, void* user, uint64_t begin, uint64_t end, int instruction) {
  uc_hook handle;
  const uc_err err = instruction < 0 ? uc_hook_add(uc, &handle, type, callback, user, begin, end)
                                     : uc_hook_add(uc, &handle, type, callback, user, begin, end, instruction);
  Check(err, "cannot hook the CPU emulator");
  return handle;
}

void Engine::Reset() {
  uc_context_restore(uc, initial);
  // Foundation memory back to zeros: the kernel drops only the pages touched.
  madvise(arena.data(), arena.size(), MADV_DONTNEED);
  // Slots hold a return only while exported; the trampoline hook refuses
  // any other, so code the engine translated for a slot stays right.
  std::memset(trampolines.data(), kHlt, kTrampolineSize);
  if (scratch_used) {
    std::memset(scratch.data(), kHlt, kScratchSize);
    DropTranslations(uc, kScratchBase, kScratchBase + kScratchSize);
    scratch_blocks.clear();
    scratch_used = false;
  }
  if (loaded) {
    std::memcpy(flash.data(), pristine_flash.data(), flash.size());
    std::memset(stack.data(), kStackFill, stack.size());
  }
  deepest_store = UINT32_MAX;
  ++borrowing;
}

void Engine::UnloadImage() {
  if (!loaded) return;
  for (uc_hook h : image_hooks) uc_hook_del(uc, h);
  image_hooks.clear();
  uc_mem_unmap(uc, flash_base, flash.size());
  for (const auto& [begin, size] : mmio_windows) uc_mem_unmap(uc, begin, size);
  mmio_windows.clear();
  uc_mem_unmap(uc, kStackBottom, stack.size());
  // Another image's code may come to the same addresses.
  uc_ctl_flush_tlb(uc);
  targets.clear();
  sections.clear();
  symbols.clear();
  sites.clear();
  rewritten.clear();
  port_sites.clear();
  platform_code.clear();
  blocks.clear();
  block_table = nullptr;
  stack_data = nullptr;
  image_size = 0;
  loaded = false;
}

const uint8_t* Engine::Code(GuestAddr address, uint32_t size) const {
  if (loaded && address >= flash_base && uint64_t(address) + size <= uint64_t(flash_base) + flash.size()) {
    return flash.data() + (address - flash_base);
  }
  if (scratch.data() != nullptr && address >= kScratchBase && uint64_t(address) + size <= kScratchBase + kScratchSize) {
    return scratch.data() + (address - kScratchBase);
  }
  return nullptr;
}

// A block's instructions, counted once per cut: up to and including a site
// that moves the program counter on itself, since the engine leaves the
// block there and goes on in a new one. With them, the order of its port
// instructions and rewritten sites, which the port hook tells apart by.
Engine::Block& Engine::BlockAt(GuestAddr address, uint32_t size) {
  const uint32_t offset = address - image_base;
  Block& b = loaded && offset < blocks.size() ? blocks[offset] : scratch_blocks[address];
  if (b.size == size) return b;
  b = Block{size, 0, 0, 0, 0};
  const uint8_t* code = Code(address, size);
  if (code == nullptr) return b;
  GuestAddr redirect = 0;
  for (const Site& s : sites) {
    if (s.hooked() && s.address >= address && s.address < address + size && (redirect == 0 || s.address < redirect)) {
      redirect = s.address;
    }
  }
  std::vector<int32_t> ports;
  bool any_site = false;
  cs_insn* insn = cs_malloc(disassembler);
  const uint8_t* at = code;
  size_t left = size;
  uint64_t pc = address;
  while (left > 0 && cs_disasm_iter(disassembler, &at, &left, &pc, insn)) {
    ++b.instructions;
    const auto site = rewritten.find(static_cast<GuestAddr>(insn->address));
    if (site != rewritten.end()) {
      ports.push_back(static_cast<int32_t>(site->second));
      any_site = true;
    } else if (IsPortInstruction(insn->id)) {
      ports.push_back(-1);
    }
    if (insn->address == redirect) break;
  }
  cs_free(insn, 1);
  if (any_site) {
    b.port_list = static_cast<uint32_t>(port_sites.size());
    b.ports = static_cast<uint32_t>(ports.size());
    port_sites.insert(port_sites.end(), ports.begin(), ports.end());
  }
  return b;
}

Emulator::Emulator(Machine& machine) : machine_(machine) {
  if (spare_engine) {
    engine_ = std::move(spare_engine);
    engine_->Reset();
  } else {
    engine_ = std::make_unique<Engine>();
  }
  engine_->owner = this;
  hot_engine_ = engine_.get();
  uc_ = engine_->uc;
  exports_.push_back({"return to the foundation", 0, nullptr});
}

Emulator::~Emulator() {
  DetachDebugger();
  engine_->owner = nullptr;
  if (engine_->reusable) spare_engine = std::move(engine_);
}

GuestAddr Emulator::ImageBase() const { return engine_->image_base; }
GuestAddr Emulator::EntryPoint() const { return engine_->entry; }
uint32_t Emulator::ImageSize() const { return engine_->image_size; }
const std::vector<ImageSection>& Emulator::Sections() const { return engine_->sections; }
uint32_t Emulator::StackSize() const { return engine_->stack_size; }

void Emulator::LoadImage(const EmuConfig& config) {
  if (loaded_) throw std::runtime_error("an image is loaded already");
  const std::string path = config.image_path.empty() ? BOARDINIT_DEFAULT_IMAGE : config.image_path;
  std::string map_path = config.map_path;
  if (map_path.empty()) {
    map_path = path;
    const size_t dot = map_path.rfind(".efi");
    if (dot != std::string::npos) map_path.replace(dot, 4, ".map");
  }
  std::string why;
  std::optional<std::vector<uint8_t>> read = image::ReadFileBytes(path, &why);
  if (!read || read->empty()) throw std::runtime_error("cannot read the image " + path + ": " + (read ? "empty file" : why));
  std::vector<uint8_t> map_bytes = image::ReadFileBytes(map_path).value_or(std::vector<uint8_t>{});
  Engine& e = *engine_;
  const bool same = e.loaded && e.load_address == config.load_address && e.stack_size == config.stack_size &&
                    e.file_bytes == *read && e.map_bytes == map_bytes;
  if (!same) Load(config, path, map_path, std::move(*read), std::move(map_bytes));
  step_budget_ = config.step_budget;
  strict_devices_ = config.unmodelled_access_faults;
  record_blocks_ = config.record_blocks;
  loaded_ = true;
}

void Emulator::Load(const EmuConfig& config, const std::string& path, const std::string& map_path,
                    std::vector<uint8_t> file_bytes, std::vector<uint8_t> map_bytes) {
  Engine& e = *engine_;
  e.reusable = false;
  e.UnloadImage();
  std::vector<uint8_t> bytes = file_bytes;
  std::string error;
  if (!image::Rebase(bytes, config.load_address, &error)) throw std::runtime_error(path + ": " + error);
  const auto pe = image::ParsePe(bytes, &error);
  if (!pe) throw std::runtime_error(path + ": " + error);
  if (config.load_address % 32 != 0 || config.load_address < kMmioBase ||
      uint64_t(config.load_address) + pe->size_of_image > 0x100000000ull) {
    throw std::runtime_error("execute-in-place address " + Hex(config.load_address) +
                             " is not 32-byte aligned in the flash window below 4 GiB");
  }
  if (config.stack_size == 0 || config.stack_size % 4 != 0 || config.stack_size > kMaxStackSize) {
    throw std::runtime_error("stack size must be a non-zero multiple of 4 bytes");
  }
  std::vector<image::MapSymbol> symbols = image::ReadLinkMap(map_path);
  if (symbols.empty()) throw std::runtime_error("cannot read the link map " + map_path);
  std::sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });

  e.image_base = config.load_address;
  e.entry = e.image_base + pe->entry_rva;
  e.image_size = static_cast<uint32_t>(std::max<size_t>(bytes.size(), pe->size_of_image));
  for (const auto& s : pe->sections) {
    e.sections.push_back({s.name, e.image_base + s.virtual_address, s.virtual_size, s.characteristics});
  }
  e.symbols = std::move(symbols);

  // The image's pages, with erased flash around it; read-only and executable.
  e.flash_base = PageFloor(e.image_base);
  const uint64_t flash_end = PageCeil(uint64_t(e.image_base) + e.image_size);
  e.flash = PageBuffer(static_cast<uint32_t>(flash_end - e.flash_base));
  std::memset(e.flash.data(), kErasedFlash, e.flash.size());
  std::memcpy(e.flash.data() + (e.image_base - e.flash_base), bytes.data(), bytes.size());
  e.pristine_flash.assign(e.flash.data(), e.flash.data() + e.flash.size());
  FindSites();
  // The engine runs each site but the hooked ones as a port read of the
  // same length (DS prefixes, then IN AL, imm8), which its port hook serves
  // without leaving translated code: an instruction hook would make the
  // library walk every such hook at each one's firing, and a site that
  // moves the program counter on (RDTSC in a polling loop) or a PAUSE
  // leaves translated code. Only the engine sees these bytes; the
  // foundation, a debugger and the emulator's own disassembly see the
  // image's (code reading itself as data would see the rewrite).
  e.code = PageBuffer(e.flash.size());
  std::memcpy(e.code.data(), e.flash.data(), e.flash.size());
  for (size_t i = 0; i < e.sites.size(); ++i) {
    const Engine::Site& site = e.sites[i];
    if (site.hooked()) continue;
    if (site.length < 2) throw std::runtime_error("a site too short to rewrite at " + Describe(site.address));
    uint8_t* at = e.code.data() + (site.address - e.flash_base);
    std::memset(at, 0x3E, site.length - 2);
    at[site.length - 2] = 0xE4;
    at[site.length - 1] = static_cast<uint8_t>(i);
    e.rewritten[site.address] = static_cast<uint32_t>(i);
  }
  e.MapHost(e.flash_base, e.code.size(), UC_PROT_READ | UC_PROT_EXEC, e.code.data(), "the image");

  // Everything else above 2 GiB is the machine's.
  const std::pair<uint64_t, uint64_t> windows[] = {{kMmioBase, e.flash_base}, {flash_end, 0x100000000ull}};
  for (const auto& [begin, end] : windows) {
    if (end <= begin) continue;
    // The library keeps the window's address for the callbacks.
    e.targets.push_back(std::make_unique<Engine::HookTarget>(Engine::HookTarget{&e, begin}));
    Engine::HookTarget* window = e.targets.back().get();
    Check(uc_mmio_map(uc_, begin, static_cast<size_t>(end - begin), &MmioReadHook, window, &MmioWriteHook, window),
          "cannot map the machine's MMIO at " + Hex(begin));
    e.mmio_windows.push_back({begin, end - begin});
  }

  // The stack ends exactly at its configured size: the page below is unmapped.
  // The library sends every store to its memory down a slow path that
  // looks for translated code to throw away (allocating as it goes); the
  // stack takes most of the module's stores, and a window the emulator
  // serves itself costs a fraction of that, reads included.
  e.stack_size = config.stack_size;
  e.stack = PageBuffer(e.stack_size);
  e.stack_data = e.stack.data();
  e.deepest_store = UINT32_MAX;
  std::memset(e.stack.data(), kStackFill, e.stack.size());
  Check(uc_mmio_map(uc_, kStackBottom, e.stack.size(), &StackReadHook, &e, &StackWriteHook, &e),
        "cannot map the stack at " + Hex(kStackBottom));

  // Each hooked site alone carries an instruction hook; each block of the image one block hook.
  for (size_t i = 0; i < e.sites.size(); ++i) {
    if (!e.sites[i].hooked()) continue;
    e.targets.push_back(std::make_unique<Engine::HookTarget>(Engine::HookTarget{&e, i}));
    e.image_hooks.push_back(e.Hook(UC_HOOK_CODE, reinterpret_cast<void*>(&SiteHook), e.targets.back().get(),
                                   e.sites[i].address, e.sites[i].address));
  }
  e.image_hooks.push_back(e.Hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&BlockHook), &e, e.image_base,
                                 e.image_base + e.image_size - 1));
  e.blocks.assign(e.image_size, Engine::Block{});
  e.block_table = e.blocks.data();
  e.file_bytes = std::move(file_bytes);
  e.map_bytes = std::move(map_bytes);
  e.load_address = config.load_address;
  e.loaded = true;
  e.reusable = true;
}

void Emulator::FindSites() {
  Engine& e = *engine_;
  using Site = Engine::Site;
  // The instructions the library cannot hook by themselves, each in the
  // platform layer's function of that name.
  struct NamedSite {
    const char* function;
    uint8_t opcode[2];
    unsigned length;
    Site::Kind kind;
  };
  static const NamedSite named[] = {
      {"ReadTsc", {0x0F, 0x31}, 2, Site::Rdtsc},     {"ReadMsr64", {0x0F, 0x32}, 2, Site::Rdmsr},
      {"WriteMsr64", {0x0F, 0x30}, 2, Site::Wrmsr},  {"CpuPause", {0xF3, 0x90}, 2, Site::Pause},
      {"CpuDeadLoop", {0xF4, 0x00}, 1, Site::Halt},  {"GetSecCapabilities", {0x0F, 0x37}, 2, Site::GetSec},
  };
  const uint8_t* code = e.flash.data() + (e.image_base - e.flash_base);
  // A function ends where the next one begins; names the linker folded onto
  // the same code (a wrapper identical to its primitive) share its extent.
  auto extent = [&](size_t i) {
    size_t next = i + 1;
    while (next < e.symbols.size() && e.symbols[next].rva == e.symbols[i].rva) ++next;
    const uint32_t end = next < e.symbols.size() ? e.symbols[next].rva : e.image_size;
    return std::min(end, e.image_size);
  };
  for (size_t i = 0; i < e.symbols.size(); ++i) {
    const image::MapSymbol& s = e.symbols[i];
    const std::string name = GlobalFunctionName(s.name);
    if (!IsPlatformFunction(name)) continue;
    const uint32_t end = extent(i);
    for (const auto& n : named) {
      if (name != n.function) continue;
      std::vector<uint32_t> found;
      for (uint32_t at = s.rva; at + n.length <= end; ++at) {
        if (std::memcmp(code + at, n.opcode, n.length) == 0) found.push_back(at);
      }
      if (found.size() != 1) {
        throw std::runtime_error(name + " does not hold exactly one of the instructions the emulator handles for it");
      }
      e.sites.push_back({n.kind, e.image_base + found[0], n.length, 0, 0});
    }
    // The 64-bit MMIO accessors' MOVQ between an MMX register and [register]:
    // the library would split it into two 32-bit device accesses.
    const bool read64 = name == "MmioRead64", write64 = name == "MmioWrite64";
    if (read64 || write64) {
      std::vector<uint32_t> found;
      for (uint32_t at = s.rva; at + 3 <= end; ++at) {
        const uint8_t modrm = code[at + 2];
        if (code[at] == 0x0F && code[at + 1] == (read64 ? 0x6F : 0x7F) && (modrm >> 6) == 0 && (modrm & 7) != 4 &&
            (modrm & 7) != 5) {
          found.push_back(at);
        }
      }
      if (found.size() != 1) throw std::runtime_error(name + " does not hold exactly one MOVQ through a register");
      const uint8_t modrm = code[found[0] + 2];
      e.sites.push_back({read64 ? Site::MmioRead64 : Site::MmioWrite64, e.image_base + found[0], 3,
                         static_cast<unsigned>(modrm & 7), static_cast<unsigned>((modrm >> 3) & 7)});
    }
    // The random-number instruction into a 32-bit register: 0F C7, mod 11, reg 6.
    if (name == "ReadRandom32") {
      std::vector<uint32_t> found;
      for (uint32_t at = s.rva; at + 3 <= end; ++at) {
        if (code[at] == 0x0F && code[at + 1] == 0xC7 && (code[at + 2] & 0xF8) == 0xF0) found.push_back(at);
      }
      if (found.size() != 1) throw std::runtime_error(name + " does not hold exactly one RDRAND into a register");
      e.sites.push_back({Site::Rdrand, e.image_base + found[0], 3, static_cast<unsigned>(code[found[0] + 2] & 7), 0});
    }
    e.platform_code.push_back({e.image_base + s.rva, e.image_base + end});
    // Control-register 4 moves, wherever the platform layer has them: 0F 20/22, mod 11, reg 4.
    for (uint32_t at = s.rva; at + 3 <= end; ++at) {
      if (code[at] == 0x0F && (code[at + 1] == 0x20 || code[at + 1] == 0x22) && (code[at + 2] & 0xF8) == 0xE0) {
        e.sites.push_back({code[at + 1] == 0x20 ? Site::ReadCr4 : Site::WriteCr4, e.image_base + at, 3,
                           static_cast<unsigned>(code[at + 2] & 7), 0});
      }
    }
  }
  if (e.platform_code.empty()) {
    throw std::runtime_error("the link map names none of the hardware-access functions, where the emulator finds "
                             "the instructions it must handle");
  }
  FindDeviceMoves();
}

// The hardware layer's 8-, 16- and 32-bit device accesses, inlined wherever
// the optimiser put them: moves with an explicit DS override, which only
// that layer writes. A sweep of the code finds them.
void Emulator::FindDeviceMoves() {
  Engine& e = *engine_;
  const uint8_t* code = e.flash.data() + (e.image_base - e.flash_base);
  cs_option(e.disassembler, CS_OPT_SKIPDATA, CS_OPT_ON);
  for (const auto& section : e.sections) {
    if ((section.characteristics & image::kScnCntCode) == 0) continue;
    const uint32_t rva = section.address - e.image_base;
    cs_insn* insn = nullptr;
    const size_t count =
        cs_disasm(e.disassembler, code + rva, std::min(section.size, e.image_size - rva), section.address, 0, &insn);
    for (size_t i = 0; i < count; ++i) {
      // The segment prefix group, wherever the operand-size prefix put it.
      const cs_x86& x = insn[i].detail->x86;
      if (insn[i].id != X86_INS_MOV || x.prefix[1] != X86_PREFIX_DS || x.op_count != 2) continue;
      Engine::Site site{Engine::Site::DeviceMove, static_cast<GuestAddr>(insn[i].address), insn[i].size, 0, 0};
      site.store = x.operands[0].type == X86_OP_MEM;
      const cs_x86_op& mem = x.operands[site.store ? 0 : 1];
      const cs_x86_op& other = x.operands[site.store ? 1 : 0];
      if (mem.type != X86_OP_MEM) continue;
      auto reg = [&](unsigned r) { return r == X86_REG_INVALID ? 0 : EngineRegister(cs_reg_name(e.disassembler, r)); };
      site.memory = {reg(mem.mem.base), reg(mem.mem.index), static_cast<uint32_t>(mem.mem.scale),
                     static_cast<uint32_t>(mem.mem.disp), mem.size};
      if (other.type == X86_OP_REG) {
        site.value_reg = reg(other.reg);
      } else if (site.store && other.type == X86_OP_IMM) {
        site.immediate = static_cast<uint32_t>(other.imm);
      } else {
        continue;
      }
      const bool base_ok = mem.mem.base == X86_REG_INVALID || site.memory.base != 0;
      const bool index_ok = mem.mem.index == X86_REG_INVALID || site.memory.index != 0;
      if (!base_ok || !index_ok || (other.type == X86_OP_REG && site.value_reg == 0) ||
          (mem.size != 1 && mem.size != 2 && mem.size != 4)) {
        throw std::runtime_error("a marked device move the emulator cannot carry out at " +
                                 Describe(site.address));
      }
      e.sites.push_back(site);
    }
    cs_free(insn, count);
  }
  cs_option(e.disassembler, CS_OPT_SKIPDATA, CS_OPT_OFF);
}

std::vector<Emulator::FoundSite> Emulator::FoundSites() const {
  static const char* const kKinds[] = {"rdtsc",      "rdmsr",      "wrmsr",  "pause",     "hlt",
                                       "mov from cr4", "mov to cr4", "getsec", "movq load", "movq store",
                                       "rdrand",     "device move"};
  std::vector<FoundSite> found;
  for (const Engine::Site& site : engine_->sites) {
    found.push_back({kKinds[site.kind], site.address, site.length, Describe(site.address)});
  }
  return found;
}

std::vector<std::pair<GuestAddr, GuestAddr>> Emulator::PlatformCode() const { return engine_->platform_code; }

GuestAddr Emulator::MapCode(const std::vector<uint8_t>& code, const std::string& name) {
  Engine& e = *engine_;
  if (e.scratch.data() == nullptr) {
    e.scratch = PageBuffer(kScratchSize);
    std::memset(e.scratch.data(), kHlt, kScratchSize);
    e.MapHost(kScratchBase, kScratchSize, UC_PROT_READ | UC_PROT_EXEC, e.scratch.data(), "test code");
    e.Hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&BlockHook), &e, kScratchBase, kScratchBase + kScratchSize - 1);
  }
  const uint32_t at = (scratch_used_ + 15) & ~15u;
  if (at + code.size() > kScratchSize) throw std::runtime_error("no room for test code");
  std::memcpy(e.scratch.data() + at, code.data(), code.size());
  scratch_used_ = at + static_cast<uint32_t>(code.size());
  e.scratch_used = true;
  // Code changed under the translator: drop what it cached.
  DropTranslations(uc_, kScratchBase, kScratchBase + kScratchSize);
  e.scratch_blocks.clear();
  scratch_names_[kScratchBase + at] = name;
  return kScratchBase + at;
}

uint8_t* Emulator::Translate(GuestAddr address, uint32_t size) {
  if (address == 0) return nullptr;
  const Engine& e = *engine_;
  auto in = [&](GuestAddr base, uint32_t length) {
    return address >= base && uint64_t(address) + size <= uint64_t(base) + length;
  };
  if (in(kArenaBase, arena_used_)) return e.arena.data() + (address - kArenaBase);
  if (e.loaded && in(kStackBottom, e.stack.size())) return e.stack.data() + (address - kStackBottom);
  if (e.loaded && in(e.flash_base, e.flash.size())) {
    image_handed_out_ = true;
    return e.flash.data() + (address - e.flash_base);
  }
  if (e.scratch_used && in(kScratchBase, e.scratch.size())) return e.scratch.data() + (address - kScratchBase);
  return nullptr;
}

GuestAddr Emulator::Allocate(uint32_t size, uint32_t alignment, const std::string& purpose) {
  if (alignment == 0) alignment = 8;
  const uint64_t at = (uint64_t(arena_used_) + alignment - 1) / alignment * alignment;
  if (at + size > kArenaSize) throw std::runtime_error("foundation memory exhausted allocating " + purpose);
  arena_used_ = static_cast<uint32_t>(at + std::max(size, 1u));
  regions_.push_back({kArenaBase + static_cast<GuestAddr>(at), size, purpose});
  return kArenaBase + static_cast<GuestAddr>(at);
}

GuestAddr Emulator::Export(const std::string& name, unsigned arg_words, HostHandler handler) {
  const size_t slot = exports_.size();
  if ((slot + 1) * kTrampolineStride > kTrampolineSize) throw std::runtime_error("no trampoline left for " + name);
  if (arg_words > kMaxServiceArgs) throw std::invalid_argument("too many arguments for a service: " + name);
  exports_.push_back({name, arg_words, std::move(handler)});
  // The hook runs the service before this return executes: cdecl, the caller pops.
  engine_->trampolines.data()[slot * kTrampolineStride] = kRet;
  return kTrampolineBase + static_cast<GuestAddr>(slot * kTrampolineStride);
}

bool Emulator::StackAccess(GuestAddr address, void* data, uint32_t size, bool write) {
  const Engine& e = *engine_;
  if (!e.loaded || address < kStackBottom || uint64_t(address) + size > uint64_t(kStackBottom) + e.stack.size()) {
    return false;
  }
  uint8_t* at = e.stack.data() + (address - kStackBottom);
  write ? std::memcpy(at, data, size) : std::memcpy(data, at, size);
  return true;
}

uint32_t Emulator::Reg(int reg) const {
  uint32_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void Emulator::SetReg(int reg, uint32_t value) { uc_reg_write(uc_, reg, &value); }

uint64_t Emulator::Call(GuestAddr function, const std::vector<uint32_t>& args) {
  if (!loaded_) throw std::logic_error("no image loaded");
  uc_context* saved = nullptr;
  uint32_t esp;
  if (depth_ == 0) {
    esp = StackTop();
    uc_x86_mmr idtr{0, machine_.Cpu().idt_base, 8 * 32 - 1, 0};
    uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr);
    SetReg(UC_X86_REG_EBP, 0);
    SetReg(UC_X86_REG_EFLAGS, 0x2);
  } else {
    // A callback from inside a service: it runs on the module's stack, below the caller's frame.
    Check(uc_context_alloc(uc_, &saved), "cannot save the processor state");
    uc_context_save(uc_, saved);
    esp = Reg(UC_X86_REG_ESP);
  }
  std::vector<uint32_t> frame;
  frame.push_back(kTrampolineBase);  // slot 0: back to the host
  frame.insert(frame.end(), args.begin(), args.end());
  esp -= static_cast<uint32_t>(4 * frame.size());
  if (!StackAccess(esp, frame.data(), 4 * static_cast<uint32_t>(frame.size()), true)) {
    if (saved != nullptr) uc_context_free(saved);
    fault_ = EmuFault{"stack overflow calling " + NameOf(function), function, esp, "", ""};
    throw MachineStop(StopReason::Fault, fault_->Format());
  }
  SetReg(UC_X86_REG_ESP, esp);

  ++depth_;
  const uc_err err = uc_emu_start(uc_, function, kTrampolineBase, 0, 0);
  --depth_;
  const uint32_t eip = Reg(UC_X86_REG_EIP);
  // The run stops before the return slot executes, so its hook does not see it.
  if (eip == kTrampolineBase && !pending_) CloseSteps(kTrampolineBase);
  const uint64_t result = uint64_t(Reg(UC_X86_REG_EDX)) << 32 | Reg(UC_X86_REG_EAX);
  if (saved != nullptr) {
    uc_context_restore(uc_, saved);
    uc_context_free(saved);
  }
  if (pending_) {
    std::exception_ptr pending = pending_;
    pending_ = nullptr;
    stopping_ = false;
    std::rethrow_exception(pending);
  }
  if (err != UC_ERR_OK || eip != kTrampolineBase) {
    if (!fault_) {
      fault_ = MakeFault(err != UC_ERR_OK ? std::string("emulation failed (") + uc_strerror(err) + ")"
                                          : "emulation ended outside a return",
                         std::nullopt);
      fault_->pc = eip;
      fault_->function = Describe(eip);
      fault_->instruction = Disassemble(eip);
    }
    throw MachineStop(StopReason::Fault, fault_->Format());
  }
  return result;
}

// The handler is out of line, and so is the fault below: an inlined one
// would cost every hook in the sanitizer build a guarded stack frame for
// its temporaries.
template <class F>
void Emulator::Guard(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    Caught();
  }
}

void Emulator::Caught() noexcept {
  if (!pending_) pending_ = std::current_exception();
  stopping_ = true;
  uc_emu_stop(uc_);
}

// The engine may finish the block it is in after a stop was asked for: its
// further device accesses reach nothing, as the host build's end there.
template <class F>
void Emulator::DeviceAccess(F&& body) noexcept {
  if (pending_) {
    access_ = {};
    return;
  }
  Guard([&] {
    const uint64_t before = machine_.Trace().Unmodelled();
    body();
    if (strict_devices_ && machine_.Trace().Unmodelled() != before) UnmodelledAccess();
  });
  access_ = {};
}

void Emulator::UnmodelledAccess() {
  const auto& entries = machine_.Trace().Entries();
  RaiseFault(std::string("access to an unmodelled device"),
             entries.empty() ? std::nullopt : std::optional<GuestAddr>(static_cast<GuestAddr>(entries.back().address)));
}

void Emulator::OnTrampoline(uint32_t address) {
  const size_t slot = (address - kTrampolineBase) / kTrampolineStride;
  if ((address - kTrampolineBase) % kTrampolineStride != 0 || slot >= exports_.size()) {
    Guard([&] { RaiseFault("call into foundation memory that holds no service"); });
    return;
  }
  if (slot == 0) {
    CloseSteps(address);
    uc_emu_stop(uc_);
    return;
  }
  if (pending_) return;
  Guard([&] {
    const ExportEntry& x = exports_[slot];
    // On the stack: a polling loop calls a service a million times.
    uint32_t args[kMaxServiceArgs + 1] = {};
    const uint32_t esp = Reg(UC_X86_REG_ESP);
    if (x.arg_words != 0 && !StackAccess(esp + 4, args, 4 * x.arg_words, false)) {
      RaiseFault("arguments of " + x.name + " outside the stack", esp + 4);
    }
    image_handed_out_ = false;
    const uint64_t result = x.handler(args);
    // A service must not write through a pointer into the image (an output
    // argument the module placed in read-only data, say): undo it and stop.
    // The foundation reaches guest memory only through Translate, anew for
    // each access, so a service that was handed no pointer into the image
    // wrote none of it.
    const Engine& e = *engine_;
    if (image_handed_out_ && std::memcmp(e.flash.data(), e.pristine_flash.data(), e.flash.size()) != 0) {
      size_t at = 0;
      while (e.flash.data()[at] == e.pristine_flash[at]) ++at;
      std::memcpy(e.flash.data(), e.pristine_flash.data(), e.flash.size());
      RaiseFault(x.name + " wrote into the image", e.flash_base + static_cast<GuestAddr>(at));
    }
    SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(result));
    SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(result >> 32));
  });
}

void Emulator::TrackSteps(const std::vector<std::string>& names) {
  if (steps_at_.empty()) steps_at_.assign(ImageSize(), 0);
  step_at_ = steps_at_.data();
  for (const auto& name : names) {
    const GuestAddr at = Symbol(name);
    if (at == 0 || step_at_[at - ImageBase()] != 0) continue;
    step_names_.push_back(name);
    step_at_[at - ImageBase()] = static_cast<uint32_t>(step_names_.size());
  }
}

void Emulator::OnStepEntry(uint32_t step) {
  const std::string& name = step_names_[step];
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  uint32_t return_address = 0;
  StackAccess(esp, &return_address, 4, false);
  steps_.push_back({name, true, machine_.Clock().NowNs(), static_cast<unsigned>(open_steps_.size())});
  open_steps_.push_back({name, return_address, esp + 4});
  closing_at_ = return_address;
}

// A step has ended when its return address runs with its frame popped.
void Emulator::CloseSteps(GuestAddr address) {
  if (open_steps_.empty() || open_steps_.back().return_address != address) return;
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  while (!open_steps_.empty() && open_steps_.back().return_address == address && open_steps_.back().esp_after == esp) {
    const std::string name = open_steps_.back().name;
    open_steps_.pop_back();
    steps_.push_back({name, false, machine_.Clock().NowNs(), static_cast<unsigned>(open_steps_.size())});
  }
  closing_at_ = open_steps_.empty() ? kNoStepOpen : open_steps_.back().return_address;
}

// Every transfer of control starts a block, so a function's entry and the
// return address after a call are each the start of one.
EMU_HOT_HOOK void Emulator::OnBlock(GuestAddr address, uint32_t size) {
  // Run at every block: few loads, and no call but on the rare paths.
  if (stopping_) return;
  if (address == closing_at_) CloseSteps(address);
  Engine& e = *hot_engine_;
  const uint32_t offset = address - e.image_base;
  Engine::Block* b = offset < e.image_size ? &e.block_table[offset] : nullptr;
  if (b == nullptr || b->size != size) b = &e.BlockAt(address, size);
  if (instructions_ + b->instructions > step_budget_) return BudgetExhausted();
  instructions_ += b->instructions;
  block_ = address;
  block_size_ = size;
  block_ports_ = 0;
  block_port_list_ = b->port_list;
  block_port_count_ = b->ports;
  if (offset >= e.image_size) return;
  if (record_blocks_ && b->recorded != e.borrowing) {
    b->recorded = e.borrowing;
    RecordBlock(offset, size);
  }
  if (step_at_ != nullptr && step_at_[offset] != 0) {
    // A block the debugger began again at its entry has been entered once.
    if (address == restarted_) {
      restarted_ = 0;
      return;
    }
    OnStepEntry(step_at_[offset] - 1);
  }
}

void Emulator::BudgetExhausted() {
  Guard([&] { RaiseFault("step budget of " + std::to_string(step_budget_) + " instructions exhausted"); });
}

void Emulator::RecordBlock(uint32_t offset, uint32_t size) { executed_blocks_[offset] = size; }

void Emulator::OnDeepestStore() { deepest_store_block_ = block_; }

void Emulator::OnSite(size_t index) {
  if (index >= engine_->sites.size() || pending_) return;
  // The debugger sees the instruction before it is carried out.
  if (debug_ && OnDebugInstruction(engine_->sites[index].address)) return;
  CarryOut(index);
}

// MMX registers are the x87 registers' mantissas; the library's own MMX
// register names do not reach them in this version.
void Emulator::MmxAccess(size_t index) {
  const Engine::Site& site = engine_->sites[index];
  struct {
    uint64_t mantissa;
    uint16_t exponent;
  } mmx{};
  if (site.kind == Engine::Site::MmioRead64) {
    mmx = {machine_.MmioRead(Reg(kRegs[site.reg]), 8), 0xFFFF};
    uc_reg_write(uc_, UC_X86_REG_FP0 + site.mmx, &mmx);
  } else {
    uc_reg_read(uc_, UC_X86_REG_FP0 + site.mmx, &mmx);
    machine_.MmioWrite(Reg(kRegs[site.reg]), 8, mmx.mantissa);
  }
}

// The site the port access now being made is, or -1 for a real port
// instruction: the block runs straight through, so the n-th port access
// is its n-th port instruction.
int32_t Emulator::PortSite() const {
  if (block_ports_ >= block_port_count_) return -1;
  return engine_->port_sites[block_port_list_ + block_ports_];
}

void Emulator::CarryOut(size_t index) {
  using Site = Engine::Site;
  const Site& site = engine_->sites[index];
  DeviceAccess([&] {
    uint64_t value = 0;
    switch (site.kind) {
      // Goes to the machine whatever the address, as the host build's access
      // does, so a window placed below 2 GiB (or over the emulator's own
      // memory) is still the device's. A part register is read and written
      // alone, as the move would.
      case Site::DeviceMove: {
        const Site::Operand& m = site.memory;
        const uint32_t address =
            (m.base != 0 ? Reg(m.base) : 0) + (m.index != 0 ? Reg(m.index) * m.scale : 0) + m.disp;
        if (site.store) {
          const uint32_t v = site.value_reg != 0 ? Reg(site.value_reg) : site.immediate;
          machine_.MmioWrite(address, m.size, v & AllOnes(m.size));
        } else {
          SetReg(site.value_reg, static_cast<uint32_t>(machine_.MmioRead(address, m.size)));
        }
        break;
      }
      case Site::MmioRead64:
      case Site::MmioWrite64:
        MmxAccess(index);
        break;
      case Site::Rdtsc:
        value = machine_.ReadTsc();
        SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(value));
        SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(value >> 32));
        break;
      case Site::Rdmsr:
        value = machine_.MsrRead(Reg(UC_X86_REG_ECX));
        SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(value));
        SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(value >> 32));
        break;
      case Site::Wrmsr:
        machine_.MsrWrite(Reg(UC_X86_REG_ECX), uint64_t(Reg(UC_X86_REG_EDX)) << 32 | Reg(UC_X86_REG_EAX));
        break;
      case Site::Pause:
        machine_.Pause();
        break;
      case Site::Halt:
        machine_.Stop(StopReason::DeadLoop, "CpuDeadLoop");
      // Through the machine, as the host build does: traced, and checked as the processor would.
      case Site::ReadCr4:
        SetReg(kRegs[site.reg], machine_.ReadCr4());
        break;
      case Site::WriteCr4:
        machine_.WriteCr4(Reg(kRegs[site.reg]));
        break;
      case Site::GetSec:
        SetReg(UC_X86_REG_EAX, machine_.GetSec(Reg(UC_X86_REG_EAX), Reg(UC_X86_REG_EBX)));
        break;
      case Site::Rdrand: {
        // The machine's source, as the host build draws it: carry set when a
        // value was ready; overflow, sign, zero, adjust and parity cleared.
        const RandomDraw draw = machine_.ReadRandom32();
        SetReg(kRegs[site.reg], draw.value);
        SetReg(UC_X86_REG_EFLAGS, (Reg(UC_X86_REG_EFLAGS) & ~0x8D5u) | (draw.ready ? 1u : 0u));
        break;
      }
    }
    if (site.hooked()) SetReg(UC_X86_REG_EIP, site.address + site.length);
  });
}

uint32_t Emulator::OnIoIn(uint32_t port, int size) {
  const int32_t site = PortSite();
  ++block_ports_;
  access_ = {Access::Port, port, false};
  if (site >= 0) {
    // A rewritten site: the engine puts what is returned into AL, which
    // the site itself may have set.
    CarryOut(static_cast<size_t>(site));
    return Reg(UC_X86_REG_EAX) & static_cast<uint32_t>(AllOnes(static_cast<unsigned>(size)));
  }
  uint32_t value = static_cast<uint32_t>(AllOnes(static_cast<unsigned>(size)));
  DeviceAccess([&] { value = machine_.IoRead(static_cast<uint16_t>(port), static_cast<unsigned>(size)); });
  return value;
}

void Emulator::OnIoOut(uint32_t port, int size, uint32_t value) {
  ++block_ports_;
  access_ = {Access::Port, port, true};
  DeviceAccess([&] { machine_.IoWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value); });
}

void Emulator::OnCpuId() {
  DeviceAccess([&] {
    const CpuIdResult r = machine_.CpuId(Reg(UC_X86_REG_EAX), Reg(UC_X86_REG_ECX));
    SetReg(UC_X86_REG_EAX, r.eax);
    SetReg(UC_X86_REG_EBX, r.ebx);
    SetReg(UC_X86_REG_ECX, r.ecx);
    SetReg(UC_X86_REG_EDX, r.edx);
  });
}

bool Emulator::InPlatformLayer(GuestAddr pc) const {
  for (const auto& [begin, end] : engine_->platform_code) {
    if (pc >= begin && pc < end) return true;
  }
  return false;
}

// Devices are reached only through the hardware-access layer (its
// functions; its marked moves the site hook carries out); a pointer
// that strays into device space from anywhere else is a fault, as it
// would be in the host build. A block never runs from one function into
// another, so the block's start tells whose access it is.
uint64_t Emulator::OnMmioRead(uint64_t address, unsigned size) {
  uint64_t value = AllOnes(size);
  access_ = {Access::Memory, address, false};
  DeviceAccess([&] {
    if (!InPlatformLayer(block_)) {
      RaiseFault("read of device memory outside the hardware-access layer", static_cast<GuestAddr>(address));
    }
    value = machine_.MmioRead(address, size);
  });
  return value;
}

void Emulator::OnMmioWrite(uint64_t address, unsigned size, uint64_t value) {
  access_ = {Access::Memory, address, true};
  DeviceAccess([&] {
    if (!InPlatformLayer(block_)) {
      RaiseFault("write to device memory outside the hardware-access layer", static_cast<GuestAddr>(address));
    }
    machine_.MmioWrite(address, size, value);
  });
}

bool Emulator::OnInvalidMemory(int type, uint64_t address, int) {
  if (pending_) return false;
  access_ = {Access::Memory, address, type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT};
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) access_ = {};
  Guard([&] {
    const GuestAddr a = static_cast<GuestAddr>(address);
    const uint32_t esp = Reg(UC_X86_REG_ESP);
    const bool near_stack = a < kStackBottom && a >= kStackBottom - kStackGuard;
    if ((near_stack || esp < kStackBottom) && esp >= kStackBottom - kStackGuard) {
      RaiseFault("stack overflow past " + std::to_string(StackSize()) + " bytes", a);
    }
    const Engine& e = *engine_;
    switch (type) {
      case UC_MEM_WRITE_PROT:
        RaiseFault(a >= e.flash_base && a < e.flash_base + e.flash.size() ? "write into the image"
                                                                          : "write into read-only memory",
                   a);
      case UC_MEM_FETCH_PROT: RaiseFault("execution outside code", a);
      case UC_MEM_READ_UNMAPPED: RaiseFault("read outside mapped memory and devices", a);
      case UC_MEM_WRITE_UNMAPPED: RaiseFault("write outside mapped memory and devices", a);
      case UC_MEM_FETCH_UNMAPPED: RaiseFault("execution outside mapped memory", a);
      default: RaiseFault("invalid memory access", a);
    }
  });
  access_ = {};
  return false;
}

void Emulator::OnInterrupt(uint32_t number) {
  Guard([&] {
    if (number == 6) RaiseFault("invalid instruction");
    RaiseFault("processor exception " + std::to_string(number));
  });
}

bool Emulator::OnInvalidInstruction() {
  Guard([&] { RaiseFault("invalid instruction"); });
  return false;
}

// The engine brings the program counter up to date at instruction hooks,
// block starts and processor exceptions, not at the memory and port
// accesses it makes inside a block: there the access's instruction is
// found among the block's.
GuestAddr Emulator::FaultPc() const {
  const GuestAddr eip = Reg(UC_X86_REG_EIP);
  if (access_.kind == Access::None || block_size_ == 0 || eip < block_ || eip >= block_ + block_size_) return eip;
  return AccessingInstruction();
}

// The block runs straight through, and every register but the program
// counter is current when an access calls back: the instruction is the
// n-th port instruction for the n-th port access, and for a memory access
// the first whose operand, on the registers as they are, covers the address.
GuestAddr Emulator::AccessingInstruction() const {
  const Engine& e = *engine_;
  const uint8_t* code = e.Code(block_, block_size_);
  if (code == nullptr) return block_;
  auto reg = [&](unsigned r) -> uint64_t {
    static const std::pair<x86_reg, int> kRegs[] = {
        {X86_REG_EAX, UC_X86_REG_EAX}, {X86_REG_ECX, UC_X86_REG_ECX}, {X86_REG_EDX, UC_X86_REG_EDX},
        {X86_REG_EBX, UC_X86_REG_EBX}, {X86_REG_ESP, UC_X86_REG_ESP}, {X86_REG_EBP, UC_X86_REG_EBP},
        {X86_REG_ESI, UC_X86_REG_ESI}, {X86_REG_EDI, UC_X86_REG_EDI}};
    for (const auto& [cs, ucr] : kRegs) {
      if (cs == r) return Reg(ucr);
    }
    return 0;
  };
  auto covers = [&](uint64_t begin, unsigned size) {
    const uint32_t from = static_cast<uint32_t>(begin);
    return static_cast<uint32_t>(access_.address - from) < std::max(size, 1u);
  };
  GuestAddr found = 0, first_of_kind = 0;
  unsigned ports = 0;
  cs_insn* insn = cs_malloc(e.disassembler);
  const uint8_t* at = code;
  size_t left = block_size_;
  uint64_t pc = block_;
  while (found == 0 && left > 0 && cs_disasm_iter(e.disassembler, &at, &left, &pc, insn)) {
    const GuestAddr here = static_cast<GuestAddr>(insn->address);
    const cs_x86& x = insn->detail->x86;
    // A rewritten site runs as a port read.
    if (IsPortInstruction(insn->id) || e.rewritten.count(here) != 0) {
      if (access_.kind == Access::Port && ++ports == block_ports_) found = here;
      continue;
    }
    switch (insn->id) {
      case X86_INS_PUSH: case X86_INS_CALL: case X86_INS_PUSHAL: case X86_INS_PUSHFD:
        if (access_.write && covers(reg(X86_REG_ESP) - 32, 32)) found = here;
        break;
      case X86_INS_POP: case X86_INS_RET: case X86_INS_POPAL: case X86_INS_POPFD:
        if (!access_.write && covers(reg(X86_REG_ESP), 32)) found = here;
        break;
      case X86_INS_LEAVE:
        if (!access_.write && covers(reg(X86_REG_EBP), 4)) found = here;
        break;
      default: break;
    }
    if (access_.kind != Access::Memory) continue;
    for (uint8_t i = 0; i < x.op_count && found == 0; ++i) {
      const cs_x86_op& op = x.operands[i];
      if (op.type != X86_OP_MEM || insn->id == X86_INS_LEA || insn->id == X86_INS_NOP) continue;
      const bool writes = (op.access & CS_AC_WRITE) != 0, reads = (op.access & CS_AC_READ) != 0;
      if (access_.write ? !writes : !reads) continue;
      if (first_of_kind == 0) first_of_kind = here;
      const uint64_t ea = reg(op.mem.base) + reg(op.mem.index) * static_cast<uint64_t>(op.mem.scale) +
                          static_cast<uint64_t>(op.mem.disp);
      if (covers(ea, op.size)) found = here;
    }
  }
  cs_free(insn, 1);
  if (found != 0) return found;
  return first_of_kind != 0 ? first_of_kind : block_;
}

EmuFault Emulator::MakeFault(const std::string& kind, std::optional<GuestAddr> data_address) const {
  EmuFault f;
  f.kind = kind;
  f.pc = FaultPc();
  f.data_address = data_address;
  f.function = Describe(f.pc);
  f.instruction = Disassemble(f.pc);
  return f;
}

void Emulator::RaiseFault(const std::string& kind, std::optional<GuestAddr> data_address) {
  fault_ = MakeFault(kind, data_address);
  if (debug_ && debug_->debugger.fault) debug_->debugger.fault(*fault_);
  throw MachineStop(StopReason::Fault, fault_->Format());
}

std::string Emulator::Disassemble(GuestAddr pc) const {
  // The image's bytes, not the engine's rewrite of its sites.
  const std::vector<uint8_t> read = ReadMemory(pc, 16);
  const uint8_t* bytes = read.data();
  const size_t available = read.size();
  const Engine& e = *engine_;
  if (available == 0) return "";
  std::string text;
  cs_insn* insn = nullptr;
  if (cs_disasm(e.disassembler, bytes, available, pc, 1, &insn) == 1) {
    text = std::string(insn[0].mnemonic) + (insn[0].op_str[0] ? " " : "") + insn[0].op_str + " (";
    for (uint16_t i = 0; i < insn[0].size; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, i ? " %02X" : "%02X", insn[0].bytes[i]);
      text += b;
    }
    text += ")";
    cs_free(insn, 1);
  }
  if (text.empty()) {
    char b[8];
    text = "undecodable (";
    for (size_t i = 0; i < std::min<size_t>(available, 4); ++i) {
      std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
      text += b;
    }
    text += ")";
  }
  return text;
}

GuestAddr Emulator::Symbol(const std::string& name) const {
  for (const auto& s : engine_->symbols) {
    if (image::PlainSymbolName(s.name) == name) return ImageBase() + s.rva;
  }
  return 0;
}

std::string Emulator::Describe(GuestAddr pc) const {
  char offset[16];
  if (loaded_ && pc >= ImageBase() && pc < ImageBase() + ImageSize()) {
    const image::MapSymbol* s = image::SymbolAt(engine_->symbols, pc - ImageBase());
    if (s == nullptr) return "image header";
    std::snprintf(offset, sizeof offset, "+0x%X", pc - ImageBase() - s->rva);
    return image::PlainSymbolName(s->name) + offset;
  }
  if (pc >= kTrampolineBase && pc < kTrampolineBase + kTrampolineSize) {
    const size_t slot = (pc - kTrampolineBase) / kTrampolineStride;
    return slot < exports_.size() ? exports_[slot].name : "foundation trampolines";
  }
  if (!scratch_names_.empty() && pc >= kScratchBase && pc < kScratchBase + kScratchSize) {
    auto it = scratch_names_.upper_bound(pc);
    if (it != scratch_names_.begin()) {
      --it;
      std::snprintf(offset, sizeof offset, "+0x%X", pc - it->first);
      return it->second + offset;
    }
  }
  return "";
}

std::string Emulator::NameOf(GuestAddr function) const {
  if (function >= kTrampolineBase && function < kTrampolineBase + kTrampolineSize &&
      (function - kTrampolineBase) % kTrampolineStride == 0) {
    const size_t slot = (function - kTrampolineBase) / kTrampolineStride;
    if (slot != 0 && slot < exports_.size()) return exports_[slot].name;
  }
  const std::string described = Describe(function);
  if (!described.empty() && described.find('+') == std::string::npos) return described;
  if (described.size() > 4 && described.compare(described.size() - 4, 4, "+0x0") == 0) {
    return described.substr(0, described.size() - 4);
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", function);
  return buffer;
}

std::string Emulator::PeakStackFunction() const {
  if (deepest_store_block_ == 0) return "";
  const std::string where = Describe(deepest_store_block_);
  return where.substr(0, where.find('+'));
}

uint32_t Emulator::PeakStack() const {
  const Engine& e = *engine_;
  if (!e.loaded) return 0;
  uint32_t untouched = 0;
  while (untouched < e.stack_size && e.stack.data()[untouched] == kStackFill) ++untouched;
  return e.stack_size - untouched;
}

// The debugger. Its hooks cost nothing until it attaches: a breakpoint is a
// code hook on its one address, stepping one over the image, and a block
// hook over the image looks for an interrupt now and then.

void Emulator::AttachDebugger(Debugger debugger) {
  if (!loaded_) throw std::logic_error("no image loaded");
  if (depth_ != 0) throw std::logic_error("a debugger attaches between runs");
  DetachDebugger();
  debug_ = std::make_unique<DebugState>();
  debug_->debugger = std::move(debugger);
  Engine& e = *engine_;
  if (debug_->debugger.poll) {
    debug_->poll_hook = e.Hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&DebugBlockHook), &e, e.image_base,
                               e.image_base + e.image_size - 1);
    Retranslate();
  }
}

void Emulator::DetachDebugger() {
  if (!debug_) return;
  for (const auto& [address, hook] : debug_->breakpoints) uc_hook_del(uc_, hook);
  if (debug_->step_hook != 0) uc_hook_del(uc_, debug_->step_hook);
  if (debug_->poll_hook != 0) uc_hook_del(uc_, debug_->poll_hook);
  debug_.reset();
  // Code translated with the hooks would go on calling into the library
  // for them, in this boot and in the next ones on the engine.
  Retranslate();
}

void Emulator::Retranslate() {
  const Engine& e = *engine_;
  DropTranslations(uc_, e.image_base, uint64_t(e.image_base) + e.image_size);
}

void Emulator::SetBreakpoints(const std::set<GuestAddr>& addresses) {
  if (!debug_) return;
  Engine& e = *engine_;
  auto& hooks = debug_->breakpoints;
  for (auto it = hooks.begin(); it != hooks.end();) {
    if (addresses.count(it->first) != 0) {
      ++it;
      continue;
    }
    uc_hook_del(uc_, it->second);
    it = hooks.erase(it);
  }
  bool added = false;
  for (const GuestAddr a : addresses) {
    if (a < e.image_base || a - e.image_base >= e.image_size || hooks.count(a) != 0) continue;
    hooks[a] = e.Hook(UC_HOOK_CODE, reinterpret_cast<void*>(&DebugCodeHook), &e, a, a);
    added = true;
  }
  if (added) {
    Retranslate();
    debug_->changed = true;
  }
}

void Emulator::SetStepping(bool on) {
  if (!debug_ || on == (debug_->step_hook != 0)) return;
  Engine& e = *engine_;
  if (on) {
    debug_->step_hook = e.Hook(UC_HOOK_CODE, reinterpret_cast<void*>(&DebugCodeHook), &e, e.image_base,
                               e.image_base + e.image_size - 1);
  } else {
    uc_hook_del(uc_, debug_->step_hook);
    debug_->step_hook = 0;
  }
  // Off too: what was translated for stepping would call the hook's remains at every instruction.
  Retranslate();
  debug_->changed = true;
}

// Returns whether the instruction at pc is not to run now (the block is
// begun again there, or the debugger moved on), for a site hook.
bool Emulator::OnDebugInstruction(GuestAddr pc) {
  if (!debug_ || pending_) return false;
  DebugState& d = *debug_;
  if (pc == d.resuming && !d.interrupt) {
    // Another hook on the instruction stopped at, or the first on it once
    // its block has begun again.
    if (instructions_ == d.resuming_count) return false;
    if (d.restarted && instructions_ > d.resuming_count) {
      d.restarted = false;
      d.resuming_count = instructions_;
      return false;
    }
  }
  d.resuming = 0;
  d.restarted = false;
  if (d.step_hook == 0 && d.breakpoints.count(pc) == 0) return false;
  d.interrupt = false;
  d.changed = false;
  Guard([&] { d.debugger.stop(pc); });
  d.resuming = pc;
  d.resuming_count = instructions_;
  if (pending_) return false;
  // The debugger moved the program counter: the run goes on there.
  if (Reg(UC_X86_REG_EIP) != pc) return true;
  // New hooks hold only for code translated after them, which the block
  // running now was not.
  if (!d.changed) return false;
  RestartAt(pc);
  d.resuming_count = instructions_;
  d.restarted = true;
  return true;
}

void Emulator::OnDebugBlock() {
  if (!debug_ || pending_ || (++debug_->blocks & 0xFFF) != 0) return;
  bool stop = false;
  Guard([&] { stop = debug_->debugger.poll(); });
  if (!stop || pending_) return;
  // Stepping from the next block on.
  debug_->interrupt = true;
  SetStepping(true);
  SetReg(UC_X86_REG_EIP, Reg(UC_X86_REG_EIP));
}

void Emulator::RestartAt(GuestAddr pc) {
  Engine& e = *engine_;
  const uint8_t* code = e.Code(block_, block_size_);
  if (code != nullptr && pc >= block_ && pc < block_ + block_size_) {
    const uint32_t counted = e.BlockAt(block_, block_size_).instructions;
    uint32_t before = 0;
    cs_insn* insn = cs_malloc(e.disassembler);
    const uint8_t* at = code;
    size_t left = pc - block_;
    uint64_t address = block_;
    while (left > 0 && cs_disasm_iter(e.disassembler, &at, &left, &address, insn)) ++before;
    cs_free(insn, 1);
    if (before < counted) instructions_ -= counted - before;
  }
  restarted_ = pc;
  SetReg(UC_X86_REG_EIP, pc);
}

namespace {
constexpr int kDebugRegisters[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                   UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                   UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_SS,
                                   UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};
constexpr size_t kWritableRegisters = 10;  // up to eflags
static_assert(sizeof(Emulator::Registers) == sizeof kDebugRegisters, "one value per register");
}  // namespace

Emulator::Registers Emulator::ReadRegisters() const {
  uint32_t values[std::size(kDebugRegisters)];
  for (size_t i = 0; i < std::size(kDebugRegisters); ++i) values[i] = Reg(kDebugRegisters[i]);
  Registers r;
  std::memcpy(&r, values, sizeof r);
  return r;
}

void Emulator::WriteRegisters(const Registers& registers) {
  uint32_t values[std::size(kDebugRegisters)];
  std::memcpy(values, &registers, sizeof values);
  // Only what changed: a program counter written moves the run there.
  for (size_t i = 0; i < kWritableRegisters; ++i) {
    if (values[i] != Reg(kDebugRegisters[i])) SetReg(kDebugRegisters[i], values[i]);
  }
}

std::pair<uint8_t*, uint32_t> Emulator::DebugMemory(GuestAddr address, bool write) const {
  const Engine& e = *engine_;
  struct Area {
    bool present;
    GuestAddr base;
    uint32_t size;
    uint8_t* host;
    bool writable;
  };
  const Area areas[] = {
      {true, kArenaBase, kArenaSize, e.arena.data(), true},
      {e.loaded, kStackBottom, e.stack.size(), e.stack.data(), true},
      {e.loaded, e.flash_base, e.flash.size(), e.flash.data(), false},
      {true, kTrampolineBase, kTrampolineSize, e.trampolines.data(), false},
      {e.scratch_used, kScratchBase, e.scratch.size(), e.scratch.data(), false},
  };
  for (const Area& a : areas) {
    if (a.present && address >= a.base && address - a.base < a.size && (a.writable || !write)) {
      return {a.host + (address - a.base), a.size - (address - a.base)};
    }
  }
  return {nullptr, 0};
}

std::vector<uint8_t> Emulator::ReadMemory(GuestAddr address, uint32_t size) const {
  std::vector<uint8_t> bytes;
  // Area by area: a read may run from one into the next, or off the end.
  while (bytes.size() < size) {
    const auto [host, available] = DebugMemory(address + static_cast<GuestAddr>(bytes.size()), false);
    if (host == nullptr) break;
    bytes.insert(bytes.end(), host, host + std::min<size_t>(available, size - bytes.size()));
  }
  return bytes;
}

bool Emulator::WriteMemory(GuestAddr address, const std::vector<uint8_t>& bytes) {
  const auto [host, available] = DebugMemory(address, true);
  if (host == nullptr || available < bytes.size()) return false;
  std::memcpy(host, bytes.data(), bytes.size());
  return true;
}

}  // namespace sim::emu
