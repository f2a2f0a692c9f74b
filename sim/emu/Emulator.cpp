#include "sim/emu/Emulator.h"

#include <capstone/capstone.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "image/Files.h"

namespace sim::emu {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint8_t kStackFill = 0xA5;
constexpr uint8_t kErasedFlash = 0xFF;
constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kHlt = 0xF4;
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

bool IsPlatformFunction(const std::string& name) {
  return !name.empty() && std::find(std::begin(kPlatformFunctions), std::end(kPlatformFunctions), name) !=
                              std::end(kPlatformFunctions);
}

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

Emulator& Self(void* user) { return *static_cast<Emulator*>(user); }

// The library's callbacks; each hands over to the emulator.
void TrampolineHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  Self(user).OnTrampoline(static_cast<uint32_t>(address));
}
void ImageHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  Self(user).OnImageInstruction(static_cast<GuestAddr>(address));
}
uint32_t InHook(uc_engine*, uint32_t port, int size, void* user) { return Self(user).OnIoIn(port, size); }
void OutHook(uc_engine*, uint32_t port, int size, uint32_t value, void* user) { Self(user).OnIoOut(port, size, value); }
int CpuIdHook(uc_engine*, void* user) {
  Self(user).OnCpuId();
  return 1;  // the instruction is done
}
bool InvalidMemoryHook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  return Self(user).OnInvalidMemory(type, address, size);
}
void InterruptHook(uc_engine*, uint32_t number, void* user) { Self(user).OnInterrupt(number); }
bool InvalidInstructionHook(uc_engine*, void* user) { return Self(user).OnInvalidInstruction(); }

using MmioWindow = Emulator::MmioWindow;
uint64_t MmioReadHook(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* w = static_cast<MmioWindow*>(user);
  return w->emulator->OnMmioRead(w->base + offset, size);
}
void MmioWriteHook(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* w = static_cast<MmioWindow*>(user);
  w->emulator->OnMmioWrite(w->base + offset, size, value);
}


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

Emulator::Emulator(Machine& machine) : machine_(machine) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "cannot start the CPU emulator");

  arena_ = PageBuffer(kArenaSize);
  MapHost(kArenaBase, kArenaSize, UC_PROT_READ | UC_PROT_WRITE, arena_.data(), "foundation memory");

  trampolines_ = PageBuffer(kTrampolineSize);
  std::memset(trampolines_.data(), kHlt, kTrampolineSize);
  MapHost(kTrampolineBase, kTrampolineSize, UC_PROT_READ | UC_PROT_EXEC, trampolines_.data(), "trampolines");
  exports_.push_back({"return to the foundation", 0, nullptr});
  Hook(UC_HOOK_CODE, reinterpret_cast<void*>(&TrampolineHook), kTrampolineBase,
       kTrampolineBase + kTrampolineSize - 1);

  Hook(UC_HOOK_INSN, reinterpret_cast<void*>(&InHook), 1, 0, UC_X86_INS_IN);
  Hook(UC_HOOK_INSN, reinterpret_cast<void*>(&OutHook), 1, 0, UC_X86_INS_OUT);
  Hook(UC_HOOK_INSN, reinterpret_cast<void*>(&CpuIdHook), 1, 0, UC_X86_INS_CPUID);
  Hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&InvalidMemoryHook), 1, 0);
  Hook(UC_HOOK_INTR, reinterpret_cast<void*>(&InterruptHook), 1, 0);
  Hook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&InvalidInstructionHook), 1, 0);
}

Emulator::~Emulator() {
  if (uc_ != nullptr) uc_close(uc_);
}

void Emulator::MapHost(GuestAddr base, uint32_t size, uint32_t prot, uint8_t* host, const std::string& what) {
  Check(uc_mem_map_ptr(uc_, base, size, prot, host), "cannot map " + what + " at " + Hex(base));
}

