// The hardware model: port, MMIO, PCI-configuration, MSR and CPUID
// dispatch to device models, an access trace, and the virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/machine/AccessTrace.h"
#include "sim/machine/Device.h"
#include "sim/machine/PciFunction.h"
#include "sim/machine/VirtualClock.h"

namespace sim {

inline uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// Virtual cost of each kind of operation.
struct Timing {
  uint64_t io_ns = 500;
  uint64_t mmio_ns = 100;
  uint64_t pci_ns = 150;
  uint64_t msr_ns = 100;
  uint64_t cpuid_ns = 100;
  uint64_t tsc_ns = 20;
  uint64_t random_ns = 300;
  // Coarse on purpose: a spin-wait then costs the host little, and a delay
  // overshoots by at most this much.
  uint64_t pause_ns = 1000;
  uint64_t cr_ns = 100;
  uint64_t getsec_ns = 1000;
};

enum class StopReason { Reset, DeadLoop, Fault };

struct MachineStop : std::runtime_error {
  MachineStop(StopReason r, const std::string& what) : std::runtime_error(what), reason(r) {}
  StopReason reason;
};

struct CpuIdResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The processor's random-number instruction: one attempt's outcome.
struct RandomDraw {
  bool ready;
  uint32_t value;  // 0 when not ready, as the instruction leaves it
};

// The random-number source, and the ways it fails: a run of attempts that
// find no value ready, or a source that never has one.
struct RandomSource {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t fail_first = 0;
  bool always_fail = false;
  uint64_t attempts = 0;
  uint64_t draws = 0;  // attempts that returned a value
};

// Processor state that the module reaches through privileged instructions.
struct CpuState {
  uint32_t idt_base = 0;
  uint32_t cr4 = 0;
};

class Machine {
 public:
  static constexpr uint64_t kPciWindowBase = 0xE0000000;
  static constexpr uint64_t kPciWindowSize = 0x10000000;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  template <class T, class... Args>
  T& Add(Args&&... args) {
    auto device = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *device;
    Attach(std::move(device));
    return ref;
  }
  // Looks a device up by name; null when there is none.
  Device* Find(const std::string& name) const;
  template <class T>
  T* FindAs(const std::string& name) const {
    return dynamic_cast<T*>(Find(name));
  }
  PciFunction* Pci(Bdf bdf) const;

  // Accesses as the processor makes them.
  uint32_t IoRead(uint16_t port, unsigned width);
  void IoWrite(uint16_t port, unsigned width, uint32_t value);
  // The PCI configuration window is told apart first: a polling loop on a
  // configuration register must not pay for the memory path's frame.
  uint64_t MmioRead(uint64_t address, unsigned width) {
    return address - kPciWindowBase < kPciWindowSize ? PciRead(address, width) : MemoryRead(address, width);
  }
  void MmioWrite(uint64_t address, unsigned width, uint64_t value) {
    value &= AllOnes(width);
    if (address - kPciWindowBase < kPciWindowSize) {
      PciWrite(address, width, value);
    } else {
      MemoryWrite(address, width, value);
    }
  }
  uint64_t MsrRead(uint32_t index);
  void MsrWrite(uint32_t index, uint64_t value);
  CpuIdResult CpuId(uint32_t leaf, uint32_t subleaf = 0);
  uint64_t ReadTsc();
  void Pause();
  // Privileged processor state. Setting CR4.SMXE without safer-mode
  // extensions (CPUID leaf 1 ECX bit 6) faults with #GP, GETSEC with
  // CR4.SMXE clear faults with #UD, as the processor does.
  static constexpr uint32_t kCpuIdSmx = 1u << 6;
  static constexpr uint32_t kCr4Smxe = 1u << 14;
  uint32_t ReadCr4();
  void WriteCr4(uint32_t value);
  // GETSEC: only leaf 0 (CAPABILITIES) is modelled; it returns EAX.
  uint32_t GetSec(uint32_t leaf, uint32_t index);
  void SetGetSecCapabilities(uint32_t eax) { getsec_capabilities_ = eax; }
  uint64_t GetSecExecutions() const { return getsec_executions_; }
  RandomDraw ReadRandom32();

  // Presets a register before the boot: PCI configuration (window address),
  // I/O, MMIO or MSR. False when nothing decodes it.
  bool Preset(Space space, uint64_t address, unsigned width, uint64_t value);
  const std::vector<std::unique_ptr<Device>>& Devices() const { return devices_; }

  void SetCpuId(uint32_t leaf, CpuIdResult result) { cpuid_[leaf] = result; }
  // MSRs without a device model behind them: plain storage.
  void SetMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }
  bool HasMsr(uint32_t index) const { return msrs_.count(index) != 0; }

  VirtualClock& Clock() { return clock_; }
  const VirtualClock& Clock() const { return clock_; }
  AccessTrace& Trace() { return trace_; }
  const AccessTrace& Trace() const { return trace_; }
  Timing& Costs() { return timing_; }
  CpuState& Cpu() { return cpu_; }
  RandomSource& Random() { return random_; }

  uint64_t TscReads() const { return tsc_reads_; }
  uint64_t Pauses() const { return pauses_; }

  // Ends the boot: the reset line, a dead loop, a fault. The backend
  // decides how the module's execution is abandoned (default: throw).
  [[noreturn]] void Stop(StopReason reason, const std::string& detail);
  void SetStopHandler(std::function<void(StopReason, const std::string&)> handler) {
    stop_handler_ = std::move(handler);
  }

