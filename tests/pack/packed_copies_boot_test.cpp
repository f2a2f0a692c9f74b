// Each copy in the packed volume, taken byte for byte from the volume and run
// under emulation at the address it was rebased to, boots as the other does.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu/EmuSupport.h"
#include "support/Command.h"
#include "image/PeImage.h"
#include "image/PeimPackage.h"

namespace {

struct CopyBoot {
  nlohmann::json report;
  sim::BootOutcome outcome;
  sim::GuestAddr entry = 0;
  std::vector<uint8_t> executed;  // the image bytes the emulator mapped
};

CopyBoot BootCopy(const std::string& image_path, sim::GuestAddr address) {
  sim::emu::EmuConfig config;
  config.image_path = image_path;
  config.map_path = BOARDINIT_MAP;  // the same link, so the same RVAs
  config.load_address = address;    // the copy's own base: loading moves nothing
  sim::emu::EmuPlatform emu(config);
  CopyBoot boot;
  const uint8_t* mapped = emu.emulator.Translate(emu.emulator.ImageBase(), emu.emulator.ImageSize());
  if (mapped != nullptr) boot.executed.assign(mapped, mapped + emu.emulator.ImageSize());
  boot.outcome = emu.Boot();
  boot.entry = emu.Entry();
  boardinit::ReportOptions options;
  options.trace = true;
  boot.report = emu_support::CanonicalReport(
      boardinit::BuildReport({emu.machine, emu.foundation, emu.memory, boot.outcome, &emu.emulator.Steps()}, options),
      emu_support::RegionsOf(emu.emulator.Regions()));
  return boot;
}

TEST(PackedCopies, BootIdenticallyFromTheVolumeAtTheEmulatorsFlashAddresses) {
  const std::vector<uint8_t> efi = image::ReadFile(BOARDINIT_IMAGE);
  const auto pe = image::ParsePe(efi);
  ASSERT_TRUE(pe);
  image::PackOptions options;
  options.volume_base = 0xFFE00000;
  options.volume_size = 0x200000;
  for (int i = 0; i < 2; ++i) options.addresses[i] = sim::emu::kFlashCopies[i];
  std::string error;
  const auto packed = image::PackPeimVolume(efi, options, &error);
  ASSERT_TRUE(packed) << error;

  CopyBoot boots[2];
  for (int i = 0; i < 2; ++i) {
    const image::PackedCopy& copy = packed->copies[i];
    ASSERT_EQ(copy.image_address, sim::emu::kFlashCopies[i]);
    const std::vector<uint8_t> bytes(packed->bytes.begin() + copy.image_offset,
                                     packed->bytes.begin() + copy.image_offset + copy.image_size);
    const std::string path = testing_support::UniqueTempPath("copy" + std::to_string(i) + ".efi");
    testing_support::WriteBinary(path, bytes);
    boots[i] = BootCopy(path, copy.image_address);
    ASSERT_TRUE(boots[i].outcome.entry_returned) << boots[i].outcome.stop_detail;
    EXPECT_EQ(boots[i].entry, copy.entry_address);
    // What ran is what the volume holds at that address, byte for byte.
    ASSERT_GE(boots[i].executed.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), boots[i].executed.begin())) << "copy " << i + 1;
  }
  ASSERT_FALSE(boots[0].report["trace"].empty());
  for (const auto& [key, value] : boots[0].report.items()) {
    EXPECT_EQ(boots[1].report[key], value) << "report field " << key;
  }
}

}  // namespace
