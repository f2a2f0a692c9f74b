// SPD devices and SMBus controller faults in machine descriptions.
#include "runner/DescriptionSupport.h"
#include "support/Fixture.h"

namespace {

using namespace description_support;

// Turns machine description text into a scenario and checks the SPD devices and SMBus host faults
// it holds. Good texts are judged by the parsed fields, and one goes further by building a
// platform and finding the device on the simulated bus. Bad texts are test parameters, each with
// the line, key and message fragment its single error must carry.
TEST(SpdDescription, ReadsDevicesWithBuiltGivenAndPatchedImages) {
  const Scenario s = Parse(R"(
[[spd]]
address = 0xA0
type = "ddr4"
[[spd]]
address = 0xA2
type = "ddr4"
profile = false
set = [ { offset = 387, value = 0x12 } ]
pec = true
wrong_pec = true
[[spd]]
address = 0xA4
type = "lpddr3"
bytes = "92 11 0F"
no_ack = true
[[spd]]
address = 0xA6
type = "ddr3"
file = "data/spd-ddr3.bin"
)");
  const auto& d = s.machine.spd_devices;
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].address, 0xA0);
  EXPECT_EQ(d[0].type, sim::SpdType::Ddr4);
  // The size is asserted before the bytes are indexed, since reading past the end of a vector is
  // undefined.
  ASSERT_EQ(d[0].bytes.size(), 512u);
  EXPECT_EQ(d[0].bytes[2], 0x0C);
  EXPECT_EQ(d[0].bytes[387], 0x20) << "a profile by default";
  EXPECT_FALSE(d[0].pec);

  ASSERT_EQ(d[1].bytes.size(), 512u);
  EXPECT_EQ(d[1].bytes[384], 0x00) << "no profile header";
  // The patched offset lies three bytes after the profile header that was left out. Both
  // expectations hold only if the image is built without the profile first and patched second.
  EXPECT_EQ(d[1].bytes[387], 0x12) << "then the patch";
  EXPECT_TRUE(d[1].pec);
  EXPECT_TRUE(d[1].wrong_pec);

  EXPECT_EQ(d[2].type, sim::SpdType::Lpddr3);
  // Given bytes are kept at their own length here. Filling up to the device size shows only on the
  // simulated device, as the bus test below checks.
  EXPECT_EQ(d[2].bytes, (std::vector<uint8_t>{0x92, 0x11, 0x0F}));
  EXPECT_TRUE(d[2].no_acknowledge);

  EXPECT_EQ(d[3].type, sim::SpdType::Ddr3);
  ASSERT_EQ(d[3].bytes.size(), 256u);
  EXPECT_EQ(d[3].bytes[2], 0x0B);
  EXPECT_EQ(d[3].bytes[3], 21);
}

TEST(SpdDescription, ControllerFaults) {
  const Scenario s = Parse("[smbus]\nnever_completes = true\ncrc_error = true\nin_use = true\n");
  EXPECT_TRUE(s.machine.smbus_host.never_completes);
  EXPECT_TRUE(s.machine.smbus_host.crc_error);
  EXPECT_TRUE(s.machine.smbus_host.in_use);
  // Without the section the fault stays off, so the values above come from the text and not from
  // defaults.
  EXPECT_FALSE(Parse("").machine.smbus_host.never_completes);
}

TEST(SpdDescription, TheDevicesAnswerOnTheMachinesSmbus) {
  const Scenario s = Parse("[[spd]]\naddress = 0xA2\ntype = \"ddr3\"\nbytes = [0x92, 0x13, 0x0B]\n");
  auto p = testing_support::MakePlatform(s.machine);
  // The description uses the 8-bit address form, while the host looks targets up by the 7-bit one:
  // 0xA2 shifted right by one is 0x51. The cast does not check the type; it relies on the
  // description having put an SPD device there.
  auto* spd = static_cast<sim::SpdEeprom*>(p->machine.FindAs<sim::SmbusHost>("smbus-host")->Targets().At(0x51));
  ASSERT_NE(spd, nullptr);
  EXPECT_EQ(spd->Type(), sim::SpdType::Ddr3);
  EXPECT_EQ(spd->Bytes()[2], 0x0B);
  EXPECT_EQ(spd->Bytes()[3], 0xFF) << "erased beyond the given bytes";
  EXPECT_EQ(p->machine.FindAs<sim::SmbusHost>("smbus-host")->Targets().At(0x36), nullptr) << "no DDR4: no page select";
}

// 257 bytes for a 256-byte device.
const char* TooManyBytes() {
  static const std::string text = [] {
    std::string t = "[[spd]]\naddress = 0xA0\ntype = \"lpddr3\"\nbytes = \"";
    for (int i = 0; i < 257; ++i) t += "00 ";
    return t + "\"";
  }();
  return text.c_str();
}

// The fixture adds nothing of its own and only ties the parameter type to the suite name.
class BadSpdDescription : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSpdDescription, IsOneErrorNamingFileLineAndKey) { ExpectOneError(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSpdDescription,
    ::testing::Values(
        BadCase{"unknown_key", "[[spd]]\naddress = 0xA0\ntype = \"ddr4\"\nspeed = 1", 4, "spd.speed", "unknown key"},
        BadCase{"missing_address", "[[spd]]\ntype = \"ddr4\"", 1, "spd.address", "missing"},
        BadCase{"odd_address", "[[spd]]\naddress = 0xA1\ntype = \"ddr4\"", 2, "spd.address", "even"},
        BadCase{"page_select_address", "[[spd]]\naddress = 0x6E\ntype = \"ddr4\"", 2, "spd.address", "page"},
        BadCase{"fru_address", "[board]\nproduct_name = \"Bench Board\"\n[[spd]]\naddress = 0xAE\ntype = \"ddr4\"", 4,
                "spd.address", "FRU"},
        BadCase{"two_at_one_address", "[[spd]]\naddress = 0xA0\ntype = \"ddr4\"\n[[spd]]\naddress = 0xA0\ntype = \"ddr3\"",
                5, "spd.address", "two SPD devices"},
        BadCase{"missing_type", "[[spd]]\naddress = 0xA0", 1, "spd.type", "missing"},
        BadCase{"unknown_type", "[[spd]]\naddress = 0xA0\ntype = \"ddr5\"", 3, "spd.type", "\"ddr4\""},
        BadCase{"too_many_bytes", TooManyBytes(), 4, "spd.bytes", "larger than the 256 bytes"},
        BadCase{"bytes_and_file", "[[spd]]\naddress = 0xA0\ntype = \"ddr3\"\nbytes = \"00\"\nfile = \"data/spd-ddr3.bin\"", 5,
                "spd.file", "not both"},
        BadCase{"missing_file", "[[spd]]\naddress = 0xA0\ntype = \"ddr3\"\nfile = \"data/none.bin\"", 4, "spd.file",
                "cannot read"},
        BadCase{"profile_with_bytes", "[[spd]]\naddress = 0xA0\ntype = \"ddr3\"\nbytes = \"00\"\nprofile = true", 5,
                "spd.profile", "built image"},
        BadCase{"set_beyond_the_device", "[[spd]]\naddress = 0xA0\ntype = \"ddr3\"\nset = [ { offset = 256, value = 1 } ]",
                4, "spd.set.offset", "out of range"},
        BadCase{"unknown_smbus_fault", "[smbus]\nmelted = true", 2, "smbus.melted", "unknown key"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