void Emulator::Hook(int type, void* callback, uint64_t begin, uint64_t end, int instruction) {
  uc_hook handle;
  const uc_err err = instruction < 0 ? uc_hook_add(uc_, &handle, type, callback, this, begin, end)
                                     : uc_hook_add(uc_, &handle, type, callback, this, begin, end, instruction);
  Check(err, "cannot hook the CPU emulator");
}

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
  std::vector<uint8_t> bytes = std::move(*read);
  std::string error;
  if (!image::Rebase(bytes, config.load_address, &error)) throw std::runtime_error(path + ": " + error);
  const auto pe = image::ParsePe(bytes, &error);
  if (!pe) throw std::runtime_error(path + ": " + error);
  if (config.load_address % 32 != 0 || config.load_address < kMmioBase ||
      uint64_t(config.load_address) + pe->size_of_image > 0x100000000ull) {
    throw std::runtime_error("execute-in-place address " + Hex(config.load_address) +
                             " is not 32-byte aligned in the flash window below 4 GiB");
  }
  if (config.stack_size == 0 || config.stack_size % 4 != 0 || config.stack_size > kArenaBase) {
    throw std::runtime_error("stack size must be a non-zero multiple of 4 bytes");
  }

  image_base_ = config.load_address;
  entry_ = image_base_ + pe->entry_rva;
  image_size_ = static_cast<uint32_t>(std::max<size_t>(bytes.size(), pe->size_of_image));
  for (const auto& s : pe->sections) {
    sections_.push_back({s.name, image_base_ + s.virtual_address, s.virtual_size, s.characteristics});
  }

  // The image's pages, with erased flash around it; read-only and executable.
  flash_base_ = PageFloor(image_base_);
  const uint64_t flash_end = PageCeil(uint64_t(image_base_) + image_size_);
  flash_ = PageBuffer(static_cast<uint32_t>(flash_end - flash_base_));
  std::memset(flash_.data(), kErasedFlash, flash_.size());
  std::memcpy(flash_.data() + (image_base_ - flash_base_), bytes.data(), bytes.size());
  MapHost(flash_base_, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data(), "the image");
  pristine_flash_.assign(flash_.data(), flash_.data() + flash_.size());

  // Everything else above 2 GiB is the machine's.
  const std::pair<uint64_t, uint64_t> windows[] = {{kMmioBase, flash_base_}, {flash_end, 0x100000000ull}};
  for (const auto& [begin, end] : windows) {
    if (end <= begin) continue;
    // The library keeps the window's address for the callbacks.
    mmio_windows_.push_back(std::make_unique<MmioWindow>(MmioWindow{this, begin}));
    MmioWindow* window = mmio_windows_.back().get();
    Check(uc_mmio_map(uc_, begin, static_cast<size_t>(end - begin), &MmioReadHook, window, &MmioWriteHook, window),
          "cannot map the machine's MMIO at " + Hex(begin));
  }

  // The stack ends exactly at its configured size: the page below is unmapped.
  stack_size_ = config.stack_size;
  stack_ = PageBuffer(stack_size_);
  std::memset(stack_.data(), kStackFill, stack_.size());
  MapHost(kStackBottom, stack_.size(), UC_PROT_READ | UC_PROT_WRITE, stack_.data(), "the stack");

  step_budget_ = config.step_budget;
  strict_devices_ = config.unmodelled_access_faults;
  symbols_ = image::ReadLinkMap(map_path);
  if (symbols_.empty()) throw std::runtime_error("cannot read the link map " + map_path);
  std::sort(symbols_.begin(), symbols_.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });
  actions_.assign(image_size_, 0);
  FindSites();
  Hook(UC_HOOK_CODE, reinterpret_cast<void*>(&ImageHook), image_base_, image_base_ + image_size_ - 1);
  loaded_ = true;
}

void Emulator::FindSites() {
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
  const uint8_t* code = flash_.data() + (image_base_ - flash_base_);
  // A function ends where the next one begins; names the linker folded onto
  // the same code (a wrapper identical to its primitive) share its extent.
  auto extent = [&](size_t i) {
    size_t next = i + 1;
    while (next < symbols_.size() && symbols_[next].rva == symbols_[i].rva) ++next;
    const uint32_t end = next < symbols_.size() ? symbols_[next].rva : image_size_;
    return std::min(end, image_size_);
  };
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const image::MapSymbol& s = symbols_[i];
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
      sites_.push_back({n.kind, image_base_ + found[0], n.length, 0, 0});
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
      sites_.push_back({read64 ? Site::MmioRead64 : Site::MmioWrite64, image_base_ + found[0], 3,
                        static_cast<unsigned>(modrm & 7), static_cast<unsigned>((modrm >> 3) & 7)});
    }
    // The random-number instruction into a 32-bit register: 0F C7, mod 11, reg 6.
    if (name == "ReadRandom32") {
      std::vector<uint32_t> found;
      for (uint32_t at = s.rva; at + 3 <= end; ++at) {
        if (code[at] == 0x0F && code[at + 1] == 0xC7 && (code[at + 2] & 0xF8) == 0xF0) found.push_back(at);
      }
      if (found.size() != 1) throw std::runtime_error(name + " does not hold exactly one RDRAND into a register");
      sites_.push_back({Site::Rdrand, image_base_ + found[0], 3, static_cast<unsigned>(code[found[0] + 2] & 7), 0});
    }
    platform_code_.push_back({image_base_ + s.rva, image_base_ + end});
    // Control-register 4 moves, wherever the platform layer has them: 0F 20/22, mod 11, reg 4.
    for (uint32_t at = s.rva; at + 3 <= end; ++at) {
      if (code[at] == 0x0F && (code[at + 1] == 0x20 || code[at + 1] == 0x22) && (code[at + 2] & 0xF8) == 0xE0) {
        sites_.push_back({code[at + 1] == 0x20 ? Site::ReadCr4 : Site::WriteCr4, image_base_ + at, 3,
                          static_cast<unsigned>(code[at + 2] & 7), 0});
      }
    }
  }
  if (platform_code_.empty()) {
    throw std::runtime_error("the link map names none of the hardware-access functions, where the emulator finds "
                             "the instructions it must handle");
  }
  for (size_t i = 0; i < sites_.size(); ++i) actions_[sites_[i].address - image_base_] = static_cast<int32_t>(i + 1);
}

