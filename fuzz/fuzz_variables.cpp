// Every UEFI variable the module reads, present or absent, any size and content.
#include "fuzz/FuzzBoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  sim::FoundationConfig foundation;
  foundation.boot_mode = fuzz::PickBootMode(in);
  fuzz::InputPlatform input({}, foundation);
  sim::host::HostPlatform& platform = input.Get();
  for (const auto& known : fuzz::KnownVariables()) {
    // An absent variable costs one byte and leaves its length and content unread.
    if (!in.ConsumeBool()) continue;
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 4096);
    // ConsumeBytes returns only what is left, so the stored value can be shorter than `length`,
    // even empty, when the input runs out.
    platform.foundation.Variables().Set(known.name, *sim::ParseGuid(known.guid), in.ConsumeBytes<uint8_t>(length));
  }
  sim::BootPlan plan;
  plan.variables = in.ConsumeBool() ? sim::VariableService::AtEntry : sim::VariableService::AfterEntry;
  fuzz::BootAndCheck(platform, plan);
  return 0;
}