  // Sees every access as it is made, whatever the trace keeps; empty: none.
  void SetAccessObserver(std::function<void(const Access&)> observer) { observer_ = std::move(observer); }
  const std::function<void(const Access&)>& AccessObserver() const { return observer_; }

  // A boot that runs past this much virtual time stops with a fault, so a
  // hang is a finding rather than a timeout (0: no budget).
  void SetTimeBudget(uint64_t ns) {
    time_budget_ns_ = ns;
    deadline_ns_ = ns == 0 ? ~0ull : ns;
  }

  // Checks, on every MMIO access, that no model's decode range moved without
  // announcing it (Device::MmioRange); such a move stops the boot with a
  // fault that names the model. For tests: it costs what the map saves.
  void SetDecodeCheck(bool on) { decode_check_ = on; }
  // Offers every MMIO access to every model in the order they were added,
  // as the machine did before it kept the map: the reference the map is
  // checked against.
  void SetOrderedDispatch(bool on) { ordered_dispatch_ = on; }

  // Resets recorded by the reset-control device.
  struct ResetEvent {
    uint8_t value;
    uint64_t time_ns;
  };
  std::vector<ResetEvent>& Resets() { return resets_; }

 private:
  void Attach(std::unique_ptr<Device> device);
  // Offers an access to the devices that may claim it, in the order they
  // were added; the first whose claim returns true has it.
  template <class Claim>
  Device* Dispatch(Device::Kind kind, Claim&& claim);
  // MMIO goes only to the models whose decode range holds the address.
  template <class Claim>
  Device* DispatchMmio(Device::Kind kind, uint64_t address, Claim&& claim);
  [[gnu::always_inline]] void Spend(uint64_t ns) {
    clock_.Advance(ns);
    if (clock_.NowNs() > deadline_ns_) OverBudget();
  }
  [[noreturn]] void OverBudget();
  [[gnu::always_inline]] void Record(Space space, Op op, unsigned width, uint64_t address, uint64_t value,
                                     bool unmodelled) {
    trace_.Record(space, op, static_cast<uint8_t>(width), unmodelled, address, value, clock_.NowNs());
    if (observer_) Observe(space, op, width, address, value, unmodelled);
  }
  [[gnu::noinline]] void Observe(Space space, Op op, unsigned width, uint64_t address, uint64_t value, bool unmodelled);
  uint64_t PciRead(uint64_t address, unsigned width);
  uint64_t MemoryRead(uint64_t address, unsigned width);
  void MemoryWrite(uint64_t address, unsigned width, uint64_t value);
  void PciWrite(uint64_t address, unsigned width, uint64_t value);
  // The function whose configuration space is at this window offset.
  PciFunction* PciAt(uint64_t offset) const {
    const uint32_t key = static_cast<uint32_t>(offset >> 12);  // bus << 8 | device << 3 | function, as Bdf::Key
    return key == last_pci_key_ ? last_pci_ : FindPci(key);
  }
  PciFunction* FindPci(uint32_t key) const;

  // Per kind of MMIO access: the address space cut where a model's decode
  // range begins or ends, each piece with the ranged models that may claim
  // there; the models without a range may claim anywhere. Either list is in
  // the order the models were added, which decides who claims. Built again
  // once the generation moves.
  struct Candidate {
    uint32_t order;  // among the claimants the map was built from
    Device* device;
  };
  struct DecodeSegment {
    uint64_t first, last;  // start addresses, inclusive
    uint32_t begin, end;   // into ranged
  };
  struct DecodeMap {
    std::vector<DecodeSegment> segments;
    std::vector<Candidate> ranged;
    std::vector<Candidate> anywhere;
    struct Range {
      Device* device;
      bool anywhere;
      uint64_t base, size;
    };
    std::vector<Range> ranges;  // what the map was built from
    std::vector<uint64_t> cuts;
    uint64_t generation = ~0ull;
    size_t last = 0;  // the segment found last
  };
  const DecodeSegment& MmioDecode(DecodeMap& map, Device::Kind kind, uint64_t address);
  void BuildDecodeMap(Device::Kind kind);
  // Models that declined this kind of access: never offered it again.
  void ForgetDecliners(DecodeMap& map, Device::Kind kind);
  void CheckDecodeMap(const DecodeMap& map);

  std::vector<std::unique_ptr<Device>> devices_;
  // Per kind of access, the devices not yet known to decline it.
  std::array<std::vector<Device*>, Device::kKinds> claimants_;
  // Moves when a model is added or announces a decode change.
  uint64_t decode_generation_ = 0;
  DecodeMap mmio_decode_[2];  // reads, writes
  bool decode_check_ = false;
  bool ordered_dispatch_ = false;
  std::map<uint32_t, PciFunction*> pci_;
  // The function found last: a polling loop reads one register millions of times.
  mutable uint32_t last_pci_key_ = ~0u;
  mutable PciFunction* last_pci_ = nullptr;
  std::map<uint32_t, CpuIdResult> cpuid_;
  std::map<uint32_t, uint64_t> msrs_;
  VirtualClock clock_;
  AccessTrace trace_;
  Timing timing_;
  CpuState cpu_;
  RandomSource random_;
  uint64_t tsc_reads_ = 0;
  uint64_t pauses_ = 0;
  uint32_t getsec_capabilities_ = 0;
  uint64_t getsec_executions_ = 0;
  uint64_t time_budget_ns_ = 0;
  uint64_t deadline_ns_ = ~0ull;  // the budget, or never
  std::vector<ResetEvent> resets_;
  std::function<void(StopReason, const std::string&)> stop_handler_;
  std::function<void(const Access&)> observer_;
};


}  // namespace sim