std::vector<Emulator::FoundSite> Emulator::FoundSites() const {
  static const char* const kKinds[] = {"rdtsc",  "rdmsr",  "wrmsr",  "pause",       "hlt",   "mov from cr4",
                                       "mov to cr4", "getsec", "movq load", "movq store", "rdrand"};
  std::vector<FoundSite> found;
  for (const Site& site : sites_) found.push_back({kKinds[site.kind], site.address, site.length, Describe(site.address)});
  return found;
}

std::vector<std::pair<GuestAddr, GuestAddr>> Emulator::PlatformCode() const { return platform_code_; }

GuestAddr Emulator::MapCode(const std::vector<uint8_t>& code, const std::string& name) {
  if (scratch_.data() == nullptr) {
    scratch_ = PageBuffer(kScratchSize);
    std::memset(scratch_.data(), kHlt, kScratchSize);
    MapHost(kScratchBase, kScratchSize, UC_PROT_READ | UC_PROT_EXEC, scratch_.data(), "test code");
    Hook(UC_HOOK_CODE, reinterpret_cast<void*>(&ImageHook), kScratchBase, kScratchBase + kScratchSize - 1);
  }
  const uint32_t at = (scratch_used_ + 15) & ~15u;
  if (at + code.size() > kScratchSize) throw std::runtime_error("no room for test code");
  std::memcpy(scratch_.data() + at, code.data(), code.size());
  scratch_used_ = at + static_cast<uint32_t>(code.size());
  // Code changed under the translator: drop what it cached.
  uc_ctl_remove_cache(uc_, kScratchBase, kScratchBase + kScratchSize);
  scratch_names_[kScratchBase + at] = name;
  return kScratchBase + at;
}

uint8_t* Emulator::Translate(GuestAddr address, uint32_t size) {
  if (address == 0) return nullptr;
  auto in = [&](GuestAddr base, uint32_t length) {
    return address >= base && uint64_t(address) + size <= uint64_t(base) + length;
  };
  if (in(kArenaBase, arena_used_)) return arena_.data() + (address - kArenaBase);
  if (stack_.data() != nullptr && in(kStackBottom, stack_.size())) return stack_.data() + (address - kStackBottom);
  if (flash_.data() != nullptr && in(flash_base_, flash_.size())) return flash_.data() + (address - flash_base_);
  if (scratch_.data() != nullptr && in(kScratchBase, scratch_.size())) return scratch_.data() + (address - kScratchBase);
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
  exports_.push_back({name, arg_words, std::move(handler)});
  // The hook runs the service before this return executes: cdecl, the caller pops.
  trampolines_.data()[slot * kTrampolineStride] = kRet;
  return kTrampolineBase + static_cast<GuestAddr>(slot * kTrampolineStride);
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
  if (uc_mem_write(uc_, esp, frame.data(), 4 * frame.size()) != UC_ERR_OK) {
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

template <class F>
void Emulator::Guard(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    if (!pending_) pending_ = std::current_exception();
    uc_emu_stop(uc_);
  }
}

template <class F>
void Emulator::DeviceAccess(F&& body) noexcept {
  Guard([&] {
    const uint64_t before = machine_.Trace().Unmodelled();
    body();
    if (strict_devices_ && machine_.Trace().Unmodelled() != before) {
      const auto& entries = machine_.Trace().Entries();
      RaiseFault(std::string("access to an unmodelled device"),
                 entries.empty() ? std::nullopt : std::optional<GuestAddr>(static_cast<GuestAddr>(entries.back().address)));
    }
  });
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
  Guard([&] {
    const ExportEntry& e = exports_[slot];
    std::vector<uint32_t> args(e.arg_words + 1, 0);
    const uint32_t esp = Reg(UC_X86_REG_ESP);
    if (e.arg_words != 0 && uc_mem_read(uc_, esp + 4, args.data(), 4 * e.arg_words) != UC_ERR_OK) {
      RaiseFault("arguments of " + e.name + " outside the stack", esp + 4);
    }
    const uint64_t result = e.handler(args.data());
    // A service must not write through a pointer into the image (an output
    // argument the module placed in read-only data, say): undo it and stop.
    if (std::memcmp(flash_.data(), pristine_flash_.data(), flash_.size()) != 0) {
      size_t at = 0;
      while (flash_.data()[at] == pristine_flash_[at]) ++at;
      std::memcpy(flash_.data(), pristine_flash_.data(), flash_.size());
      RaiseFault(e.name + " wrote into the image", flash_base_ + static_cast<GuestAddr>(at));
    }
    SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(result));
    SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(result >> 32));
  });
}

