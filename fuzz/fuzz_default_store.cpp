// The default-store file as flash holds it, on recovery and default-settings
// boots, and the store HOB that the plain-format conversion reads.
// Input: flags (bit 0: recovery, else default settings; bit 1: the payload is
// the store HOB itself), the board's SKU (16 bits, little endian), payload.
#include "board/PlatformInfo.h"
#include "frame/DefaultStore.h"
#include "fuzz/FuzzBoot.h"
#include "platform/FirmwareServices.h"
#include "image/FirmwareVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const bool recovery = (flags & 1) != 0;
  const bool store_hob = (flags & 2) != 0;
  std::vector<uint8_t> payload(data + 3, data + size);

  sim::FoundationConfig foundation;
  foundation.boot_mode = recovery ? BOOT_IN_RECOVERY_MODE : BOOT_WITH_DEFAULT_SETTINGS;
  foundation.heap_size = 0x40000;
  fuzz::InputPlatform input({}, foundation);
  sim::host::HostPlatform& platform = input.Get();
  PlatformInfo info{};
  info.BoardId = static_cast<uint16_t>(data[1] | data[2] << 8);
  BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info);

  if (store_hob) {
    if (payload.size() > 0xF000) payload.resize(0xF000);
    BuildGuidDataHob(&AuthenticatedStoreGuid, payload.data(), payload.size());
    OnMemoryConvertDefaultStore(GetPeiServices(), nullptr, nullptr);
    return 0;
  }
  image::FileSpec file;
  file.name = DefaultStoreFileGuid;
  file.type = EFI_FV_FILETYPE_FREEFORM;
  if (payload.size() > 0x20000) payload.resize(0x20000);
  file.data = payload;
  const auto volume = image::BuildVolume({}, {file});
  if (!volume) return 0;
  platform.foundation.AddFirmwareVolume(*volume);
  PublishDefaultStore();
  platform.foundation.InstallPermanentMemory({});
  return 0;
}
