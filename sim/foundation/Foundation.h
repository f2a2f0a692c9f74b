// A PEI foundation with PI semantics: the services table, the PPI database
// with its notifications, the HOB list with the pool carved from it, the
// boot mode, firmware volumes and the read-only variable PPI.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/PiHob.h"
#include "platform/PiPeiServices.h"
#include "sim/foundation/GuestCalls.h"
#include "sim/foundation/GuestMemory.h"
#include "sim/foundation/Guid.h"
#include "sim/foundation/VariableStore.h"
#include "sim/machine/Machine.h"

namespace sim {

// The largest HOB list a machine description may ask for.
constexpr uint32_t kMaxHeapSize = 0x1000000;

struct FoundationConfig {
  uint32_t heap_size = 0x20000;  // HOB list and pool together, at most kMaxHeapSize
  EFI_BOOT_MODE boot_mode = BOOT_WITH_FULL_CONFIGURATION;
  // Fault injection: the k-th (1-based) pool allocation or HOB creation of
  // the boot fails with EFI_OUT_OF_RESOURCES; 0 disables. Pool allocations
  // count as HOB creations too, as they are HOBs before permanent memory.
  uint32_t fail_allocation_at = 0;
  uint32_t fail_hob_creation_at = 0;
  // The k-th NotifyPpi call fails as a full notification database would.
  uint32_t fail_notify_at = 0;
  // The service-call log (Log()) that reports and tests read. A fuzzer
  // reads none of it, and formatting it is a good part of a boot's
  // allocations.
  bool call_log = true;
};

// A point where fault injection may fail the boot: the n-th pool
// allocation or HOB creation.
enum class FaultPoint { Allocation, HobCreation };

struct PpiRecord {
  EFI_GUID guid;
  uint32_t flags;
  GuestAddr descriptor;
  GuestAddr ppi;
  bool by_module;
  uint64_t time_ns;
};

struct NotifyRecord {
  EFI_GUID guid;
  uint32_t flags;
  GuestAddr descriptor;
  GuestAddr callback;
};

// One service call or foundation event, in order.
struct CallRecord {
  std::string service;
  std::string detail;
  uint32_t status;
  uint64_t time_ns;
  unsigned depth;  // nesting of callbacks at the time of the call
};

struct FirmwareVolumeRecord {
  GuestAddr base;
  uint32_t size;
};

class Foundation {
 public:
  Foundation(GuestMemory& memory, GuestCalls& calls, Machine& machine, const FoundationConfig& config = {});

  // Back to the state the constructor leaves, with a new configuration, for
  // another boot: the services table and the HOB list keep their addresses
  // and are written afresh, everything a boot added is forgotten. The owner
  // first releases the memory and exports made after construction; the
  // machine may have been rebuilt meanwhile.
  void Reset(const FoundationConfig& config);
  // Drops what boots added (variables, PPIs, logs...) and leaves guest
  // memory as it is; Reset before the next boot.
  void Forget();

  GuestMemory& Memory() { return memory_; }
  GuestCalls& Calls() { return calls_; }
  Machine& Hardware() { return machine_; }
  VariableStore& Variables() { return variables_; }

  // EFI_PEI_SERVICES**: what the module finds below the IDT base.
  GuestAddr PeiServices() const { return services_pointer_; }
  GuestAddr HobList() const { return heap_base_; }

  // Foundation side of the boot.
  EFI_STATUS DispatchModule(GuestAddr entry, GuestAddr file_handle);
  // Installs a PPI on behalf of another module; runs the notifications.
  EFI_STATUS InstallForeignPpi(const EFI_GUID& guid, GuestAddr ppi, const std::string& name);
  EFI_STATUS InstallVariablePpi();
  // Memory training has finished: its resource descriptors are added, then
  // the permanent-memory PPI is installed.
  EFI_STATUS InstallPermanentMemory(const std::vector<EFI_HOB_RESOURCE_DESCRIPTOR>& resources);
  GuestAddr AddFirmwareVolume(const std::vector<uint8_t>& bytes);
  // Builds a table of exported members in guest memory, followed by extra
  // zeroed bytes; returns its address.
  struct Member {
    std::string name;
    unsigned arg_words;
    HostHandler handler;
  };
  GuestAddr BuildInterface(const std::string& name, const std::vector<Member>& members, uint32_t extra_bytes = 0);

