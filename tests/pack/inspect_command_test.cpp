// `boardinit pack` and `boardinit inspect` as a firmware engineer runs them.
#include <gtest/gtest.h>

#include <sstream>

#include "support/Command.h"
#include "image/PeImage.h"
#include "image/PeimPackage.h"
#include "sim/emu/Emulator.h"

namespace {

using testing_support::RunCommand;

constexpr const char* kFirst = "0C5E1B7A-2D44-4E6F-8A9B-1C2D3E4F5A61";
constexpr const char* kSecond = "0C5E1B7A-2D44-4E6F-8A9B-1C2D3E4F5A62";
constexpr const char* kVolume = "9F8E7D6C-5B4A-4938-A7B6-C5D4E3F2A1B0";

std::string Runner(const std::string& args) { return std::string(BOARDINIT_RUNNER) + " " + args; }

// The results are used as search text, so the zero-padded upper-case digits have to match the form
// the tool prints. The prefix, 8 digits and the terminator take 11 of the 16 bytes.
std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test on this fixture gets a freshly packed volume and file, because GoogleTest builds a new
// fixture object and runs SetUp for each one. A failed ASSERT in SetUp skips the test body. pe
// describes the image before packing and provides the expected entry, section names and relocation
// count.
struct InspectTest : ::testing::Test {
  std::string volume = testing_support::UniqueTempPath("volume.fv");
  std::string file = testing_support::UniqueTempPath("peim.ffs");
  std::vector<uint8_t> efi = image::ReadFile(BOARDINIT_IMAGE);
  image::PeImage pe;
  unsigned relocations = 0;

