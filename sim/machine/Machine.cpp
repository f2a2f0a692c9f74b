/*
 * Carries out the module's hardware accesses against the attached device models, charging virtual
 * time for them and recording them in the trace. Port and MSR accesses are offered to the models
 * in the order they were attached, MMIO goes through a map from address segments to candidate
 * models, and PCI configuration goes straight to the function found by its key. The MMIO maps
 * carry the generation they were built from, so attaching a model or announcing a moved base
 * register makes the next access rebuild them. Faults end in Stop, which throws, so what must be
 * in the trace is recorded before it.
 */
#include "sim/machine/Machine.h"

#include <algorithm>
#include <cstdio>

namespace sim {

const char* SpaceName(Space space) {
  switch (space) {
    case Space::Io: return "io";
    case Space::Mmio: return "mmio";
    case Space::Pci: return "pci";
    case Space::Msr: return "msr";
    case Space::CpuId: return "cpuid";
    case Space::ControlRegister: return "cr";
    case Space::GetSec: return "getsec";
  }
  return "?";
}

std::string FormatAccess(const Access& a) {
  char buffer[160];
  if (a.space == Space::Pci) {
    // The window offset holds the bus from bit 20, the device from bit 15, the function from bit
    // 12 and the register below: 0xFA0A4 prints as 00:1f.2+0a4.
    const uint64_t offset = a.address - Machine::kPciWindowBase;
    std::snprintf(buffer, sizeof buffer, "%12.3f us  pci   %-5s %u %02x:%02x.%x+%03x = 0x%llx%s", a.time_ns / 1000.0,
                  a.op == Op::Read ? "read" : "write", a.width, unsigned(offset >> 20) & 0xFF,
                  unsigned(offset >> 15) & 0x1F, unsigned(offset >> 12) & 7, unsigned(offset & 0xFFF),
                  static_cast<unsigned long long>(a.value), a.unmodelled ? "  (unmodelled)" : "");
  } else {
    std::snprintf(buffer, sizeof buffer, "%12.3f us  %-5s %-5s %u 0x%llx = 0x%llx%s", a.time_ns / 1000.0,
                  SpaceName(a.space), a.op == Op::Read ? "read" : "write", a.width,
                  static_cast<unsigned long long>(a.address), static_cast<unsigned long long>(a.value),
                  a.unmodelled ? "  (unmodelled)" : "");
  }
  return buffer;
}

Machine::Machine() = default;
Machine::~Machine() = default;

// Takes ownership; the claimant lists and the PCI table keep plain pointers into devices_. The
// order of attachment is the order in which models are offered an access, so of two that would
// claim the same one, the earlier wins.
void Machine::Attach(std::unique_ptr<Device> device) {
  if (devices_.empty()) {
    // Room for the standard machine's models at once: the fuzzers build one an input.
    constexpr size_t kExpected = 48;
    devices_.reserve(kExpected);
    for (auto& claimants : claimants_) claimants.reserve(kExpected);
  }
  device->machine_ = this;
  device->decode_generation_ = &decode_generation_;
  if (auto* function = dynamic_cast<PciFunction*>(device.get())) {
    pci_[function->Address().Key()] = function;
    // The cached lookup may be a miss for this very key, which would hide the new function.
    last_pci_key_ = ~0u;
  }
  // Every model starts in every list; one that does not override an access kind drops out after it
  // is first offered one.
  for (auto& claimants : claimants_) claimants.push_back(device.get());
  devices_.push_back(std::move(device));
  ++decode_generation_;
}

// Offers the access to each claimant in turn until one claims it; null when none does. Declined is
// asked after the claim, because it is the default handler that sets the bit.
template <class Claim>
Device* Machine::Dispatch(Device::Kind kind, Claim&& claim) {
  std::vector<Device*>& claimants = claimants_[kind];
  for (size_t i = 0; i < claimants.size();) {
    Device* device = claimants[i];
    if (claim(*device)) return device;
    if (device->Declined(kind)) {
      // The index stays put, since the next model has moved into this place.
      claimants.erase(claimants.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return nullptr;
}

// Cuts the address space at the start and end of every model's range, so that within a segment the
// candidates are the same for all addresses. Ranges [0x1000, 0x3000) of A and [0x2000, 0x4000) of
// B give five segments: nobody below 0x1000, then A, then A and B from 0x2000, B from 0x3000, and
// nobody from 0x4000 up.
void Machine::BuildDecodeMap(Device::Kind kind) {
  // Reads use map 0 and writes map 1, so kind must be one of the two MMIO kinds.
  DecodeMap& map = mmio_decode_[kind - Device::kMmioRead];
  const std::vector<Device*>& claimants = claimants_[kind];
  map.ranges.clear();
  map.anywhere.clear();
  map.ranges.reserve(claimants.size());
  map.anywhere.reserve(claimants.size());
  std::vector<uint64_t>& cuts = map.cuts;
  // A cut at 0 gives every address a segment, even when no model has a range.
  cuts.assign(1, 0);
  std::vector<Candidate> placed;  // the ranged models that decode somewhere
  for (uint32_t order = 0; order < claimants.size(); ++order) {
    Device* device = claimants[order];
    DecodeMap::Range r{device, false, 0, 0};
    r.anywhere = !device->MmioRange(r.base, r.size);
    map.ranges.push_back(r);
    if (r.anywhere) map.anywhere.push_back({order, device});
    if (r.anywhere || r.size == 0) continue;
    placed.push_back({order, device});
    cuts.push_back(r.base);
    if (r.base + r.size > r.base) cuts.push_back(r.base + r.size);  // not past the top of the space
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  map.segments.clear();
  map.ranged.clear();
  map.segments.reserve(cuts.size());
  for (size_t i = 0; i < cuts.size(); ++i) {
    const uint64_t first = cuts[i];
    const uint64_t last = i + 1 < cuts.size() ? cuts[i + 1] - 1 : ~0ull;
    const auto begin = static_cast<uint32_t>(map.ranged.size());
    for (const Candidate& c : placed) {
      const auto& r = map.ranges[c.order];
      // Subtracting avoids base + size, which wraps for a range that reaches the top of the space.
      if (first >= r.base && first - r.base < r.size) map.ranged.push_back(c);
    }
    // All segments share one flat candidate list and hold index ranges into it. Since placed is in
    // attachment order, so is each segment's part.
    map.segments.push_back({first, last, begin, static_cast<uint32_t>(map.ranged.size())});
  }
  map.generation = decode_generation_;
  // The old index could lie past the end of the new segments.
  map.last = 0;
}

// Drops models that have declined this kind from the claimants and from the map, without a
// rebuild. The remaining order numbers may no longer match positions in claimants, but they still
// compare correctly, which is all the merge in DispatchMmio needs.
void Machine::ForgetDecliners(DecodeMap& map, Device::Kind kind) {
  const auto declined = [kind](const Candidate& c) { return c.device->Declined(kind); };
  auto& claimants = claimants_[kind];
  claimants.erase(std::remove_if(claimants.begin(), claimants.end(), [kind](Device* d) { return d->Declined(kind); }),
                  claimants.end());
  map.anywhere.erase(std::remove_if(map.anywhere.begin(), map.anywhere.end(), declined), map.anywhere.end());
  map.ranges.erase(std::remove_if(map.ranges.begin(), map.ranges.end(),
                                  [kind](const DecodeMap::Range& r) { return r.device->Declined(kind); }),
                   map.ranges.end());
  // A ranged model that declines is rare: out of every segment, the order of the rest kept.
  uint32_t kept = 0;
  // Compacts in place: kept never runs ahead of i, so no candidate is overwritten before it is
  // read. With segments {A, B} and {B}, losing B leaves [0, 1) and the empty [1, 1).
  for (DecodeSegment& s : map.segments) {
    const uint32_t begin = kept;
    for (uint32_t i = s.begin; i < s.end; ++i) {
      if (!declined(map.ranged[i])) map.ranged[kept++] = map.ranged[i];
    }
    s.begin = begin;
    s.end = kept;
  }
  map.ranged.resize(kept);
}

// Asks every model for its range again and stops the machine if one differs from the map, which
// means a register moved without NoteDecodeChange.
void Machine::CheckDecodeMap(const DecodeMap& map) {
  for (const auto& r : map.ranges) {
    // Zeroed as in BuildDecodeMap, so a model that returns false without setting them compares
    // equal.
    uint64_t base = 0, size = 0;
    const bool anywhere = !r.device->MmioRange(base, size);
    if (anywhere != r.anywhere || base != r.base || size != r.size) {
      Stop(StopReason::Fault, "the decode range of " + r.device->Name() + " moved without notice");
    }
  }
}

// Returns the segment holding the address. The rebuild comes before the check, so only a change
// that was not announced is reported.
const Machine::DecodeSegment& Machine::MmioDecode(DecodeMap& map, Device::Kind kind, uint64_t address) {
  if (map.generation != decode_generation_) BuildDecodeMap(kind);
  if (decode_check_) CheckDecodeMap(map);
  // A polling loop stays on one address, so the segment used last is tried before any search.
  const DecodeSegment* s = &map.segments[map.last];
  if (address < s->first || address > s->last) {
    // The cuts are few; the segment holding the address is the last that starts at or below it.
    auto it = std::upper_bound(map.segments.begin(), map.segments.end(), address,
                               [](uint64_t a, const DecodeSegment& seg) { return a < seg.first; });
    // The first segment starts at 0, so the search never returns begin() and the step back is
    // valid. With starts 0, 0x1000 and 0x3000, address 0x2000 finds the third and steps back to
    // the second.
    map.last = static_cast<size_t>(it - map.segments.begin()) - 1;
    s = &map.segments[map.last];
  }
  return *s;
}

// Gives the same result as Dispatch as long as each model's MmioRange covers all it claims, but
// skips models whose range cannot hold the address.
template <class Claim>
Device* Machine::DispatchMmio(Device::Kind kind, uint64_t address, Claim&& claim) {
  if (ordered_dispatch_) {
    Device* device = Dispatch(kind, claim);
    ++decode_generation_;  // claimants may have gone
    return device;
  }
  DecodeMap& map = mmio_decode_[kind - Device::kMmioRead];
  const DecodeSegment& segment = MmioDecode(map, kind, address);
  // The segment's models and those that decode anywhere, merged in the order they were added.
  const Candidate* r = map.ranged.data() + segment.begin;
  const Candidate* const r_end = map.ranged.data() + segment.end;
  const Candidate* a = map.anywhere.data();
  const Candidate* const a_end = a + map.anywhere.size();
  Device* claimed = nullptr;
  bool declined = false;
  while (r != r_end || a != a_end) {
    // The lower order number goes first, which keeps the priority of attachment across the two
    // lists.
    const Candidate& next = a == a_end || (r != r_end && r->order < a->order) ? *r++ : *a++;
    if (claim(*next.device)) {
      claimed = next.device;
      break;
    }
    // Only noted here: removing a model now would shift the arrays that r and a walk through.
    declined = declined || next.device->Declined(kind);
  }
  if (declined) ForgetDecliners(map, kind);
  return claimed;
}

// Searches in attachment order, so the first of several models with one name is found; null when
// there is none.
Device* Machine::Find(const std::string& name) const {
  for (const auto& device : devices_) {
    if (device->Name() == name) return device.get();
  }
  return nullptr;
}

// Remembers misses as well as hits, so probing an absent function again and again does not search
// the table each time.
PciFunction* Machine::FindPci(uint32_t key) const {
  auto it = pci_.find(key);
  last_pci_key_ = key;
  last_pci_ = it == pci_.end() ? nullptr : it->second;
  return last_pci_;
}

PciFunction* Machine::Pci(Bdf bdf) const {
  const uint32_t key = bdf.Key();
  return key == last_pci_key_ ? last_pci_ : FindPci(key);
}

void Machine::OverBudget() {
  // Copied first, because the next line clears the budget that the message reports. The message
  // counts whole milliseconds: 1500000 ns reads as 1 ms.
  const uint64_t budget = time_budget_ns_;
  SetTimeBudget(0);  // stop once
  Stop(StopReason::Fault, "virtual-time budget of " + std::to_string(budget / 1000000) + " ms exceeded");
}

// Calls observer_ without testing it, so the caller must know that one is set.
void Machine::Observe(Space space, Op op, unsigned width, uint64_t address, uint64_t value, bool unmodelled) {
  observer_(Access{space, op, static_cast<uint8_t>(width), unmodelled, address, value, clock_.NowNs()});
}

uint32_t Machine::IoRead(uint16_t port, unsigned width) {
  // Time is charged before the models are asked, so they see the clock as it stands at the access.
  Spend(timing_.io_ns);
  uint32_t value = 0;
  if (Dispatch(Device::kIoRead, [&](Device& d) { return d.IoRead(port, width, value); })) {
    // A model may set more bits than were asked for; the excess is cut off before the value is
    // traced or returned.
    value &= static_cast<uint32_t>(AllOnes(width));
    Record(Space::Io, Op::Read, width, port, value, false);
    return value;
  }
  // Set afresh, since a model that did not claim the read may still have changed value.
  value = static_cast<uint32_t>(AllOnes(width));
  Record(Space::Io, Op::Read, width, port, value, true);
  return value;
}

void Machine::IoWrite(uint16_t port, unsigned width, uint32_t value) {
  Spend(timing_.io_ns);
  value &= static_cast<uint32_t>(AllOnes(width));
  // Recorded before the device acts: a write that resets the machine is in the trace.
  Record(Space::Io, Op::Write, width, port, value, false);
  // Taken before the models run, as one of them may advance the clock.
  const uint64_t now = clock_.NowNs();
  if (Dispatch(Device::kIoWrite, [&](Device& d) { return d.IoWrite(port, width, value); })) return;
  // Whether anyone claims a write is known only afterwards, so the entry recorded above as claimed
  // is corrected here.
  trace_.MarkLastUnmodelled(Space::Io, Op::Write, static_cast<uint8_t>(width), port, value, now);
}

SIM_ACCESS_PATH uint64_t Machine::PciRead(uint64_t address, unsigned width) {
  Spend(timing_.pci_ns);
  const uint64_t offset = address - kPciWindowBase;
  const uint16_t reg = offset & 0xFFF;
  PciFunction* function = PciAt(offset);
  // An access that runs past the function's 4 KiB of configuration space counts as unmodelled too:
  // 4 bytes at 0xFFE would end at 0x1002.
  if (function == nullptr || reg + width > 0x1000) {
    const uint64_t value = AllOnes(width);
    Record(Space::Pci, Op::Read, width, address, value, true);
    return value;
  }
  uint64_t value;
  // The function is asked for at most 4 bytes at a time, so a wide read is put together from two
  // halves.
  if (width == 8) {
    value = function->ConfigRead(reg, 4) | (uint64_t(function->ConfigRead(reg + 4, 4)) << 32);
  } else {
    value = function->ConfigRead(reg, width);
  }
  Record(Space::Pci, Op::Read, width, address, value, false);
  return value;
}

SIM_ACCESS_PATH void Machine::PciWrite(uint64_t address, unsigned width, uint64_t value) {
  Spend(timing_.pci_ns);
  const uint64_t offset = address - kPciWindowBase;
  const uint16_t reg = offset & 0xFFF;
  PciFunction* function = PciAt(offset);
  // Unlike a port write, this is known before the function acts, so the entry is right from the
  // start and needs no later correction.
  const bool unmodelled = function == nullptr || reg + width > 0x1000;
  Record(Space::Pci, Op::Write, width, address, value, unmodelled);
  if (unmodelled) return;
  if (width == 8) {
    // The low half is written first, so its side effects come before those of the high half.
    function->ConfigWrite(reg, 4, static_cast<uint32_t>(value));
    function->ConfigWrite(reg + 4, 4, static_cast<uint32_t>(value >> 32));
  } else {
    function->ConfigWrite(reg, width, static_cast<uint32_t>(value));
  }
}

uint64_t Machine::MemoryRead(uint64_t address, unsigned width) {
  Spend(timing_.mmio_ns);
  uint64_t value = 0;
  if (DispatchMmio(Device::kMmioRead, address, [&](Device& d) { return d.MmioRead(address, width, value); })) {
    value &= AllOnes(width);
    Record(Space::Mmio, Op::Read, width, address, value, false);
    return value;
  }
  // As for ports, whatever an unwilling model left in value is replaced.
  value = AllOnes(width);
  Record(Space::Mmio, Op::Read, width, address, value, true);
  return value;
}

void Machine::MemoryWrite(uint64_t address, unsigned width, uint64_t value) {
  Spend(timing_.mmio_ns);
  // Recorded before the models act, as for ports, so a write that stops the machine is still in
  // the trace.
  Record(Space::Mmio, Op::Write, width, address, value, false);
  const uint64_t now = clock_.NowNs();
  if (DispatchMmio(Device::kMmioWrite, address, [&](Device& d) { return d.MmioWrite(address, width, value); })) {
    return;
  }
  trace_.MarkLastUnmodelled(Space::Mmio, Op::Write, static_cast<uint8_t>(width), address, value, now);
}

// Sets state without charging time or recording an access; false when nothing takes the value.
bool Machine::Preset(Space space, uint64_t address, unsigned width, uint64_t value) {
  switch (space) {
    case Space::Pci: {
      const uint64_t offset = address - kPciWindowBase;
      // An address below the window makes the unsigned offset wrap, so the address itself is
      // tested as well.
      if (address < kPciWindowBase || offset >= kPciWindowSize) return false;
      PciFunction* function = PciAt(offset);
      const uint16_t reg = offset & 0xFFF;
      if (function == nullptr || reg + width > 0x1000) return false;
      // Goes to the stored registers and not through ConfigWrite, so the function does not react
      // as it would to a write.
      function->Config().Set(reg, width, value);
      return true;
    }
    case Space::Msr:
      // Creates the entry if need be, which also makes the index count as modelled in MsrRead and
      // MsrWrite. Every device is told too, whatever the others answer, and the result is true
      // even if none of them decodes it.
      msrs_[static_cast<uint32_t>(address)] = value;
      for (const auto& device : devices_) device->Preset(static_cast<int>(Space::Msr), address, width, value);
      return true;
    case Space::Io:
    case Space::Mmio:
      for (const auto& device : devices_) {
        if (device->Preset(static_cast<int>(space), address, width, value)) return true;
      }
      return false;
    case Space::CpuId:
    case Space::ControlRegister:
    case Space::GetSec:
      return false;
  }
  return false;
}

// Models come first and the msrs_ table second; an index in neither reads as all-ones and is
// recorded as unmodelled.
uint64_t Machine::MsrRead(uint32_t index) {
  Spend(timing_.msr_ns);
  uint64_t value = 0;
  if (Dispatch(Device::kMsrRead, [&](Device& d) { return d.MsrRead(index, value); })) {
    Record(Space::Msr, Op::Read, 8, index, value, false);
    return value;
  }
  auto it = msrs_.find(index);
  const bool unmodelled = it == msrs_.end();
  value = unmodelled ? ~0ull : it->second;
  Record(Space::Msr, Op::Read, 8, index, value, unmodelled);
  return value;
}

void Machine::MsrWrite(uint32_t index, uint64_t value) {
  Spend(timing_.msr_ns);
  if (Dispatch(Device::kMsrWrite, [&](Device& d) { return d.MsrWrite(index, value); })) {
    Record(Space::Msr, Op::Write, 8, index, value, false);
    return;
  }
  auto it = msrs_.find(index);
  const bool unmodelled = it == msrs_.end();
  // A write never adds an entry: to an index that no model claims and the table lacks, it is
  // dropped, and a later read still gives all-ones.
  if (!unmodelled) it->second = value;
  Record(Space::Msr, Op::Write, 8, index, value, unmodelled);
}

// The table is keyed by leaf alone, so all subleaves answer alike. An absent leaf gives a default
// result, not all-ones, and the trace keeps only EAX.
CpuIdResult Machine::CpuId(uint32_t leaf, uint32_t subleaf) {
  (void)subleaf;
  Spend(timing_.cpuid_ns);
  auto it = cpuid_.find(leaf);
  const bool unmodelled = it == cpuid_.end();
  const CpuIdResult result = unmodelled ? CpuIdResult{} : it->second;
  Record(Space::CpuId, Op::Read, 0, leaf, result.eax, unmodelled);
  return result;
}

uint32_t Machine::ReadCr4() {
  Spend(timing_.cr_ns);
  Record(Space::ControlRegister, Op::Read, 4, 4, cpu_.cr4, false);
  return cpu_.cr4;
}

void Machine::WriteCr4(uint32_t value) {
  Spend(timing_.cr_ns);
  // Recorded ahead of the check, so a faulting write is in the trace; Stop then throws and cr4
  // keeps its old value.
  Record(Space::ControlRegister, Op::Write, 4, 4, value, false);
  // SMXE is a reserved bit on a processor without safer-mode extensions.
  const auto leaf1 = cpuid_.find(1);
  // A machine without CPUID leaf 1 counts as lacking the extensions.
  const bool smx = leaf1 != cpuid_.end() && (leaf1->second.ecx & kCpuIdSmx) != 0;
  if ((value & kCr4Smxe) != 0 && !smx) {
    Stop(StopReason::Fault, "#GP: CR4.SMXE set on a processor without safer-mode extensions");
  }
  cpu_.cr4 = value;
}

uint32_t Machine::GetSec(uint32_t leaf, uint32_t index) {
  Spend(timing_.getsec_ns);
  // Counted before the checks, so executions that fault are included.
  ++getsec_executions_;
  if ((cpu_.cr4 & kCr4Smxe) == 0) {
    Record(Space::GetSec, Op::Read, 0, leaf, 0, false);
    Stop(StopReason::Fault, "#UD: GETSEC with CR4.SMXE clear");
  }
  if (leaf != 0) {
    Record(Space::GetSec, Op::Read, 0, leaf, 0, true);
    Stop(StopReason::Fault, "GETSEC leaf " + std::to_string(leaf) + " is not modelled");
  }
  // Only index 0 of CAPABILITIES reports anything; higher indices read 0.
  const uint32_t eax = index == 0 ? getsec_capabilities_ : 0;
  Record(Space::GetSec, Op::Read, 0, leaf, eax, false);
  return eax;
}

uint64_t Machine::ReadTsc() {
  // Charged before the counter is read, so the value includes the cost of this read, and a loop
  // that waits on the counter moves time forward as long as tsc_ns is not zero. Reads are counted
  // but not traced.
  Spend(timing_.tsc_ns);
  ++tsc_reads_;
  return clock_.Tsc();
}

void Machine::Pause() {
  Spend(timing_.pause_ns);
  ++pauses_;
}

RandomDraw Machine::ReadRandom32() {
  clock_.Advance(timing_.random_ns);
  ++random_.attempts;
  // With fail_first at 2, attempts 1 and 2 fail and the third draws. A failure leaves the state
  // alone, so the sequence of values does not depend on how many attempts failed.
  if (random_.always_fail || random_.attempts <= random_.fail_first) return {false, 0};
  ++random_.draws;
  // xorshift64*: deterministic per machine, so boots repeat exactly.
  random_.state ^= random_.state >> 12;
  random_.state ^= random_.state << 25;
  random_.state ^= random_.state >> 27;
  return {true, static_cast<uint32_t>((random_.state * 0x2545F4914F6CDD1Dull) >> 32)};
}

// The handler runs first and may act on the stop. If it returns, the exception is thrown, so no
// caller goes on past a call to Stop.
void Machine::Stop(StopReason reason, const std::string& detail) {
  if (stop_handler_) stop_handler_(reason, detail);
  throw MachineStop(reason, detail);
}

}  // namespace sim