void Emulator::TrackSteps(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const GuestAddr at = Symbol(name);
    if (at == 0 || actions_[at - image_base_] != 0) continue;
    step_names_.push_back(name);
    actions_[at - image_base_] = -static_cast<int32_t>(step_names_.size());
  }
}

void Emulator::OnStepEntry(const std::string& name) {
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  uint32_t return_address = 0;
  uc_mem_read(uc_, esp, &return_address, 4);
  steps_.push_back({name, true, machine_.Clock().NowNs(), static_cast<unsigned>(open_steps_.size())});
  open_steps_.push_back({name, return_address, esp + 4});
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
}

// One hook for every module instruction: the library walks all code hooks
// for each instruction, so sites and steps are found in a table instead.
void Emulator::OnImageInstruction(GuestAddr address) {
  CloseSteps(address);
  if (++instructions_ > step_budget_) {
    Guard([&] { RaiseFault("step budget of " + std::to_string(step_budget_) + " instructions exhausted"); });
    return;
  }
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  if (esp < lowest_esp_) {
    lowest_esp_ = esp;
    lowest_esp_pc_ = address;
  }
  const uint32_t offset = address - image_base_;
  if (offset >= actions_.size() || actions_[offset] == 0) return;
  const int32_t action = actions_[offset];
  if (action > 0) {
    OnSite(static_cast<size_t>(action - 1));
  } else {
    OnStepEntry(step_names_[static_cast<size_t>(-action - 1)]);
  }
}

void Emulator::OnSite(size_t index) {
  if (index >= sites_.size()) return;
  const Site site = sites_[index];
  DeviceAccess([&] {
    static const int kRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                 UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    uint64_t value = 0;
    // MMX registers are the x87 registers' mantissas; the library's own MMX
    // register names do not reach them in this version.
    struct {
      uint64_t mantissa;
      uint16_t exponent;
    } mmx{};
    switch (site.kind) {
      case Site::MmioRead64:
        value = machine_.MmioRead(Reg(kRegs[site.reg]), 8);
        mmx = {value, 0xFFFF};
        uc_reg_write(uc_, UC_X86_REG_FP0 + site.mmx, &mmx);
        break;
      case Site::MmioWrite64:
        uc_reg_read(uc_, UC_X86_REG_FP0 + site.mmx, &mmx);
        machine_.MmioWrite(Reg(kRegs[site.reg]), 8, mmx.mantissa);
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
        return;  // the instruction itself does nothing more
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
        uint32_t flags = 0;
        uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
        flags = (flags & ~0x8D5u) | (draw.ready ? 1u : 0u);
        uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
        break;
      }
    }
    SetReg(UC_X86_REG_EIP, site.address + site.length);
  });
}

uint32_t Emulator::OnIoIn(uint32_t port, int size) {
  uint32_t value = static_cast<uint32_t>(AllOnes(static_cast<unsigned>(size)));
  DeviceAccess([&] { value = machine_.IoRead(static_cast<uint16_t>(port), static_cast<unsigned>(size)); });
  return value;
}

void Emulator::OnIoOut(uint32_t port, int size, uint32_t value) {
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
  for (const auto& [begin, end] : platform_code_) {
    if (pc >= begin && pc < end) return true;
  }
  return false;
}

