// The board's FRU EEPROM image: any 256 bytes on the SMBus, read by the
// board identification. Whatever the image, the boot completes and the
// published board is one of the table's or the fallback.
#include "board/PlatformInfo.h"
#include "fuzz/FuzzBoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > sim::kFruEepromSize) return -1;  // the EEPROM holds no more
  sim::MachineConfig machine;
  machine.fru.image.assign(data, data + size);
  if (machine.fru.image.empty()) machine.fru.image.push_back(0xFF);  // empty means "build from names"
  fuzz::InputPlatform input(machine, {});
  sim::host::HostPlatform& platform = input.Get();
  sim::BootPlan plan;
  fuzz::BootAndCheck(platform, plan);

  const auto hob = platform.foundation.FindGuidHob(PlatformInfoHobGuid);
  if (!hob) {
    std::fprintf(stderr, "no PlatformInfo HOB\n");
    std::abort();
  }
  const uint16_t board = platform.memory.ReadBytes(*hob + 24 + 2, 1)[0] |
                         uint16_t(platform.memory.ReadBytes(*hob + 24 + 3, 1)[0]) << 8;
  if (board != 0x42 && (board < 0x54 || board > 0x58)) {
    std::fprintf(stderr, "board id 0x%X is neither a table board nor the fallback\n", board);
    std::abort();
  }
  return 0;
}
