/*
 * Plays the PEI core for a module running in guest memory. The services table there points at
 * exported host handlers, so a guest call through the table lands in the matching method, which
 * works on guest addresses and returns an EFI status. PPIs, notifications, volumes and variables
 * are kept in host-side records, while the HOB list and boot mode live in guest memory behind the
 * hand-off HOB. Installing a PPI can call back into the guest, which can install or register more
 * before the first call has returned. Reset has to come before volumes, variables or hooks are set
 * up for a boot, because it drops them.
 */
#include "sim/foundation/Foundation.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

namespace sim {

namespace {

// Bounds the walk over a descriptor list that lacks a terminator: the 64th entry (index 63) is the
// last that may carry the terminate flag.
constexpr uint32_t kMaxDescriptorList = 64;
// Fills new HOBs, so guest code that counts on zeroed memory reads 0xAF bytes instead.
constexpr uint8_t kHobPoison = 0xAF;
// 16 bytes in front of the IDT base for the services pointer, then 32 gates of 8 bytes each.
constexpr uint32_t kIdtAreaSize = 16 + 8 * 32;  // fresh HOB bodies are not zeroed by a PI foundation

// Service calls log their arguments on every call: no printf on this path.
std::string Hex(uint64_t value, unsigned digits = 1) {
  // Room for the 16 digits of a 64-bit value; digits must not exceed the buffer's 18 characters.
  char buffer[18];
  char* const end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = "0123456789ABCDEF"[value & 0xF];
    // The loop body runs before the test, so 0 gives "0x0". Padding continues until the digit
    // count is met: Hex(0x3C07, 8) gives "0x00003C07".
    value >>= 4;
  } while (value != 0 || end - p < static_cast<std::ptrdiff_t>(digits));
  return "0x" + std::string(p, end);
}

}  // namespace

std::string StatusName(uint32_t status) {
  switch (status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    case EFI_CRC_ERROR: return "EFI_CRC_ERROR";
    default: return Hex(status);
  }
}

Foundation::Foundation(GuestMemory& memory, GuestCalls& calls, Machine& machine, const FoundationConfig& config)
    : memory_(memory), calls_(calls), machine_(machine), config_(config) {
  // Has to come before WriteFixedRegions, which copies the words built here and uses the IDT area
  // allocated here.
  BuildServicesTable();
  heap_base_ = memory_.Allocate(config_.heap_size, 8, "hob-list");
  WriteFixedRegions();
}

// The services table and IDT area keep their addresses across a reset. The size is compared before
// config_ is replaced, as the old value tells whether the present heap still fits.
void Foundation::Reset(const FoundationConfig& config) {
  // Same HOB list size: the list is rewritten where it is.
  if (config.heap_size != config_.heap_size) heap_base_ = memory_.Allocate(config.heap_size, 8, "hob-list");
  config_ = config;
  Forget();
  WriteFixedRegions();
}

// Puts the call counters back to zero, so the configured failure positions count from the start of
// the new boot. Clearing variable_ppi_ makes the next InstallVariablePpi build a new table.
void Foundation::Forget() {
  variables_ = VariableStore{};
  variable_ppi_ = 0;
  ppis_.clear();
  notifications_.clear();
  log_.clear();
  log_dropped_ = 0;
  outside_calls_ = 0;
  volumes_.clear();
  allocations_ = 0;
  hob_creations_ = 0;
  notify_calls_ = 0;
  depth_ = 0;
  fault_point_hook_ = nullptr;
}

void Foundation::WriteFixedRegions() {
  // Written again on each reset, so changes a guest made to the table do not carry over.
  memory_.Write(services_table_, services_words_.data(), static_cast<uint32_t>(services_words_.size() * 4));
  // PI IA-32: the 4 bytes below the IDT base hold the services pointer,
  // which points at a cell holding the table's address.
  std::memset(memory_.Translate(idt_area_, kIdtAreaSize), 0, kIdtAreaSize);
  // With the base at area + 16, the cell at area + 8 holds the table's address and the word at
  // area + 12, just below the base, holds the cell's address. The module's entry and notify
  // callbacks receive the same cell address as their services argument.
  services_pointer_ = idt_area_ + 8;
  memory_.WriteValue(services_pointer_, services_table_);
  memory_.WriteValue(idt_area_ + 12, services_pointer_);
  machine_.Cpu().idt_base = idt_area_ + 16;

  // The HOB list opens with the hand-off HOB and ends with the end HOB; the
  // free space between them is where HOBs and pool are carved.
  std::memset(memory_.Translate(heap_base_, config_.heap_size), 0, config_.heap_size);
  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  phit.Header.HobLength = sizeof(phit);
  phit.Version = 9;
  phit.BootMode = config_.boot_mode;
  phit.EfiMemoryBottom = heap_base_;
  phit.EfiMemoryTop = uint64_t(heap_base_) + config_.heap_size;
  phit.EfiFreeMemoryTop = phit.EfiMemoryTop;
  // The hand-off HOB takes 56 bytes and the end HOB 8, so the end HOB starts at base + 56 and free
  // space at base + 64. CreateHobInternal relies on these fields to place the next HOB.
  phit.EfiEndOfHobList = heap_base_ + sizeof(phit);
  phit.EfiFreeMemoryBottom = phit.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  memory_.WriteValue(heap_base_, phit);
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  memory_.WriteValue(static_cast<GuestAddr>(phit.EfiEndOfHobList), end);
}

