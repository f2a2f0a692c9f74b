// SPD EEPROMs on the SMBus: DDR4 page selection shared by the segment,
// 256-byte DDR3 and LPDDR3 devices, plausible images, attachment rules.
#include "machine/SmbusSupport.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace {

using namespace smbus_support;
using sim::SpdDeviceConfig;
using sim::SpdType;

// Byte n of the image is n's low byte XOR a per-device tag; page 1 of a DDR4 image is XOR 0x80 more.
std::vector<uint8_t> Pattern(SpdType type, uint8_t tag) {
  // The cast keeps the low byte of the index. Byte 261 with tag 0x11 becomes 0x05 ^ 0x11 ^ 0x80 =
  // 0x94, so one value shows which device, offset and page answered.
  std::vector<uint8_t> bytes(sim::SpdCapacity(type));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ tag ^ (i >= 256 ? 0x80 : 0));
  return bytes;
}

SpdDeviceConfig At(uint8_t address, SpdType type, uint8_t tag) {
  SpdDeviceConfig d;
  d.address = address;
  d.type = type;
  d.bytes = Pattern(type, tag);
  return d;
}

class SpdSegment : public ::testing::Test {
 protected:
  // Tests call this themselves, since the fixture has no default set of devices. It must come
  // before any of the helpers below, which use host and driver.
  void Build(const std::vector<SpdDeviceConfig>& devices) {
    sim::MachineConfig config;
    config.fru.present = false;
    config.spd_devices = devices;
    p = MakePlatform(config);
    host = p->machine.FindAs<sim::SmbusHost>("smbus-host");
    EnableSmbusHost(p->machine);
    driver = std::make_unique<SmbusDriver>(p->machine);
  }
  // Byte-data read of offset at the slave byte; -1 when the transaction failed.
  int ReadByte(uint8_t slave, uint8_t offset) {
    // Setting bit 0 makes it a read, so callers can pass the even slave byte of the device.
    const Outcome out = driver->Transact(0x08, static_cast<uint8_t>(slave | 1), offset);
    driver->Release();
    // 0x1C covers the device error, bus error and failed flags. The value -1 lies outside the byte
    // range and cannot be confused with data.
    return (out.status & 0x1C) ? -1 : out.data0;
  }
  // A page is chosen by the address alone: a byte write to 0x6C selects page 0 and one to 0x6E
  // page 1. The result is true when some device acknowledged the write.
  bool SelectPage(uint8_t slave_byte) {
    const Outcome out = driver->Transact(0x08, slave_byte, 0, 0);
    driver->Release();
    return (out.status & 0x1C) == 0;
  }
  // The shift drops the direction bit, turning 0xA0 into the 7-bit index 0x50. The cast is
  // unchecked, so use it only for addresses that carry an SPD device.
  sim::SpdEeprom* Device(uint8_t slave) { return static_cast<sim::SpdEeprom*>(host->Targets().At(slave >> 1)); }

  std::unique_ptr<sim::host::HostPlatform> p;
  sim::SmbusHost* host = nullptr;
  std::unique_ptr<SmbusDriver> driver;
};

TEST_F(SpdSegment, Ddr4PagesAreSelectedForEveryDdr4DeviceOfTheSegment) {
  Build({At(0xA0, SpdType::Ddr4, 0x00), At(0xA2, SpdType::Ddr4, 0x11)});
  EXPECT_EQ(ReadByte(0xA0, 0x05), 0x05) << "page 0 at power-on";
  ASSERT_TRUE(SelectPage(0x6E));
  EXPECT_EQ(ReadByte(0xA0, 0x05), 0x85) << "byte 261";
  // Only one page select was sent, and it was not addressed to either module.
  EXPECT_EQ(ReadByte(0xA2, 0x05), 0x94) << "the other module follows: byte 261 of its image";
  ASSERT_TRUE(SelectPage(0x6C));
  EXPECT_EQ(ReadByte(0xA2, 0x05), 0x14);
}