  void SetUp() override {
    auto parsed = image::ParsePe(efi);
    ASSERT_TRUE(parsed);
    pe = *parsed;
    // The comparison adds 0 or 1, so entries of other types, such as padding, are left out of the
    // count.
    for (const auto& r : pe.relocations) relocations += r.type == image::kRelBasedHighLow;
    const auto packed = RunCommand(Runner("pack " + std::string(BOARDINIT_IMAGE) + " -o " + volume +
                                          " --file-output " + file + " --first-name " + kFirst + " --second-name " +
                                          kSecond + " --volume-name " + kVolume +
                                          " --volume-base 0xFFF00000 --volume-size 0x100000"
                                          " --first-address 0xFFF01000 --second-address 0xFFF81000"));
    ASSERT_EQ(packed.status, 0) << packed.out;
    // What pack says it did.
    EXPECT_NE(packed.out.find("firmware volume at 0xFFF00000, 1048576 bytes"), std::string::npos) << packed.out;
    // The first image is asked for at 0xFFF01000, offset 0x1000 in the volume. The file starts
    // 0x38 = 56 bytes earlier: 24 for its header and 32 for what precedes the image inside the
    // file.
    EXPECT_NE(packed.out.find(std::string("{") + kFirst + "} PEIM file at offset 0x000FC8"), std::string::npos)
        << packed.out;
    EXPECT_NE(packed.out.find("image at 0xFFF81000, entry " + Hex8(0xFFF81000 + pe.entry_rva)), std::string::npos)
        << packed.out;
  }
};

TEST_F(InspectTest, AVolumeShowsHeadersFilesSectionsAndBothImages) {
  const auto run = RunCommand(Runner("inspect " + volume));
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string& out = run.out;
  EXPECT_NE(out.find("firmware volume: 1048576 bytes (0x100000)"), std::string::npos) << out;
  EXPECT_NE(out.find("file system {8C8CE578-8A3D-4F1C-9935-896185C32DD3} (FFS2)"), std::string::npos) << out;
  EXPECT_NE(out.find("erase polarity 1"), std::string::npos) << out;
  EXPECT_NE(out.find("block map 256 x 0x1000"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("name {") + kVolume + "}"), std::string::npos) << out;
  for (const char* name : {kFirst, kSecond}) {
    EXPECT_EQ(Count(out, std::string("file {") + name + "} PEIM"), 1u) << out;
  }
  EXPECT_EQ(Count(out, "section PEI_DEPEX, 6 bytes: TRUE END"), 2u) << out;
  // 0x4C is 0x40 for the checksum, 0x08 for alignment 16 and 0x04 for fixed. The state is shown
  // with the polarity undone; in a volume with polarity 1 the stored byte is 0xF8.
  EXPECT_EQ(Count(out, "attributes 0x4C (checksum, fixed, data alignment 16), state 0x07 (data valid)"), 2u) << out;
  EXPECT_EQ(Count(out, "WRONG"), 0u) << out;
  // The expected number comes from the file count in the same output, so pad files are covered
  // whatever their number: each file shows a header and a data checksum.
  EXPECT_EQ(Count(out, "checksum 0x"), 1u + 2 * Count(out, "file {")) << "one volume and two per file:\n" << out;
  for (uint32_t address : {0xFFF01000u, 0xFFF81000u}) {
    EXPECT_NE(out.find("base " + Hex8(address) + ", entry " + Hex8(address + pe.entry_rva)), std::string::npos)
        << out;
  }
  // Address less offset must give the same volume base for both copies: 0xFFF01000 - 0x1000 and
  // 0xFFF81000 - 0x81000 are both 0xFFF00000.
  EXPECT_NE(out.find("at volume offset 0x1000: based for a volume at 0xFFF00000"), std::string::npos) << out;
  EXPECT_NE(out.find("at volume offset 0x81000: based for a volume at 0xFFF00000"), std::string::npos) << out;
  // The space after the name keeps a section from also matching one whose name merely starts with
  // it.
  for (const auto& s : pe.sections) EXPECT_EQ(Count(out, "section " + s.name + " "), 2u) << s.name << "\n" << out;
  // The total and the HIGHLOW count are the same number, so a relocation of another type in the
  // total would fail the test.
  const std::string relocation_line =
      "relocations: " + std::to_string(relocations) + " (" + std::to_string(relocations) + " HIGHLOW)";
  EXPECT_EQ(Count(out, relocation_line), 2u) << out;
  EXPECT_NE(out.find(", erased\n"), std::string::npos) << out;
  EXPECT_NE(out.find("problems: none"), std::string::npos) << out;
}

TEST_F(InspectTest, AFileAndAnImageAreRecognisedByThemselves) {
  const auto ffs = RunCommand(Runner("inspect " + file));
  EXPECT_EQ(ffs.status, 0) << ffs.out;
  EXPECT_NE(ffs.out.find("firmware file"), std::string::npos) << ffs.out;
  EXPECT_NE(ffs.out.find(std::string("file {") + kFirst + "} PEIM"), std::string::npos) << ffs.out;
  // 0x50 is 0x40 for the checksum and 0x10 for alignment 128. The file written on its own is not
  // marked fixed and keeps the image's own base, unlike the two copies in the volume.
  EXPECT_NE(ffs.out.find("attributes 0x50 (checksum, data alignment 128)"), std::string::npos) << ffs.out;
  EXPECT_NE(ffs.out.find("base " + Hex8(pe.image_base) + ","), std::string::npos) << "not rebased\n" << ffs.out;
  EXPECT_EQ(ffs.out.find("volume offset"), std::string::npos) << ffs.out;
  EXPECT_EQ(ffs.out.find("MISALIGNED"), std::string::npos) << "no volume to be aligned in\n" << ffs.out;

  const auto efi_run = RunCommand(Runner("inspect --relocations " + std::string(BOARDINIT_IMAGE)));
  EXPECT_EQ(efi_run.status, 0) << efi_run.out;
  EXPECT_NE(efi_run.out.find("PE32 image: machine 0x014C (IA-32), subsystem 11, " + std::to_string(efi.size()) +
                             " bytes"),
            std::string::npos)
      << efi_run.out;
  EXPECT_EQ(Count(efi_run.out, " type 3 -> 0x"), relocations) << "one line per relocation\n" << efi_run.out;
}

// The copies land where the flash executes them in place, which is where
// the emulated boots run them.
TEST(PackCommand, WithoutOptionsPacksTheBuildsImageAtTheFlashsExecuteInPlaceAddresses) {
  const std::string out = testing_support::UniqueTempPath("default.fv");
  const auto run = RunCommand(Runner("pack -o " + out));
  ASSERT_EQ(run.status, 0) << run.out;
  // 0xFFE00000 + 0x200000 is 4 GiB, so the volume ends at the top of the 32-bit address space.
  EXPECT_NE(run.out.find("firmware volume at 0xFFE00000, 2097152 bytes"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("image at 0xFFE10060"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("image at 0xFFF40000"), std::string::npos) << run.out;
  image::PackOptions options;
  // The command's output is compared byte for byte with a direct call that uses the emulator's
  // copy addresses, so a default changed on one side alone shows up here.
  for (int i = 0; i < 2; ++i) options.addresses[i] = sim::emu::kFlashCopies[i];
  const auto packed = image::PackPeimVolume(image::ReadFile(BOARDINIT_IMAGE), options);
  ASSERT_TRUE(packed);
  EXPECT_EQ(image::ReadFile(out), packed->bytes);
}

struct Damage {
  const char* name;
  uint32_t offset;  // in the volume; the first image lies at 0x1000
  const char* expected;
};

// Takes the packed volume from InspectTest and the parameter from WithParamInterface;
// TestWithParam would bring in a second Test base.
class InspectDamageTest : public InspectTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(InspectDamageTest, DamageIsShownAndFailsTheCommand) {
  std::vector<uint8_t> bytes = image::ReadFile(volume);
  bytes[GetParam().offset] ^= 0x01;
  testing_support::WriteBinary(volume, bytes);
  const auto run = RunCommand(Runner("inspect " + volume));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find(GetParam().expected), std::string::npos) << run.out;
  // The line break after the colon tells a list of problems from the "problems: none" of an intact
  // volume.
  EXPECT_NE(run.out.find("problems:\n"), std::string::npos) << run.out;
}

// 0x1040 is inside the first image, 0xFC9 is the second byte of the first file's name, 44 is in
// the volume attributes, and 0xFFFF0 is 16 bytes before the end of the volume.
INSTANTIATE_TEST_SUITE_P(Cases, InspectDamageTest,
                         ::testing::Values(Damage{"ImageByte", 0x1000 + 0x40, "data checksum wrong"},
                                           Damage{"FileName", 0xFC8 + 1, "header checksum wrong"},
                                           Damage{"VolumeHeader", 44, "volume header checksum wrong"},
                                           Damage{"FreeSpace", 0xFFFF0, "data in the free space"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the pack and inspect cases status 2 stands for arguments that cannot be accepted and 1 for
// input or a layout that fails; boot answers 2 even for an image it cannot read.
struct Misuse {
  const char* name;
  std::string args;
  int status;
  std::string expected;
};

class RunnerMisuseTest : public ::testing::TestWithParam<Misuse> {};

// None of these gets as far as writing a volume.
TEST_P(RunnerMisuseTest, RefusedWithAOneLineReason) {
  const auto run = RunCommand(Runner(GetParam().args));
  EXPECT_EQ(run.status, GetParam().status) << run.out;
  EXPECT_NE(run.out.find(GetParam().expected), std::string::npos) << run.out;
}

const std::string kImage = BOARDINIT_IMAGE;

// 0x100000000 is 2^32, one more than 32 bits can hold, and 0x1g starts as a hexadecimal number but
// does not end as one. Each case also pins part of the message, so a refusal with the right status
// but for another reason does not pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerMisuseTest,
    ::testing::Values(Misuse{"BadGuid", "pack " + kImage + " --first-name 1234", 2, "--first-name: not a GUID"},
                      Misuse{"BadNumber", "pack " + kImage + " --volume-size 64K", 2, "--volume-size = 64K"},
                      Misuse{"NumberPast32Bits", "pack " + kImage + " --volume-base 0x100000000", 2, "--volume-base"},
                      Misuse{"ZeroVolumeSize", "pack " + kImage + " --volume-size 0", 2, "--volume-size: must not be 0"},
                      Misuse{"BadAddress", "pack " + kImage + " --second-address 0x1g", 2, "--second-address"},
                      Misuse{"MissingImage", "pack /nonexistent/BoardInitPeim.efi", 1,
                             "cannot read /nonexistent/BoardInitPeim.efi: No such file or directory"},
                      Misuse{"ImageIsADirectory", "pack " + std::string(BOARDINIT_SOURCE_DIR), 1,
                             "cannot read " + std::string(BOARDINIT_SOURCE_DIR) + ": is a directory"},
                      // The volume is what is too small, not the image.
                      Misuse{"VolumeTooSmall", "pack " + kImage + " --volume-size 0x1000", 1,
                             "cannot lay out the volume: a volume of 0x1000 bytes cannot hold two copies"},
                      Misuse{"ImpossibleAddress", "pack " + kImage + " --first-address 0x1000", 1,
                             "outside the volume"},
                      Misuse{"InspectNothing", "inspect /nonexistent/volume.fv", 1,
                             "cannot read /nonexistent/volume.fv: No such file or directory"},
                      Misuse{"InspectADirectory", "inspect " + std::string(BOARDINIT_SOURCE_DIR), 1, ": is a directory"},
                      Misuse{"UnknownSubcommand", "bogus", 2, "unknown subcommand \"bogus\" (known: boot, pack"},
                      Misuse{"ImageBootOfADirectory", "boot --image " + std::string(BOARDINIT_SOURCE_DIR), 2,
                             "cannot read the image " + std::string(BOARDINIT_SOURCE_DIR) + ": is a directory"},
                      Misuse{"InspectText", "inspect " + std::string(BOARDINIT_SOURCE_DIR) + "/CMakeLists.txt", 1,
                             "neither a firmware volume"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