// Assembles the table on the host and keeps it in services_words_; the guest copy is written later
// by WriteFixedRegions. Services given no handler stay zero.
void Foundation::BuildServicesTable() {
  services_table_ = memory_.Allocate(sizeof(EFI_PEI_SERVICES), 8, "pei-services");
  EFI_PEI_SERVICES table{};
  table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table.Hdr.Revision = (1u << 16) | 70;
  table.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);

  // Guest pointers are 4 bytes wide, so a field's byte offset divided by 4 is its index here.
  // Export supplies the guest address stored in that word.
  uint32_t words[sizeof(EFI_PEI_SERVICES) / 4];
  std::memcpy(words, &table, sizeof table);
  auto slot = [&](size_t offset, const std::string& name, unsigned args, HostHandler handler) {
    words[offset / 4] = calls_.Export("PeiServices." + name, args, std::move(handler));
  };
  // Argument counts include the leading services pointer, a[0], which the handlers skip; the
  // service's own arguments start at a[1].
  slot(offsetof(EFI_PEI_SERVICES, InstallPpi), "InstallPpi", 2, [this](const uint32_t* a) { return InstallPpi(a[1]); });
  slot(offsetof(EFI_PEI_SERVICES, LocatePpi), "LocatePpi", 5,
       [this](const uint32_t* a) { return LocatePpi(a[1], a[2], a[3], a[4]); });
  slot(offsetof(EFI_PEI_SERVICES, NotifyPpi), "NotifyPpi", 2, [this](const uint32_t* a) { return NotifyPpi(a[1]); });
  slot(offsetof(EFI_PEI_SERVICES, GetBootMode), "GetBootMode", 2,
       [this](const uint32_t* a) { return GetBootMode(a[1]); });
  slot(offsetof(EFI_PEI_SERVICES, SetBootMode), "SetBootMode", 2,
       [this](const uint32_t* a) { return SetBootMode(a[1]); });
  slot(offsetof(EFI_PEI_SERVICES, GetHobList), "GetHobList", 2, [this](const uint32_t* a) { return GetHobList(a[1]); });
  // Type and length are 16-bit parameters passed in 32-bit stack slots, so the upper halves are
  // dropped: 0x10018 is taken as 0x18.
  slot(offsetof(EFI_PEI_SERVICES, CreateHob), "CreateHob", 4, [this](const uint32_t* a) {
    return CreateHob(static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]), a[3]);
  });
  slot(offsetof(EFI_PEI_SERVICES, FfsFindNextVolume), "FfsFindNextVolume", 3,
       [this](const uint32_t* a) { return FfsFindNextVolume(a[1], a[2]); });
  slot(offsetof(EFI_PEI_SERVICES, FfsFindNextFile), "FfsFindNextFile", 4,
       [this](const uint32_t* a) { return FfsFindNextFile(static_cast<uint8_t>(a[1]), a[2], a[3]); });
  slot(offsetof(EFI_PEI_SERVICES, AllocatePool), "AllocatePool", 3,
       [this](const uint32_t* a) { return AllocatePool(a[1], a[2]); });
  // Services this module has no business calling: they answer, and the call is logged.
  const struct {
    size_t offset;
    const char* name;
    unsigned args;
  } unsupported[] = {
      {offsetof(EFI_PEI_SERVICES, ReInstallPpi), "ReInstallPpi", 3},
      {offsetof(EFI_PEI_SERVICES, FfsFindSectionData), "FfsFindSectionData", 4},
      {offsetof(EFI_PEI_SERVICES, InstallPeiMemory), "InstallPeiMemory", 5},
      {offsetof(EFI_PEI_SERVICES, AllocatePages), "AllocatePages", 4},
  };
  for (const auto& u : unsupported) {
    const std::string name = u.name;
    // The name is captured by value because the handler outlives this loop.
    slot(u.offset, name, u.args, [this, name](const uint32_t*) {
      LogEvent(name, "not provided", EFI_UNSUPPORTED);
      return uint64_t{EFI_UNSUPPORTED};
    });
  }
  services_words_.assign(std::begin(words), std::end(words));
  idt_area_ = memory_.Allocate(kIdtAreaSize, 16, "idt");
}