TEST_F(SpdSegment, ThePageSelectTakesTheCommandAndDataBytesAsDontCares) {
  Build({At(0xA0, SpdType::Ddr4, 0)});
  driver->Transact(0x08, 0x6E, 0x5A, 0xA5);
  driver->Release();
  // 0x37 is 0x6E without the direction bit. The select address is a target of its own that records
  // what it receives.
  auto* select = static_cast<sim::RecordingTarget*>(host->Targets().At(0x37));
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(select->Transactions().size(), 1u);
  EXPECT_EQ(select->Transactions()[0].written, Bytes({0x5A, 0xA5}));
  // Byte 256 of the image is 0x00 ^ 0x80, so the odd command and data bytes did not prevent the
  // switch to page 1.
  EXPECT_EQ(ReadByte(0xA0, 0x00), 0x80);
}

// The select addresses exist only with a DDR4 device on the segment. A failed select here also
// shows that SelectPage reports a missing acknowledge.
TEST_F(SpdSegment, WithoutDdr4NobodyAnswersThePageSelectAddresses) {
  Build({At(0xA0, SpdType::Ddr3, 0x00), At(0xA2, SpdType::Lpddr3, 0x22)});
  EXPECT_FALSE(SelectPage(0x6C));
  EXPECT_FALSE(SelectPage(0x6E));
  EXPECT_EQ(ReadByte(0xA0, 0xFF), 0xFF);
  EXPECT_EQ(ReadByte(0xA2, 0x02), 0x20);
}

TEST_F(SpdSegment, Ddr3NextToDdr4IgnoresThePage) {
  Build({At(0xA0, SpdType::Ddr4, 0x00), At(0xA2, SpdType::Ddr3, 0x33)});
  ASSERT_TRUE(SelectPage(0x6E));
  // 0x05 ^ 0x33 = 0x36, without the extra 0x80 of a second page, which a 256-byte device does not
  // have.
  EXPECT_EQ(ReadByte(0xA2, 0x05), 0x36);
  EXPECT_EQ(ReadByte(0xA0, 0x05), 0x85);
}

TEST_F(SpdSegment, AWordReadRunsOnWithinThePage) {
  Build({At(0xA0, SpdType::Ddr4, 0x00)});
  Outcome out = driver->Transact(0x0C, 0xA1, 0x10);
  EXPECT_EQ(out.data0, 0x10);
  EXPECT_EQ(out.data1, 0x11);
  driver->Release();
  out = driver->Transact(0x0C, 0xA1, 0xFF);
  EXPECT_EQ(out.data0, 0xFF);
  // Byte 256 would have read as 0x80, so zero proves the wrap.
  EXPECT_EQ(out.data1, 0x00) << "wraps to the start of page 0, not into page 1";
}

TEST_F(SpdSegment, AByteWriteStoresAtTheOffsetInTheCurrentPage) {
  Build({At(0xA0, SpdType::Ddr4, 0x00)});
  ASSERT_TRUE(SelectPage(0x6E));
  // An even slave byte makes this a write; the page chosen before decides that offset 0x20 means
  // byte 288 of the image.
  driver->Transact(0x08, 0xA0, 0x20, 0x5C);
  driver->Release();
  EXPECT_EQ(Device(0xA0)->Bytes()[256 + 0x20], 0x5C);
  EXPECT_EQ(Device(0xA0)->Bytes()[0x20], 0x20) << "page 0 untouched";
}

TEST_F(SpdSegment, AByteConfiguredToChangeAnswersItsNewValueFromTheSecondReadOn) {
  SpdDeviceConfig d = At(0xA0, SpdType::Ddr4, 0x00);
  // The key is an offset in the whole image, not in the page: 336 is 256 + 80, read below as
  // offset 80 of page 1. The first read gives the stored 0x80 ^ 0x50 = 0xD0, later ones 0x99.
  d.later_reads = {{336, 0x99}};
  Build({d});
  ASSERT_TRUE(SelectPage(0x6E));
  EXPECT_EQ(ReadByte(0xA0, 80), 0x80 ^ 80);
  EXPECT_EQ(ReadByte(0xA0, 80), 0x99);
  EXPECT_EQ(ReadByte(0xA0, 80), 0x99);
  EXPECT_EQ(Device(0xA0)->ReadsOf(336), 3u);
}

TEST_F(SpdSegment, AnImageShorterThanTheDeviceReadsErasedBeyondItsEnd) {
  SpdDeviceConfig d = At(0xA0, SpdType::Ddr3, 0);
  // Three bytes stand for a truncated image, so offset 2 is the last one stored and offset 3 the
  // first erased one.
  d.bytes = {0x92, 0x13, 0x0B};
  Build({d});
  EXPECT_EQ(ReadByte(0xA0, 2), 0x0B);
  EXPECT_EQ(ReadByte(0xA0, 3), 0xFF);
}

