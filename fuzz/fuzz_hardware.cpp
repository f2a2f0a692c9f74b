// Hardware state the module reads: PCH and processor identities, PMC and
// power-management status, CPUID, MSRs, raw register values.
#include "fuzz/FuzzBoot.h"

// Values are consumed in a fixed order, so that order is the input format: a choice added in the
// middle changes what a saved input means. Once the bytes run out, each later choice gets its
// lowest value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  sim::MachineConfig machine;
  machine.lpc_device_id = in.ConsumeBool() ? in.PickValueInArray<uint16_t>({0xA145, 0xA14C, 0x9D48, 0x9D44, 0xA140})
                                           : in.ConsumeIntegral<uint16_t>();
  machine.lpc_revision = in.ConsumeIntegral<uint8_t>();
  machine.pmc_present = in.ConsumeBool();
  machine.pmc_a4 = in.ConsumeIntegral<uint8_t>();
  machine.host_bridge_device_id = in.ConsumeIntegral<uint16_t>();
  machine.wake_status = in.ConsumeBool();
  machine.sleep_type = in.ConsumeIntegralInRange<uint32_t>(0, 7);
  machine.tsc_hz = in.ConsumeIntegralInRange<uint64_t>(100000000ull, 6000000000ull);
  for (int f = 0; f < 5; ++f) machine.me_present[f] = in.ConsumeBool();
  sim::FoundationConfig foundation;
  foundation.boot_mode = fuzz::PickBootMode(in);
  // Constructing `input` resets the shared platform from `machine` and `foundation`, so the CPUID,
  // MSR and register values below are set after it.
  fuzz::InputPlatform input(machine, foundation);
  sim::host::HostPlatform& platform = input.Get();

  const uint32_t leaves[] = {0, 1, 6, 7, 0x12, 0x80000000, 0x80000008};
  for (uint32_t leaf : leaves) {
    if (in.ConsumeBool()) {
      // The braces fix the order in which the four values are consumed; plain function arguments
      // would leave it to the compiler.
      platform.machine.SetCpuId(leaf, {in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(),
                                       in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>()});
    }
  }
  const uint32_t msrs[] = {0x17, 0x35, 0x3A, 0xCE, 0xFE, 0x150, 0x1FB, 0x1A0, 0x607, 0x608};
  for (uint32_t msr : msrs) {
    if (in.ConsumeBool()) platform.machine.SetMsr(msr, in.ConsumeIntegral<uint64_t>());
  }
  // Raw values into the PCH functions' configuration spaces.
  const sim::Bdf functions[] = {{0, 31, 0}, {0, 31, 2}, {0, 31, 4}, {0, 31, 5}, {0, 0, 0}, {0, 22, 0}, {0, 2, 0}};
  // A round takes 7 bytes (1 to pick, 2 for the offset, 4 for the value), which leaves 2 to 8 for
  // the choices after the loop.
  while (in.remaining_bytes() > 8) {
    const sim::Bdf bdf = in.PickValueInArray(functions);
    // The mask clears the low two bits (0x0A7 becomes 0x0A4), so the 4-byte value stays inside one
    // function's 4 KB.
    const uint16_t offset = in.ConsumeIntegralInRange<uint16_t>(0, 0xFFC) & 0xFFC;
    platform.machine.Preset(sim::Space::Pci,
                            sim::Machine::kPciWindowBase + (uint64_t(bdf.bus) << 20 | uint64_t(bdf.device) << 15 |
                                                            uint64_t(bdf.function) << 12 | offset),
                            4, in.ConsumeIntegral<uint32_t>());
  }
  // Last, so that earlier inputs keep their meaning.
  platform.machine.SetGetSecCapabilities(in.ConsumeIntegral<uint32_t>());
  sim::BootPlan plan;
  plan.sgx_state_change.present = in.ConsumeBool();
  fuzz::BootAndCheck(platform, plan);
  return 0;
}