// Callers that build a costly detail string test Logs() first, so a run without logging does not
// pay for it.
void Foundation::LogEvent(const std::string& service, const std::string& detail, uint32_t status) {
  // A device stuck for a million polling rounds makes a million service
  // calls; keep the first ones and count the rest.
  if (!Logs()) return;
  if (log_.size() >= kLogCapacity) {
    ++log_dropped_;
    return;
  }
  log_.push_back(CallRecord{service, detail, status, machine_.Clock().NowNs(), depth_});
}

// Returns false for an address that cannot be read, which callers use as their check of a GUID
// pointer.
bool Foundation::ReadGuid(GuestAddr address, EFI_GUID& guid) { return memory_.ReadValue(address, guid); }

std::string Foundation::DescribeGuid(const EFI_GUID& guid) {
  const std::string name = KnownGuidName(guid);
  return name.empty() ? "{" + FormatGuid(guid) + "}" : name;
}

// Points straight into guest memory, so a write through it is at once visible to the guest. It is
// fetched anew by each user because a reset may move the heap.
EFI_HOB_HANDOFF_INFO_TABLE* Foundation::Phit() {
  return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(memory_.Translate(heap_base_, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)));
}

// Calls the entry with the file handle and the services pointer cell. While it runs depth_ is
// above zero, which marks PPIs installed meanwhile as the module's own and gives log records their
// nesting level.
EFI_STATUS Foundation::DispatchModule(GuestAddr entry, GuestAddr file_handle) {
  if (Logs()) LogEvent("DispatchModule", "entry " + calls_.NameOf(entry), EFI_SUCCESS);
  ++depth_;
  const uint32_t status = static_cast<uint32_t>(calls_.Call(entry, {file_handle, services_pointer_}));
  --depth_;
  LogEvent("ModuleReturned", "", status);
  return status;
}

// Works in two passes: the whole list is read and checked first, then recorded. A list whose
// second entry is bad therefore leaves the first one uninstalled as well.
EFI_STATUS Foundation::InstallPpi(GuestAddr list) {
  std::vector<PpiRecord> added;
  for (uint32_t i = 0;; ++i) {
    EFI_PEI_PPI_DESCRIPTOR d;
    const GuestAddr at = list + i * sizeof(EFI_PEI_PPI_DESCRIPTOR);
    EFI_GUID guid;
    // The index is tested first, so a list with no terminator is rejected before a 65th entry is
    // read.
    if (i == kMaxDescriptorList || !memory_.ReadValue(at, d) ||
        (d.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 ||
        !ReadGuid(static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(d.Guid)), guid)) {
      // Nothing of an invalid list is installed.
      LogEvent("InstallPpi", "invalid descriptor list at " + Hex(list), EFI_INVALID_PARAMETER);
      return EFI_INVALID_PARAMETER;
    }
    added.push_back(PpiRecord{guid, d.Flags, at, static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(d.Ppi)),
                              depth_ > 0, machine_.Clock().NowNs()});
    if (d.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  for (const auto& record : added) {
    ppis_.push_back(record);
    if (Logs()) LogEvent("InstallPpi", DescribeGuid(record.guid) + " flags " + Hex(record.flags, 8), EFI_SUCCESS);
  }
  // Runs after the whole list is recorded, so a callback for the first PPI can already locate the
  // second. It walks the local list because callbacks may grow ppis_.
  for (const auto& record : added) RunNotifications(record);
  return EFI_SUCCESS;
}

// Takes the same path as a guest install, so waiting notifications fire too. The GUID and
// descriptor get guest memory of their own, as the stored record and LocatePpi hand out the
// descriptor's address.
EFI_STATUS Foundation::InstallForeignPpi(const EFI_GUID& guid, GuestAddr ppi, const std::string& name) {
  if (!name.empty() && KnownGuidName(guid).empty()) RegisterGuidName(guid, name);
  const GuestAddr guid_copy = memory_.Allocate(sizeof(EFI_GUID), 8, "ppi-guid");
  memory_.WriteValue(guid_copy, guid);
  const GuestAddr descriptor = memory_.Allocate(sizeof(EFI_PEI_PPI_DESCRIPTOR), 8, "ppi-descriptor");
  // The descriptor in its 32-bit guest layout: flags, GUID address, interface address. The
  // terminate flag makes it a list of one.
  const uint32_t words[3] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, guid_copy, ppi};
  memory_.Write(descriptor, words, sizeof words);
  // Saved and put back because this can be reached from inside a guest call, where depth_ is not
  // zero.
  const unsigned saved = depth_;
  depth_ = 0;  // installed by another module, not by this one
  const EFI_STATUS status = InstallPpi(descriptor);
  depth_ = saved;
  return status;
}