// Devices are reached only through the hardware-access layer; a pointer
// that strays into device space from anywhere else is a fault, as it
// would be in the host build.
uint64_t Emulator::OnMmioRead(uint64_t address, unsigned size) {
  uint64_t value = AllOnes(size);
  DeviceAccess([&] {
    if (!InPlatformLayer(Reg(UC_X86_REG_EIP))) {
      RaiseFault("read of device memory outside the hardware-access layer", static_cast<GuestAddr>(address));
    }
    value = machine_.MmioRead(address, size);
  });
  return value;
}

void Emulator::OnMmioWrite(uint64_t address, unsigned size, uint64_t value) {
  DeviceAccess([&] {
    if (!InPlatformLayer(Reg(UC_X86_REG_EIP))) {
      RaiseFault("write to device memory outside the hardware-access layer", static_cast<GuestAddr>(address));
    }
    machine_.MmioWrite(address, size, value);
  });
}

bool Emulator::OnInvalidMemory(int type, uint64_t address, int) {
  Guard([&] {
    const GuestAddr a = static_cast<GuestAddr>(address);
    const uint32_t esp = Reg(UC_X86_REG_ESP);
    const bool near_stack = a < kStackBottom && a >= kStackBottom - kStackGuard;
    if ((near_stack || esp < kStackBottom) && esp >= kStackBottom - kStackGuard) {
      RaiseFault("stack overflow past " + std::to_string(stack_size_) + " bytes", a);
    }
    switch (type) {
      case UC_MEM_WRITE_PROT:
        RaiseFault(a >= flash_base_ && a < flash_base_ + flash_.size() ? "write into the image"
                                                                          : "write into read-only memory",
                   a);
      case UC_MEM_FETCH_PROT: RaiseFault("execution outside code", a);
      case UC_MEM_READ_UNMAPPED: RaiseFault("read outside mapped memory and devices", a);
      case UC_MEM_WRITE_UNMAPPED: RaiseFault("write outside mapped memory and devices", a);
      case UC_MEM_FETCH_UNMAPPED: RaiseFault("execution outside mapped memory", a);
      default: RaiseFault("invalid memory access", a);
    }
  });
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

EmuFault Emulator::MakeFault(const std::string& kind, std::optional<GuestAddr> data_address) const {
  EmuFault f;
  f.kind = kind;
  f.pc = Reg(UC_X86_REG_EIP);
  f.data_address = data_address;
  f.function = Describe(f.pc);
  f.instruction = Disassemble(f.pc);
  return f;
}

void Emulator::RaiseFault(const std::string& kind, std::optional<GuestAddr> data_address) {
  fault_ = MakeFault(kind, data_address);
  throw MachineStop(StopReason::Fault, fault_->Format());
}

std::string Emulator::Disassemble(GuestAddr pc) const {
  uint8_t bytes[16];
  size_t available = 0;
  while (available < sizeof bytes && uc_mem_read(uc_, pc + available, bytes + available, 1) == UC_ERR_OK) ++available;
  if (available == 0) return "";
  std::string text;
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) == CS_ERR_OK) {
    cs_insn* insn = nullptr;
    if (cs_disasm(handle, bytes, available, pc, 1, &insn) == 1) {
      text = std::string(insn[0].mnemonic) + (insn[0].op_str[0] ? " " : "") + insn[0].op_str + " (";
      for (uint16_t i = 0; i < insn[0].size; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", insn[0].bytes[i]);
        text += b;
      }
      text += ")";
      cs_free(insn, 1);
    }
    cs_close(&handle);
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
  for (const auto& s : symbols_) {
    if (image::PlainSymbolName(s.name) == name) return image_base_ + s.rva;
  }
  return 0;
}

std::string Emulator::Describe(GuestAddr pc) const {
  char offset[16];
  if (loaded_ && pc >= image_base_ && pc < image_base_ + image_size_) {
    const image::MapSymbol* s = image::SymbolAt(symbols_, pc - image_base_);
    if (s == nullptr) return "image header";
    std::snprintf(offset, sizeof offset, "+0x%X", pc - image_base_ - s->rva);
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
  if (lowest_esp_pc_ == 0) return "";
  const std::string where = Describe(lowest_esp_pc_);
  return where.substr(0, where.find('+'));
}

uint32_t Emulator::PeakStack() const {
  if (stack_.data() == nullptr) return 0;
  uint32_t untouched = 0;
  while (untouched < stack_size_ && stack_.data()[untouched] == kStackFill) ++untouched;
  return stack_size_ - untouched;
}

}  // namespace sim::emu
