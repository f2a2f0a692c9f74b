// The resource-descriptor HOBs the module finds once permanent memory exists.
#include "fuzz/FuzzBoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  sim::FoundationConfig foundation;
  foundation.boot_mode = fuzz::PickBootMode(in);
  fuzz::InputPlatform input({}, foundation);
  sim::host::HostPlatform& platform = input.Get();
  sim::BootPlan plan;
  // Drops the plan's own list, so a count of 0 boots with no descriptors from the plan.
  plan.resources.clear();
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 64);
  // The second condition ends the list with the input; otherwise a count of 64 on a short input
  // would be filled up with identical all-zero descriptors.
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    const uint32_t type = in.ConsumeBool() ? in.PickValueInArray<uint32_t>({EFI_RESOURCE_SYSTEM_MEMORY,
                                                                             EFI_RESOURCE_MEMORY_RESERVED,
                                                                             EFI_RESOURCE_MEMORY_MAPPED_IO})
                                           : in.ConsumeIntegral<uint32_t>();
    const uint32_t attributes = in.ConsumeBool() ? in.PickValueInArray<uint32_t>({0x3C07, 0x3C03, 0x403})
                                                 : in.ConsumeIntegral<uint32_t>();
    // Base and length are independent, so their sum may wrap: 0xFFFFFFFFFFFFF000 plus 0x2000 ends
    // at 0x1000.
    const uint64_t base = in.ConsumeIntegral<uint64_t>();
    const uint64_t length = in.ConsumeIntegral<uint64_t>();
    plan.resources.push_back(sim::ResourceDescriptor(type, attributes, base, length));
  }
  fuzz::BootAndCheck(platform, plan);
  return 0;
}