  // Services, as the module calls them (arguments already decoded).
  EFI_STATUS InstallPpi(GuestAddr list);
  EFI_STATUS LocatePpi(GuestAddr guid, uint32_t instance, GuestAddr descriptor_out, GuestAddr ppi_out);
  EFI_STATUS NotifyPpi(GuestAddr list);
  EFI_STATUS GetBootMode(GuestAddr mode_out);
  EFI_STATUS SetBootMode(EFI_BOOT_MODE mode);
  EFI_STATUS GetHobList(GuestAddr list_out);
  EFI_STATUS CreateHob(uint16_t type, uint16_t length, GuestAddr hob_out);
  EFI_STATUS FfsFindNextVolume(uint32_t instance, GuestAddr handle_out);
  EFI_STATUS FfsFindNextFile(uint8_t type, GuestAddr volume, GuestAddr file_inout);
  EFI_STATUS AllocatePool(uint32_t size, GuestAddr buffer_out);
  EFI_STATUS GetVariable(GuestAddr name, GuestAddr guid, GuestAddr attributes_out, GuestAddr size_inout,
                         GuestAddr data);

  EFI_BOOT_MODE BootMode();
  // Creates a HOB from the foundation's side (pre-existing HOBs, resource descriptors).
  GuestAddr AppendHob(uint16_t type, const void* body, uint16_t body_length);

  const std::vector<PpiRecord>& Ppis() const { return ppis_; }
  const std::vector<NotifyRecord>& Notifications() const { return notifications_; }
  const std::vector<CallRecord>& Log() const { return log_; }
  // Calls made after the log filled up.
  uint64_t LogDropped() const { return log_dropped_; }
  static constexpr size_t kLogCapacity = 100000;
  const std::vector<FirmwareVolumeRecord>& Volumes() const { return volumes_; }
  void LogEvent(const std::string& service, const std::string& detail, uint32_t status);
  // Numbers the calls of outside PPIs across all of them, so a report can
  // merge their records in the order the module made the calls.
  uint64_t NextOutsideCall() { return ++outside_calls_; }

  // HOBs in list order: address, header.
  struct HobView {
    GuestAddr address;
    uint16_t type;
    uint16_t length;
  };
  std::vector<HobView> Hobs();
  std::optional<GuestAddr> FindGuidHob(const EFI_GUID& guid);
  uint32_t HeapUsed();
  uint32_t HeapSize() const { return config_.heap_size; }
  uint32_t Allocations() const { return allocations_; }
  uint32_t HobCreations() const { return hob_creations_; }
  // Asked at every fault point the configuration does not fail already;
  // true fails it. Reset withdraws it.
  void SetFaultPointHook(std::function<bool(FaultPoint, uint32_t)> hook) { fault_point_hook_ = std::move(hook); }
  unsigned Depth() const { return depth_; }

 private:
  void BuildServicesTable();
  // Writes the services table, the pointer below the IDT and the empty HOB list.
  void WriteFixedRegions();
  EFI_STATUS RunNotifications(const PpiRecord& ppi);
  EFI_STATUS CallNotify(const NotifyRecord& notify, GuestAddr ppi);
  bool Logs() const { return config_.call_log; }
  bool ReadGuid(GuestAddr address, EFI_GUID& guid);
  std::string DescribeGuid(const EFI_GUID& guid);
  EFI_HOB_HANDOFF_INFO_TABLE* Phit();
  EFI_STATUS CreateHobInternal(uint16_t type, uint16_t length, GuestAddr& hob, bool counted);
  bool Fails(FaultPoint point, uint32_t n, uint32_t configured) const {
    return n == configured || (fault_point_hook_ && fault_point_hook_(point, n));
  }

  GuestMemory& memory_;
  GuestCalls& calls_;
  Machine& machine_;
  FoundationConfig config_;
  VariableStore variables_;

  GuestAddr services_table_ = 0;
  std::vector<uint32_t> services_words_;
  GuestAddr idt_area_ = 0;
  GuestAddr services_pointer_ = 0;
  GuestAddr heap_base_ = 0;
  GuestAddr variable_ppi_ = 0;
  std::vector<PpiRecord> ppis_;
  std::vector<NotifyRecord> notifications_;
  std::vector<CallRecord> log_;
  uint64_t log_dropped_ = 0;
  uint64_t outside_calls_ = 0;
  std::vector<FirmwareVolumeRecord> volumes_;
  uint32_t allocations_ = 0;
  uint32_t hob_creations_ = 0;
  uint32_t notify_calls_ = 0;
  unsigned depth_ = 0;
  std::function<bool(FaultPoint, uint32_t)> fault_point_hook_;
};

std::string StatusName(uint32_t status);

}  // namespace sim