TEST_F(SpdSegment, ANonAcknowledgingDeviceFailsItsTransactions) {
  SpdDeviceConfig d = At(0xA0, SpdType::Ddr4, 0);
  d.no_acknowledge = true;
  Build({d});
  EXPECT_EQ(ReadByte(0xA0, 2), -1);
}

// header is an offset in the whole image. For DDR4, 384 lies 128 bytes into page 1, while the 176
// of the 256-byte types needs no page select.
struct ImageCase {
  const char* name;
  SpdType type;
  bool profile;
  size_t size;
  uint8_t type_byte;
  uint16_t header;       // first byte of the profile header
  uint8_t version_byte;  // header + 3 when the profile exists
};

class SpdImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(SpdImageTest, CarriesTheTypeByteAndTheProfileHeaderWhenAsked) {
  const ImageCase& c = GetParam();
  const std::vector<uint8_t> image = sim::BuildSpdImage(c.type, c.profile);
  ASSERT_EQ(image.size(), c.size);
  EXPECT_EQ(image[2], c.type_byte);
  if (c.profile) {
    EXPECT_EQ(image[c.header], 0x0C);
    EXPECT_EQ(image[c.header + 1], 0x4A);
    EXPECT_EQ(image[c.header + 3], c.version_byte);
  } else {
    // Without a profile the header bytes must be zero, so that no reader can take them for a valid
    // one.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image[c.header + i], 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, SpdImageTest,
                         ::testing::Values(ImageCase{"Ddr4", SpdType::Ddr4, true, 512, 0x0C, 384, 0x20},
                                           ImageCase{"Ddr4NoProfile", SpdType::Ddr4, false, 512, 0x0C, 384, 0},
                                           ImageCase{"Ddr3", SpdType::Ddr3, true, 256, 0x0B, 176, 0x13},
                                           ImageCase{"Ddr3NoProfile", SpdType::Ddr3, false, 256, 0x0B, 176, 0},
                                           ImageCase{"Lpddr3", SpdType::Lpddr3, true, 256, 0x0F, 176, 0x13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpdAttachment, RefusesTwoDevicesAtOneAddressAndThePageSelectAddresses) {
  sim::TargetMap targets;
  // 0xA0 and 0xA1 differ only in the direction bit, so both name the 7-bit address 0x50 and
  // collide, even with different device types.
  EXPECT_THROW(sim::AttachSpdDevices(targets, {At(0xA0, SpdType::Ddr4, 0), At(0xA1, SpdType::Ddr3, 0)}),
               std::invalid_argument);
  // A fresh map keeps the next checks independent of whatever the refused attachment left behind.
  sim::TargetMap others;
  EXPECT_THROW(sim::AttachSpdDevices(others, {At(0x6C, SpdType::Ddr3, 0)}), std::invalid_argument);
  // The select addresses are refused even when the only device is DDR3 and nothing else would use
  // them.
  EXPECT_THROW(sim::AttachSpdDevices(others, {At(0x6E, SpdType::Ddr3, 0)}), std::invalid_argument);
}

TEST(SpdImageFile, LoadsRawBytesUpToTheCapacity) {
  const std::string path = ::testing::TempDir() + "spd_image_test.bin";
  {
    // The inner scope closes the file, and so flushes it, before it is loaded. Binary mode keeps
    // the byte count exact on platforms that translate line ends.
    std::ofstream out(path, std::ios::binary);
    // 300 bytes fit a 512-byte DDR4 image but not a 256-byte DDR3 one, so one file serves both
    // checks.
    out << std::string(300, '\x5A');
  }
  EXPECT_EQ(sim::LoadSpdImageFile(path, SpdType::Ddr4).size(), 300u);
  EXPECT_THROW(sim::LoadSpdImageFile(path, SpdType::Ddr3), std::runtime_error) << "300 bytes exceed 256";
  EXPECT_THROW(sim::LoadSpdImageFile(path + ".missing", SpdType::Ddr4), std::runtime_error);
  std::remove(path.c_str());
}

}  // namespace