EFI_STATUS Foundation::RunNotifications(const PpiRecord& ppi) {
  // Notifications registered during a callback are considered too: iterate by index.
  for (size_t i = 0; i < notifications_.size(); ++i) {
    // A copy, because the callback may register more notifications and so move the vector's
    // storage.
    const NotifyRecord notify = notifications_[i];
    if ((notify.flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) && notify.guid == ppi.guid) {
      CallNotify(notify, ppi.ppi);
    }
  }
  return EFI_SUCCESS;
}

// Passes the services pointer, the notify descriptor's guest address and the interface address, in
// that order. The callback's status is logged and returned, but the notify loops ignore it and go
// on.
EFI_STATUS Foundation::CallNotify(const NotifyRecord& notify, GuestAddr ppi) {
  if (Logs()) LogEvent("Notify", DescribeGuid(notify.guid) + " -> " + calls_.NameOf(notify.callback), EFI_SUCCESS);
  ++depth_;
  const uint32_t status = static_cast<uint32_t>(calls_.Call(notify.callback, {services_pointer_, notify.descriptor, ppi}));
  --depth_;
  if (Logs()) LogEvent("NotifyReturned", DescribeGuid(notify.guid), status);
  return status;
}

EFI_STATUS Foundation::LocatePpi(GuestAddr guid_address, uint32_t instance, GuestAddr descriptor_out,
                                 GuestAddr ppi_out) {
  EFI_GUID guid;
  if (!ReadGuid(guid_address, guid) || ppi_out == 0) {
    LogEvent("LocatePpi", "invalid arguments", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  uint32_t seen = 0;
  for (const auto& record : ppis_) {
    if (record.guid != guid) continue;
    // Counts matching records alone, in install order. With GUIDs A, B, A recorded, instance 1 of
    // A skips the first record, passes over B and returns the third.
    if (seen++ != instance) continue;
    // The descriptor output is optional, unlike the interface output, which was checked above.
    if (descriptor_out != 0) memory_.WriteValue(descriptor_out, record.descriptor);
    memory_.WriteValue(ppi_out, record.ppi);
    if (Logs()) LogEvent("LocatePpi", DescribeGuid(guid), EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  if (Logs()) LogEvent("LocatePpi", DescribeGuid(guid), EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

EFI_STATUS Foundation::NotifyPpi(GuestAddr list) {
  // The count rises on each call, valid or not, and starts at 1: with fail_notify_at at 2 the
  // second call is refused before its list is read.
  if (++notify_calls_ == config_.fail_notify_at) {
    LogEvent("NotifyPpi", "notification database full", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  std::vector<NotifyRecord> added;
  for (uint32_t i = 0;; ++i) {
    EFI_PEI_NOTIFY_DESCRIPTOR d;
    const GuestAddr at = list + i * sizeof(EFI_PEI_NOTIFY_DESCRIPTOR);
    EFI_GUID guid;
    // As in InstallPpi, one bad entry rejects the whole list before anything is registered.
    if (i == kMaxDescriptorList || !memory_.ReadValue(at, d) || (d.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 ||
        !ReadGuid(static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(d.Guid)), guid)) {
      LogEvent("NotifyPpi", "invalid notify list at " + Hex(list), EFI_INVALID_PARAMETER);
      return EFI_INVALID_PARAMETER;
    }
    added.push_back(NotifyRecord{guid, d.Flags, at, static_cast<GuestAddr>(reinterpret_cast<uintptr_t>(d.Notify))});
    if (d.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  for (const auto& notify : added) {
    notifications_.push_back(notify);
    if (Logs()) LogEvent("NotifyPpi", DescribeGuid(notify.guid) + " -> " + calls_.NameOf(notify.callback), EFI_SUCCESS);
  }
  // A callback notification for a PPI that is already installed runs now,
  // once per matching instance, inside this call.
  for (const auto& notify : added) {
    // Entries without the callback flag are kept in the database but not called, here or in
    // RunNotifications.
    if ((notify.flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) continue;
    // The copy keeps this loop valid when a callback installs more PPIs. One installed during the
    // loop is not in the copy; it reaches this notification through RunNotifications, since the
    // notification is already registered.
    const std::vector<PpiRecord> installed = ppis_;
    for (const auto& ppi : installed) {
      if (ppi.guid == notify.guid) CallNotify(notify, ppi.ppi);
    }
  }
  return EFI_SUCCESS;
}

EFI_BOOT_MODE Foundation::BootMode() { return Phit()->BootMode; }

EFI_STATUS Foundation::GetBootMode(GuestAddr mode_out) {
  // The result of the write doubles as the check of the caller's pointer.
  if (!memory_.WriteValue(mode_out, Phit()->BootMode)) {
    LogEvent("GetBootMode", "", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (Logs()) LogEvent("GetBootMode", Hex(Phit()->BootMode), EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::SetBootMode(EFI_BOOT_MODE mode) {
  // Changes the hand-off HOB itself, so guest code that reads the HOB list directly sees the new
  // mode as well.
  Phit()->BootMode = mode;
  if (Logs()) LogEvent("SetBootMode", Hex(mode), EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::GetHobList(GuestAddr list_out) {
  if (!memory_.WriteValue(list_out, heap_base_)) {
    LogEvent("GetHobList", "", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  LogEvent("GetHobList", "", EFI_SUCCESS);
  return EFI_SUCCESS;
}

// Adds a HOB by overwriting the end HOB and writing a new one behind it. On failure hob is 0 and
// the list is untouched. Counted is true for guest requests and false for HOBs the foundation
// adds, so those do not shift the configured failure position.
EFI_STATUS Foundation::CreateHobInternal(uint16_t type, uint16_t length, GuestAddr& hob, bool counted) {
  hob = 0;
  if (length < sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_INVALID_PARAMETER;
  if (counted && Fails(FaultPoint::HobCreation, ++hob_creations_, config_.fail_hob_creation_at)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Keeps HOBs 8-byte aligned: 0x1D becomes 0x20. The sum is done in 32 bits, so 0xFFF9 becomes
  // 0x10000 and is refused below instead of wrapping to 0 in the 16-bit length field.
  const uint32_t rounded = (uint32_t(length) + 7u) & ~7u;
  if (rounded > 0xFFF8) return EFI_OUT_OF_RESOURCES;
  EFI_HOB_HANDOFF_INFO_TABLE* phit = Phit();
  const uint64_t at = phit->EfiEndOfHobList;
  // The room needed includes the end HOB that has to follow the new one.
  if (at + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > phit->EfiFreeMemoryTop) return EFI_OUT_OF_RESOURCES;
  hob = static_cast<GuestAddr>(at);
  uint8_t* body = memory_.Translate(hob, rounded);
  // Covers the padding added by rounding too, so bytes past the requested length also read as
  // poison.
  std::memset(body, kHobPoison, rounded);
  EFI_HOB_GENERIC_HEADER header{type, static_cast<uint16_t>(rounded), 0};
  std::memcpy(body, &header, sizeof header);
  phit->EfiEndOfHobList = at + rounded;
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  memory_.WriteValue(static_cast<GuestAddr>(phit->EfiEndOfHobList), end);
  // Must follow the end HOB's move, as the next free byte is the one right after it.
  phit->EfiFreeMemoryBottom = phit->EfiEndOfHobList + sizeof(end);
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::CreateHob(uint16_t type, uint16_t length, GuestAddr hob_out) {
  GuestAddr hob = 0;
  // A null output pointer is refused before the builder runs, so it neither creates a HOB nor
  // advances the failure count.
  EFI_STATUS status = hob_out == 0 ? EFI_INVALID_PARAMETER : CreateHobInternal(type, length, hob, true);
  if (hob_out != 0) memory_.WriteValue(hob_out, hob);
  if (Logs()) LogEvent("CreateHob", "type " + Hex(type) + " length " + std::to_string(length) + " at " + Hex(hob), status);
  return status;
}

// The length passed in leaves out the header, which is added here and written by
// CreateHobInternal. Returns 0 when the HOB does not fit.
GuestAddr Foundation::AppendHob(uint16_t type, const void* body, uint16_t body_length) {
  GuestAddr hob = 0;
  const uint16_t length = static_cast<uint16_t>(sizeof(EFI_HOB_GENERIC_HEADER) + body_length);
  if (CreateHobInternal(type, length, hob, false) != EFI_SUCCESS) return 0;
  memory_.Write(hob + sizeof(EFI_HOB_GENERIC_HEADER), body, body_length);
  return hob;
}

// Pool memory is the body of a memory-pool HOB. A request for 20 bytes makes a 28-byte HOB,
// rounded to 32, and the caller gets the address 8 bytes in. Since it goes through
// CreateHobInternal as a counted request, it advances the HOB creation count as well as the
// allocation count.
EFI_STATUS Foundation::AllocatePool(uint32_t size, GuestAddr buffer_out) {
  GuestAddr hob = 0;
  EFI_STATUS status = EFI_SUCCESS;
  if (buffer_out == 0) {
    status = EFI_INVALID_PARAMETER;
  } else if (Fails(FaultPoint::Allocation, ++allocations_, config_.fail_allocation_at) ||
             size > 0xFFF8u - sizeof(EFI_HOB_MEMORY_POOL)) {
    status = EFI_OUT_OF_RESOURCES;
  } else {
    // The size limit checked above keeps this cast from cutting off high bits: at most 0xFFF0
    // bytes plus the 8-byte header fit.
    status = CreateHobInternal(EFI_HOB_TYPE_MEMORY_POOL, static_cast<uint16_t>(size + sizeof(EFI_HOB_MEMORY_POOL)), hob,
                               true);
  }
  const GuestAddr buffer = status == EFI_SUCCESS ? hob + sizeof(EFI_HOB_MEMORY_POOL) : 0;
  if (buffer_out != 0) memory_.WriteValue(buffer_out, buffer);
  if (Logs()) LogEvent("AllocatePool", std::to_string(size) + " bytes at " + Hex(buffer), status);
  return status;
}

// Walks the list by each header's length and includes the end HOB in the result.
std::vector<Foundation::HobView> Foundation::Hobs() {
  std::vector<HobView> hobs;
  GuestAddr at = heap_base_;
  const GuestAddr limit = heap_base_ + config_.heap_size;
  while (at + sizeof(EFI_HOB_GENERIC_HEADER) <= limit) {
    EFI_HOB_GENERIC_HEADER header;
    if (!memory_.ReadValue(at, header)) break;
    hobs.push_back({at, header.HobType, header.HobLength});
    // A zero length would leave the walk on the same HOB forever, so it ends there.
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength == 0) break;
    at += header.HobLength;
  }
  return hobs;
}

// Returns the address of the first matching HOB's header, not of the data behind its GUID.
std::optional<GuestAddr> Foundation::FindGuidHob(const EFI_GUID& guid) {
  for (const auto& hob : Hobs()) {
    EFI_GUID name;
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION && hob.length >= sizeof(EFI_HOB_GUID_TYPE) &&
        memory_.ReadValue(hob.address + sizeof(EFI_HOB_GENERIC_HEADER), name) && name == guid) {
      return hob.address;
    }
  }
  return std::nullopt;
}

// Includes the hand-off and end HOBs, so a list just reset already counts 64 bytes.
uint32_t Foundation::HeapUsed() { return static_cast<uint32_t>(Phit()->EfiFreeMemoryBottom - heap_base_); }

// The base address returned is also the volume handle that the FFS services hand out and accept.
// Volumes are numbered in the order they are added.
GuestAddr Foundation::AddFirmwareVolume(const std::vector<uint8_t>& bytes) {
  const GuestAddr base = memory_.Allocate(static_cast<uint32_t>(bytes.size()), 8, "firmware-volume");
  memory_.Write(base, bytes.data(), static_cast<uint32_t>(bytes.size()));
  volumes_.push_back({base, static_cast<uint32_t>(bytes.size())});
  return base;
}

EFI_STATUS Foundation::FfsFindNextVolume(uint32_t instance, GuestAddr handle_out) {
  EFI_STATUS status = EFI_SUCCESS;
  GuestAddr handle = 0;
  if (handle_out == 0) {
    status = EFI_INVALID_PARAMETER;
  } else if (instance >= volumes_.size()) {
    status = EFI_NOT_FOUND;
  } else {
    handle = volumes_[instance].base;
  }
  if (handle_out != 0) memory_.WriteValue(handle_out, handle);
  if (Logs()) LogEvent("FfsFindNextVolume", std::to_string(instance), status);
  return status;
}

// A zero handle in file_inout starts at the first file; otherwise the search resumes behind the
// file given. The handle is overwritten on success and left as it was when nothing more matches.
EFI_STATUS Foundation::FfsFindNextFile(uint8_t type, GuestAddr volume, GuestAddr file_inout) {
  const FirmwareVolumeRecord* fv = nullptr;
  for (const auto& v : volumes_) {
    if (v.base == volume) fv = &v;
  }
  GuestAddr current = 0;
  if (fv == nullptr || file_inout == 0 || !memory_.ReadValue(file_inout, current)) {
    LogEvent("FfsFindNextFile", "invalid volume " + Hex(volume), EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_FIRMWARE_VOLUME_HEADER header;
  if (fv->size < sizeof(header) || !memory_.ReadValue(fv->base, header) || header.Signature != EFI_FVH_SIGNATURE) {
    LogEvent("FfsFindNextFile", "not a firmware volume", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  // The length in the header is capped by the bytes really loaded, so a volume claiming more does
  // not send the walk past its memory.
  const uint64_t fv_end = std::min<uint64_t>(header.FvLength, fv->size);
  const bool erase_polarity = (header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  uint64_t offset;
  if (current == 0) {
    offset = header.HeaderLength;
  } else {
    // The first comparison comes first because the subtraction is unsigned and would wrap for a
    // handle below the base.
    if (current < fv->base || current - fv->base + sizeof(EFI_FFS_FILE_HEADER) > fv_end) {
      LogEvent("FfsFindNextFile", "file handle outside the volume", EFI_INVALID_PARAMETER);
      return EFI_INVALID_PARAMETER;
    }
    EFI_FFS_FILE_HEADER file;
    memory_.ReadValue(current, file);
    // Steps by at least one header, so a file with a size of 0 still moves the search forward.
    offset = current - fv->base + std::max<uint32_t>(Ffs24BitSize(file.Size), sizeof(EFI_FFS_FILE_HEADER));
  }
  // Files start 8-byte aligned from the volume start; erased space ends the walk.
  for (;;) {
    // For example, a file ending at offset 0x65 is followed by one starting at 0x68.
    offset = (offset + 7) & ~uint64_t{7};
    if (offset + sizeof(EFI_FFS_FILE_HEADER) > fv_end) break;
    EFI_FFS_FILE_HEADER file;
    memory_.ReadValue(fv->base + static_cast<GuestAddr>(offset), file);
    uint32_t size = Ffs24BitSize(file.Size);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&file);
    bool erased = true;
    for (size_t i = 0; i < sizeof file; ++i) erased = erased && raw[i] == (erase_polarity ? 0xFF : 0x00);
    // A size too small for a header or reaching past the volume ends the walk too, as the next
    // file cannot be found from it.
    if (erased || size < sizeof(EFI_FFS_FILE_HEADER) || offset + size > fv_end) break;
    // With erase polarity set, state bits are recorded by clearing them, so the byte is inverted
    // first. The highest bit set then gives the state: 0xF8 becomes 0x07, whose top bit 0x04 is
    // data valid. A deleted file has a higher bit set and is passed over.
    uint8_t state = erase_polarity ? static_cast<uint8_t>(~file.State) : file.State;
    uint8_t highest = 0x80;
    while (highest != 0 && (state & highest) == 0) highest >>= 1;
    const bool valid = highest == EFI_FILE_DATA_VALID || highest == EFI_FILE_MARKED_FOR_UPDATE;
    // A search for all types leaves out pad files, while a search for the pad type itself finds
    // them.
    const bool matches = type == EFI_FV_FILETYPE_ALL ? file.Type != EFI_FV_FILETYPE_FFS_PAD : file.Type == type;
    if (valid && matches) {
      const GuestAddr found = fv->base + static_cast<GuestAddr>(offset);
      memory_.WriteValue(file_inout, found);
      if (Logs()) LogEvent("FfsFindNextFile", "{" + FormatGuid(file.Name) + "} at " + Hex(found), EFI_SUCCESS);
      return EFI_SUCCESS;
    }
    offset += size;
  }
  if (Logs()) LogEvent("FfsFindNextFile", "type " + Hex(type) + " in " + Hex(volume), EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

// Lays out an interface as 4-byte function pointers in member order, so the order must match the
// guest's structure. Two members with 8 extra bytes give a 16-byte table, the second pointer at
// offset 4 and the extra space from offset 8.
GuestAddr Foundation::BuildInterface(const std::string& name, const std::vector<Member>& members,
                                     uint32_t extra_bytes) {
  const uint32_t size = static_cast<uint32_t>(members.size() * 4) + extra_bytes;
  const GuestAddr table = memory_.Allocate(size == 0 ? 4 : size, 8, name);
  for (size_t i = 0; i < members.size(); ++i) {
    const GuestAddr fn = calls_.Export(name + "." + members[i].name, members[i].arg_words, members[i].handler);
    memory_.WriteValue(table + static_cast<GuestAddr>(4 * i), fn);
  }
  return table;
}

// The table is built once per boot; a repeated call installs another descriptor for the same
// table.
EFI_STATUS Foundation::InstallVariablePpi() {
  if (variable_ppi_ == 0) {
    variable_ppi_ = BuildInterface(
        "ReadOnlyVariable2",
        {{"GetVariable", 6, [this](const uint32_t* a) { return GetVariable(a[1], a[2], a[3], a[4], a[5]); }},
         {"NextVariableName", 4, [this](const uint32_t*) {
            LogEvent("NextVariableName", "not provided", EFI_UNSUPPORTED);
            return uint64_t{EFI_UNSUPPORTED};
          }}});
  }
  return InstallForeignPpi(gEfiPeiReadOnlyVariable2PpiGuid, variable_ppi_, "");
}

// A size too small for the data returns the needed size, so the caller can retry with a larger
// buffer; attributes are written on success alone. A variable's configured failure status comes
// before the size and buffer checks.
EFI_STATUS Foundation::GetVariable(GuestAddr name_address, GuestAddr guid_address, GuestAddr attributes_out,
                                   GuestAddr size_inout, GuestAddr data) {
  std::u16string name;
  EFI_GUID guid;
  uint32_t size = 0;
  if (!memory_.ReadString16(name_address, name) || !ReadGuid(guid_address, guid) ||
      !memory_.ReadValue(size_inout, size)) {
    LogEvent("GetVariable", "invalid arguments", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const std::string detail =
      Logs() ? "\"" + ToUtf8(name) + "\" {" + FormatGuid(guid) + "} size " + std::to_string(size) : std::string();
  Variable* variable = variables_.Find(name, guid);
  EFI_STATUS status = EFI_SUCCESS;
  if (variable == nullptr) {
    status = EFI_NOT_FOUND;
  } else if (variable->fail_status != 0) {
    status = variable->fail_status;
  } else if (size < variable->data.size()) {
    memory_.WriteValue(size_inout, static_cast<uint32_t>(variable->data.size()));
    status = EFI_BUFFER_TOO_SMALL;
  } else if (!variable->data.empty() && !memory_.Valid(data, static_cast<uint32_t>(variable->data.size()))) {
    status = EFI_INVALID_PARAMETER;
  } else {
    // Empty data is not copied, so for an empty variable the buffer pointer is not checked either.
    if (!variable->data.empty()) memory_.Write(data, variable->data.data(), static_cast<uint32_t>(variable->data.size()));
    // The reported size can be made larger than what was copied, by the amount set on the
    // variable.
    memory_.WriteValue(size_inout, static_cast<uint32_t>(variable->data.size()) + variable->size_overstated_by);
    if (attributes_out != 0) memory_.WriteValue(attributes_out, variable->attributes);
  }
  LogEvent("GetVariable", detail, status);
  return status;
}

EFI_STATUS Foundation::InstallPermanentMemory(const std::vector<EFI_HOB_RESOURCE_DESCRIPTOR>& resources) {
  for (const auto& resource : resources) {
    // Skips the header in the given struct because AppendHob has a new one written.
    AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, reinterpret_cast<const uint8_t*>(&resource) + sizeof(EFI_HOB_GENERIC_HEADER),
              sizeof(resource) - sizeof(EFI_HOB_GENERIC_HEADER));
  }
  // Comes after the HOBs, so a callback waiting for this PPI already finds the memory in the list.
  // The interface address is 0, and that is what such a callback receives.
  return InstallForeignPpi(gEfiPeiMemoryDiscoveredPpiGuid, 0, "");
}

// Encodes each 16-bit unit by itself in one to three bytes: 0x00E9 becomes C3 A9 and 0x20AC
// becomes E2 82 AC.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  // Widens byte by byte without decoding UTF-8. Reading the bytes as unsigned keeps 0xE9 at
  // 0x00E9, where a signed char would be extended to 0xFFE9.
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

}  // namespace sim
