// The memory-init call table as the training code reaches it: block 5 of
// the published EarlySiliconPolicy, and its services called through the
// 32-bit addresses stored there.
#pragma once

#include "policy/PolicySupport.h"

namespace meminit_support {

using namespace policy_support;

// Slot numbers of the table.
enum Slot : unsigned {
  kIoRead8, kIoRead16, kIoRead32, kIoWrite8, kIoWrite16, kIoWrite32,
  kMmioRead8, kMmioRead16, kMmioRead32, kMmioRead64, kMmioWrite8, kMmioWrite16, kMmioWrite32, kMmioWrite64,
  kSmbusReadByte, kSmbusReadWord, kSmbusWriteByte, kSmbusWriteWord, kPciCf8Address, kPciExpressOffset,
  kReadRtcTime, kReadCpuTimeMs, kCopyBytes, kFillBytes, kFillWords16, kFillWords32, kShiftLeft64, kShiftRight64,
  kMultiply64By32, kDivide64By64, kReadSpd, kGetRandom32, kCpuMailboxRead, kCpuMailboxWrite, kPassValueHook,
  kPassRequestHook, kTrainingEventHook, kReportCheckpoint, kDebugMessage, kCmosRead, kReadMsr64, kWriteMsr64,
  kIoDelay, kSetPmcConfigBit26,
};

inline std::vector<uint32_t> Words64(uint64_t value) {
  return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

class MemInitTest : public ::testing::Test {
 protected:
  // Boots through the main sequence so that the table is published.
  void Start(const sim::MachineConfig& machine = {}, const sim::FoundationConfig& foundation = {}) {
    p = MakePlatform(machine, foundation);
    const auto outcome = p->Boot(MainSequenceOnly());
    ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
    const uint32_t table = PublishedTable(p->foundation);
    ASSERT_NE(table, 0u);
    block = table + GuestRead<uint32_t>(p->memory, table + 24 + 4 * 5);
    ASSERT_EQ(GuestRead<uint16_t>(p->memory, block), 5);
    p->machine.Trace().Clear();
  }
  uint32_t Field32(uint32_t offset) { return GuestRead<uint32_t>(p->memory, block + offset); }
  uint32_t SlotAddress(unsigned slot) { return Field32(8 + 4 * slot); }
  uint64_t Call(unsigned slot, const std::vector<uint32_t>& args) { return p->calls.Call(SlotAddress(slot), args); }
  // Guest memory for a service's outputs or buffers.
  uint32_t Scratch(uint32_t size, uint8_t fill = 0) {
    const uint32_t at = p->memory.Allocate(size, 8, "test-scratch");
    std::vector<uint8_t> bytes(size, fill);
    p->memory.Write(at, bytes.data(), size);
    return at;
  }
  const std::vector<sim::Access>& Trace() { return p->machine.Trace().Entries(); }

  std::unique_ptr<sim::host::HostPlatform> p;
  uint32_t block = 0;
};

}  // namespace meminit_support
