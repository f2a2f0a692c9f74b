/*
 * Checks that the text of a machine description becomes a Scenario with the expected machine,
 * foundation settings, boot plan and presets, and that bad text becomes a DescriptionError
 * instead. Cases that expect success go through Parse and then inspect the Scenario, while some
 * error cases call the parsing or loading function directly and take the error out of the returned
 * variant. Data files named in a description are found relative to a base directory, so the cases
 * depend on the small files kept under "data". One case goes further: it applies the scenario to a
 * platform and reads the result back through I/O ports.
 */
#include "runner/DescriptionSupport.h"
#include "support/Fixture.h"

namespace {

using namespace description_support;

// Empty text is valid input, since no section is required. Each value expected here is a default
// that ReadsEverySection overrides, so the two tests together show that the keys take effect.
TEST(MachineDescription, EmptyDescriptionIsTheDefaultMachine) {
  const Scenario s = Parse("");
  EXPECT_EQ(s.machine.lpc_device_id, 0xA145);
  EXPECT_EQ(s.foundation.boot_mode, BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ(s.plan.variables, sim::VariableService::AfterEntry);
  EXPECT_TRUE(s.plan.permanent_memory);
}

// Nearly every value differs from its default, so a key that was accepted but dropped would show
// up below. The MSR value is a string because TOML integers are signed 64-bit and
// 0xFFFFFFFF00000000 does not fit one.
TEST(MachineDescription, ReadsEverySection) {
  const Scenario s = Parse(R"(
description = "S3 on LP"
[pch]
series = "LP"
revision = 0x10
[processor]
tsc_hz = 3000000000
cpuid = [ { leaf = 1, eax = 0x806E9, ecx = 0x40 } ]
msr = [ { index = 0x1FB, value = "0xFFFFFFFF00000000" } ]
[host_bridge]
device_id = 0x5904
[pmc]
a4 = 0x04
[[me_function]]
function = 3
present = false
[boot]
mode = "BOOT_ON_S3_RESUME"
wake_status = true
sleep_type = "S3"
variable_service = "at-entry"
permanent_memory = false
[[boot.memory]]
type = "reserved"
attributes = 0x3C07
base = 0x100000
length = "0x7FF00000"
[[variable]]
name = "BootState"
guid = "60B5E939-0FCF-4227-BA83-6BBED45BC0E3"
data = "01"
[[variable]]
name = "Blob"
guid = "{60B5E939-0FCF-4227-BA83-6BBED45BC0E3}"
data = [1, 2, 255]
[[hob]]
guid = "DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687"
data = "00 5E D0 B2 00 00 00 00"
[[registers.pci]]
device = 31
function = 0
offset = 0x82
width = 2
value = 0x3F0F
[[registers.sideband]]
port = 0xC7
offset = 0x3418
value = 1
[[fault]]
device = "pmc"
mode = "absent"
)");
  EXPECT_EQ(s.description, "S3 on LP");
  // No device_id is given, so this identifier follows from series = "LP" alone; the default
  // machine has 0xA145.
  EXPECT_EQ(s.machine.lpc_device_id, 0x9D48);
  EXPECT_EQ(s.machine.lpc_revision, 0x10);
  EXPECT_EQ(s.machine.tsc_hz, 3000000000ull);
  ASSERT_EQ(s.cpuid.size(), 1u);
  EXPECT_EQ(s.cpuid[0].second.eax, 0x806E9u);
  EXPECT_EQ(s.cpuid[0].second.ecx, 0x40u);
  ASSERT_EQ(s.msrs.size(), 1u);
  EXPECT_EQ(s.msrs[0].second, 0xFFFFFFFF00000000ull);
  EXPECT_EQ(s.machine.host_bridge_device_id, 0x5904);
  EXPECT_EQ(s.machine.pmc_a4, 0x04);
  // The key "function" picks the array element, so function 3 clears me_present[3].
  EXPECT_FALSE(s.machine.me_present[3]);
  EXPECT_EQ(s.foundation.boot_mode, BOOT_ON_S3_RESUME);
  EXPECT_TRUE(s.machine.wake_status);
  // The sleep type is stored as a number that is not the digit in its name: "S3" gives 5.
  EXPECT_EQ(s.machine.sleep_type, 5u);
  EXPECT_EQ(s.plan.variables, sim::VariableService::AtEntry);
  EXPECT_FALSE(s.plan.permanent_memory);
  ASSERT_EQ(s.plan.resources.size(), 1u);
  EXPECT_EQ(s.plan.resources[0].ResourceType, EFI_RESOURCE_MEMORY_RESERVED);
  // The length was written as a string although it would fit an integer, so both spellings must be
  // accepted for such keys.
  EXPECT_EQ(s.plan.resources[0].ResourceLength, 0x7FF00000u);
  // Both variables carry the same GUID, once bare and once in braces, and both spellings must
  // parse. Their data likewise comes once as hex text and once as an array of numbers.
  ASSERT_EQ(s.variables.size(), 2u);
  EXPECT_EQ(s.variables[0].data, (std::vector<uint8_t>{1}));
  EXPECT_EQ(s.variables[1].data, (std::vector<uint8_t>{1, 2, 255}));
  ASSERT_EQ(s.hobs.size(), 1u);
  EXPECT_EQ(s.hobs[0].data.size(), 8u);
  ASSERT_EQ(s.presets.size(), 2u);
  // PCI presets become memory-mapped configuration addresses: 0xE0000000 plus device 31 << 15
  // (0xF8000) plus function 0 << 12 plus offset 0x82 gives 0xE00F8082.
  EXPECT_EQ(s.presets[0].address, 0xE00F8082u);
  // Sideband presets become addresses too: 0xFD000000 plus port 0xC7 << 16 plus offset 0x3418
  // gives 0xFDC73418. The presets keep the order PCI, then sideband, that the text has.
  EXPECT_EQ(s.presets[1].address, 0xFDC73418u);
  ASSERT_EQ(s.faults.size(), 1u);
  EXPECT_EQ(s.faults[0].mode, "absent");
}

class BadDescription : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDescription, IsOneErrorNamingFileLineAndKey) { ExpectOneError(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDescription,
    ::testing::Values(
        BadCase{"syntax", "[pch\nseries = 1", 1, "", ""},
        BadCase{"unknown_top_key", "\n\ncolour = 1", 3, "colour", "unknown key"},
        BadCase{"unknown_nested_key", "[boot]\nmode = 0\nwake = true", 3, "boot.wake", "unknown key"},
        BadCase{"unknown_key_in_array_table", "[[variable]]\nname = \"A\"\nguid = \"60B5E939-0FCF-4227-BA83-6BBED45BC0E3\"\ndata = \"01\"\nsize = 1",
                5, "variable.size", "unknown key"},
        BadCase{"out_of_range", "[pch]\ndevice_id = 0x10000", 2, "pch.device_id", "out of range"},
        BadCase{"negative", "[pch]\nrevision = -1", 2, "pch.revision", "out of range"},
        BadCase{"wrong_type", "[boot]\nwake_status = 1", 2, "boot.wake_status", "true or false"},
        BadCase{"unknown_series", "[pch]\nseries = \"X\"", 2, "pch.series", "\"H\" or \"LP\""},
        BadCase{"unknown_boot_mode", "[boot]\nmode = \"BOOT_SOMEHOW\"", 2, "boot.mode", "unknown boot mode"},
        BadCase{"bad_guid", "[[hob]]\nguid = \"not-a-guid\"", 2, "hob.guid", "not a GUID"},
        BadCase{"bad_bytes", "[[hob]]\nguid = \"DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687\"\ndata = \"0G\"", 3, "hob.data",
                "hex bytes"},
        BadCase{"missing_file", "[[volume]]\nfile = \"no-such.fv\"", 2, "volume.file", "No such file or directory"},
        BadCase{"volume_is_a_directory", "[[volume]]\nfile = \"data\"", 2, "volume.file", "is a directory"},
        BadCase{"fru_file_is_a_directory", "[board]\nfru_file = \"data\"", 2, "board.fru_file", "is a directory"},
        BadCase{"odd_hex_digits", "[[hob]]\nguid = \"DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687\"\ndata = \"01A\"", 3,
                "hob.data", "hex bytes"},
        BadCase{"width", "[[registers.io]]\nport = 0x80\nwidth = 3\nvalue = 0", 3, "registers.io.width",
                "1, 2, 4 or 8"},
        BadCase{"value_wider_than_width", "[[registers.io]]\nport = 0x80\nwidth = 1\nvalue = 0x100", 4,
                "registers.io.value", "out of range"},
        BadCase{"pci_offset", "[[registers.pci]]\ndevice = 32\nvalue = 0", 2, "registers.pci.device", "out of range"},
        BadCase{"fru_kind", "[board]\nfru = \"maybe\"", 2, "board.fru", "\"present\""},
        BadCase{"fru_field_too_long", "[board]\nproduct_name = \"0123456789012345678901234567890123456789012345678901234567890123\"",
                2, "board.product_name", "0 or 2 to 63"},
        BadCase{"fru_both", "[board]\nproduct_name = \"Tessel A0\"\nfru_file = \"data/three-bytes.bin\"", 3,
                "board.fru_file", "not both"},
        BadCase{"cmos_clock_register", "[cmos]\nbytes = [\n  { index = 0x0D, value = 0 },\n]", 3, "cmos.bytes.index",
                "out of range"},
        BadCase{"cmos_upper_bank", "[cmos]\nbytes = [ { index = 0x80, value = 0 } ]", 2, "cmos.bytes.index",
                "out of range"},
        BadCase{"cmos_value", "[cmos]\nbytes = [ { index = 0x40, value = 0x100 } ]", 2, "cmos.bytes.value",
                "out of range"},
        BadCase{"cmos_missing_value", "[cmos]\nbytes = [ { index = 0x40 } ]", 2, "cmos.bytes.value", "missing"},
        BadCase{"cmos_unknown_key", "[cmos]\nbank = \"upper\"", 2, "cmos.bank", "unknown key"},
        BadCase{"cmos_not_a_table", "[cmos]\nbytes = [ 0x40 ]", 2, "cmos.bytes", "expected a table"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hex strings as people write them and as `xxd -p` prints them.
TEST(MachineDescription, HexBytesMayBeSpacedOrRunTogether) {
  // Spaces may stand between bytes or be left out, and letter case does not matter, but the digits
  // must pair up: "01A" is rejected in the odd_hex_digits case.
  for (const char* data : {"01 A0 FF 7e", "01A0FF7e", "01A0 FF7E", "  01a0ff7E  "}) {
    const Scenario s = Parse(std::string("[[hob]]\nguid = \"DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687\"\ndata = \"") +
                             data + "\"");
    ASSERT_EQ(s.hobs.size(), 1u) << data;
    EXPECT_EQ(s.hobs[0].data, (std::vector<uint8_t>{0x01, 0xA0, 0xFF, 0x7E})) << data;
  }
}

// The four lane owners differ by position, with 0x22 first and 0x20000000 third, so a shifted or
// reversed array would fail. Values such as 0xD0000000 have the top bit set and must survive as
// unsigned 32-bit numbers.
TEST(MachineDescription, ReadsTheHsioProbes) {
  const Scenario s = Parse(R"(
[hsio]
lane_owners = [0x22, 0, 0x20000000, 0]
lan_lane = 0xD0000000
lan_disabled_in_pmc = true
spi_bar = 0xFE020000
lan_region = 0x7FFF
)");
  EXPECT_EQ(s.machine.hsio.lane_owners[0], 0x22u);
  EXPECT_EQ(s.machine.hsio.lane_owners[1], 0u);
  EXPECT_EQ(s.machine.hsio.lane_owners[2], 0x20000000u);
  EXPECT_EQ(s.machine.hsio.lane_owners[3], 0u);
  EXPECT_EQ(s.machine.hsio.lan_lane, 0xD0000000u);
  EXPECT_TRUE(s.machine.hsio.lan_disabled_in_pmc);
  EXPECT_EQ(s.machine.hsio.spi_bar, 0xFE020000u);
  EXPECT_EQ(s.machine.hsio.lan_region, 0x7FFFu);
}

TEST(MachineDescription, HsioLaneOwnersAreFourRegisters) {
  // Three ways to break the array: one element short, a negative element and a string element.
  for (const char* text : {"[hsio]\nlane_owners = [0, 0, 0]", "[hsio]\nlane_owners = [0, 0, 0, -1]",
                           "[hsio]\nlane_owners = [0, 0, 0, \"2\"]"}) {
    // The second argument is the name used for the text in errors and the third is the base
    // directory; nothing is read from that directory here.
    auto result = ParseMachineDescription(text, "bad.toml", BOARDINIT_SOURCE_DIR "/tests/runner");
    auto* error = std::get_if<DescriptionError>(&result);
    // get_if yields null when the text was accepted, so the test must stop here before it
    // dereferences the pointer.
    ASSERT_NE(error, nullptr) << text;
    // The error names the whole array even when a single element is at fault.
    EXPECT_EQ(error->key, "hsio.lane_owners") << text;
    EXPECT_EQ(error->line, 2u) << text;
  }
}

TEST(MachineDescription, BoardAndSmbusKeys) {
  const Scenario named = Parse("[board]\nproduct_name = \"Tessel A0\"\nmanufacturer = \"Quorin\"\n[smbus]\nstuck_busy = true");
  // Giving a product name is enough to make the EEPROM present; no "fru" key is needed.
  EXPECT_TRUE(named.machine.fru.present);
  EXPECT_FALSE(named.machine.fru.no_acknowledge);
  EXPECT_EQ(named.machine.fru.fields.product_name, "Tessel A0");
  EXPECT_EQ(named.machine.fru.fields.manufacturer, "Quorin");
  EXPECT_TRUE(named.machine.smbus_host.stuck_busy);

  EXPECT_FALSE(Parse("").machine.fru.present) << "the default machine has no FRU EEPROM answering";
  EXPECT_TRUE(Parse("[board]\nfru = \"no-ack\"").machine.fru.no_acknowledge);
  // An explicit "absent" wins over the product name, which alone would have made the EEPROM
  // present.
  EXPECT_FALSE(Parse("[board]\nfru = \"absent\"\nproduct_name = \"Tessel A0\"").machine.fru.present);
  const Scenario raw = Parse("[board]\nfru_file = \"data/three-bytes.bin\"");
  EXPECT_TRUE(raw.machine.fru.present);
  // With fru_file the bytes are taken as they are, even though three bytes are far too few for a
  // real FRU image.
  EXPECT_EQ(raw.machine.fru.image, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
}

TEST(MachineDescription, CmosBytesArePresetInTheLowerBank) {
  // 0x7F is the last index of the lower bank; 0x80 is refused in the cmos_upper_bank case.
  const Scenario s = Parse("[cmos]\nbytes = [ { index = 0x40, value = 0x03 }, { index = 0x7F, value = 0xA5 } ]");
  auto p = testing_support::MakePlatform(s.machine, s.foundation);
  // ApplyScenario reports success as monostate. It works on an existing platform, so the platform
  // has to be built first, from the same scenario's machine and foundation.
  ASSERT_TRUE(std::holds_alternative<std::monostate>(sim::scenario::ApplyScenario(s, p->machine, p->foundation)));
  // As the module sees them: index through port 0x70, data at 0x71.
  const std::pair<uint8_t, uint32_t> expected[] = {{0x40, 0x03}, {0x7F, 0xA5}, {0x41, 0x00}};
  for (const auto& [index, value] : expected) {
    // The index write selects the byte that the next data read returns, so the two accesses must
    // stay in this order. Index 0x41 was never preset and must read 0.
    p->machine.IoWrite(0x70, 1, index);
    // The cast prints the index as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(p->machine.IoRead(0x71, 1), value) << std::hex << int(index);
  }
}

// "data_file" is an alternative to "data", and the three bytes must arrive unchanged.
TEST(MachineDescription, FileRelativeToTheDescriptionIsRead) {
  const Scenario s = Parse("[[variable]]\nname = \"X\"\nguid = \"60B5E939-0FCF-4227-BA83-6BBED45BC0E3\"\n"
                           "data_file = \"data/three-bytes.bin\"");
  ASSERT_EQ(s.variables.size(), 1u);
  EXPECT_EQ(s.variables[0].data, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
}

// A file that cannot be opened comes back as an error value like any parse error, and it carries
// the path exactly as it was passed in.
TEST(MachineDescription, MissingDescriptionFileIsAnError) {
  auto result = sim::scenario::LoadMachineDescription("/nonexistent/machine.toml");
  auto* error = std::get_if<DescriptionError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->file, "/nonexistent/machine.toml");
}

}  // namespace
