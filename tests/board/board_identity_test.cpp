// Board identification from the FRU product name: the name table, the FRU
// offset arithmetic, the SMBus host borrowed and handed back, and every way
// the read can fail.
#include "board/BoardIdentity.h"

#include <cstring>
#include <functional>

#include "sim/machine/devices/DebugPorts.h"
#include "sim/machine/devices/FruEeprom.h"
#include "sim/machine/devices/SmbusHost.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;


sim::MachineConfig WithProductName(const std::string& name) {
  sim::MachineConfig config;
  config.fru.fields = {"Quorin", name, "", ""};
  return config;
}

sim::MachineConfig WithImage(const std::vector<uint8_t>& image) {
  sim::MachineConfig config;
  config.fru.image = image;
  return config;
}

PlatformInfo Identify() {
  PlatformInfo info{};
  info.EcPresent = 1;
  IdentifyBoard(&info);
  return info;
}

std::vector<sim::DebugPorts::Code> PortCodes(sim::host::HostPlatform& p) {
  return p.machine.FindAs<sim::DebugPorts>("debug-ports")->Codes();
}

sim::FruEeprom* Fru(sim::host::HostPlatform& p) {
  return dynamic_cast<sim::FruEeprom*>(
      p.machine.FindAs<sim::SmbusHost>("smbus-host")->Targets().At(sim::kFruEepromAddress));
}

// The EEPROM offset each read started at, as the EEPROM saw it.
std::vector<uint8_t> OffsetsRead(sim::host::HostPlatform& p) {
  std::vector<uint8_t> offsets;
  for (const auto& t : Fru(p)->Transactions()) {
    if (!t.written.empty()) offsets.push_back(t.written[0]);
  }
  return offsets;
}

void ExpectFallback(const PlatformInfo& info) {
  EXPECT_EQ(info.Revision, 1);
  EXPECT_EQ(info.BoardId, 0x42);
  EXPECT_EQ(info.BoardFamily, 1);
  EXPECT_EQ(info.EcPresent, 1) << "left as the caller set it";
}

struct NameCase {
  const char* name;
  const char* product_name;
  uint16_t board_id;  // 0x42: no row matched
  uint8_t family;
};

class BoardNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(BoardNameTable, IdentifiesByTheLeadingBytesOfTheProductName) {
  const NameCase& c = GetParam();
  auto p = MakePlatform(WithProductName(c.product_name));
  const PlatformInfo info = Identify();
  EXPECT_EQ(info.Revision, 1);
  EXPECT_EQ(info.BoardId, c.board_id);
  EXPECT_EQ(info.BoardFamily, c.family);
  const bool matched = c.board_id != 0x42;
  EXPECT_EQ(info.EcPresent, matched ? 0 : 1);
  EXPECT_EQ(info.Byte1 | info.Byte4 | info.Byte5 | info.Byte7 | info.Byte9, 0) << "no other field written";

  const auto codes = PortCodes(*p);
  if (matched) {
    EXPECT_TRUE(codes.empty());
  } else {
    ASSERT_EQ(codes.size(), 1u) << "the name was read but is not listed";
    EXPECT_EQ(codes[0].port, 0x80);
    EXPECT_EQ(codes[0].width, 2u);
    EXPECT_EQ(codes[0].value, 0xBD40u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, BoardNameTable,
    ::testing::Values(NameCase{"mini_tessel_ult", "mini Tessel ULT", 0x57, 2},
                      NameCase{"tessel_ult", "Tessel ULT", 0x56, 2},
                      NameCase{"tessel_a0", "Tessel A0", 0x55, 2},
                      NameCase{"tessel_x0", "Tessel X0", 0x54, 2},
                      NameCase{"amberquarry", "AmberQuarry", 0x58, 1},
                      NameCase{"row_two_text_and_more", "Tessel ULT Pro", 0x56, 2},
                      NameCase{"listed_prefix_and_digit", "AmberQuarry2", 0x58, 1},
                      NameCase{"row_one_short_by_one", "mini Tessel UL", 0x42, 1},
                      NameCase{"shorter_than_a_row", "Tessel A", 0x42, 1},
                      NameCase{"unlisted", "Tessel B0", 0x42, 1},
                      NameCase{"other_case", "tessel ult", 0x42, 1},
                      NameCase{"empty", "", 0x42, 1},
                      // 16 bytes: type/length 0xD0, of which only the low four bits count: nothing is read.
                      NameCase{"sixteen_bytes", "mini Tessel ULT2", 0x42, 1},
                      // 19 bytes: 0xD3 reads as 3 bytes, "Amb".
                      NameCase{"nineteen_bytes", "AmberQuarry Refresh", 0x42, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardIdentity, AnEmptyNameLeavesTheBufferZeroAndReadsNoNameBytes) {
  auto p = MakePlatform(WithProductName(""));
  UINT8 buffer[kProductNameBufferSize];
  std::memset(buffer, 0x00, sizeof buffer);
  EXPECT_EQ(ReadFruProductName(buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof buffer), std::vector<uint8_t>(kProductNameBufferSize, 0));
  // The fourth read is started and nothing is taken from it: after its start only the final 0xFF.
  long start = -1;
  int starts = 0;
  for (long i = 0; i < static_cast<long>(p->machine.Trace().Entries().size()); ++i) {
    const Access& a = p->machine.Trace().Entries()[i];
    if (a.space == Space::Io && a.op == Op::Write && a.address == 0xEFA2 && a.value == 0x58) ++starts, start = i;
  }
  ASSERT_EQ(starts, 4);
  EXPECT_LT(IndexOf(p->machine, Space::Io, Op::Read, 0xEFA7, start), 0);
  std::vector<uint64_t> after;
  for (size_t i = start + 1; i < p->machine.Trace().Entries().size(); ++i) {
    const Access& a = p->machine.Trace().Entries()[i];
    if (a.space == Space::Io && a.op == Op::Write && a.address == 0xEFA0) after.push_back(a.value);
  }
  EXPECT_EQ(after, (std::vector<uint64_t>{0xFF}));
}

std::vector<uint8_t> Image(std::initializer_list<std::pair<uint8_t, std::vector<uint8_t>>> runs) {
  std::vector<uint8_t> image(256, 0xFF);
  for (const auto& [offset, bytes] : runs) {
    for (size_t i = 0; i < bytes.size(); ++i) image[static_cast<uint8_t>(offset + i)] = bytes[i];
  }
  return image;
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

struct OffsetCase {
  const char* name;
  std::vector<uint8_t> image;
  std::vector<uint8_t> offsets;  // header, manufacturer type/length, name type/length, name
  uint16_t board_id;
};

class FruOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FruOffsets, AreComputedModulo256) {
  const OffsetCase& c = GetParam();
  auto p = MakePlatform(WithImage(c.image));
  const PlatformInfo info = Identify();
  EXPECT_EQ(OffsetsRead(*p), c.offsets);
  EXPECT_EQ(info.BoardId, c.board_id);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FruOffsets,
    ::testing::Values(
        // A built image: board area at 8, manufacturer "Quorin" (0xC6), the name after it.
        OffsetCase{"built_image", sim::BuildFruImage({"Quorin", "Tessel X0", "", ""}), {0x03, 0x0E, 0x15, 0x16}, 0x54},
        // 0x21 * 8 = 0x108: the board area is at 0x08.
        OffsetCase{"board_offset_wraps",
                   Image({{0, {0x01, 0, 0, 0x21}}, {0x0E, {0xC2, 'Q', 'R', 0xCA}}, {0x12, Text("Tessel ULT")}}),
                   {0x03, 0x0E, 0x11, 0x12},
                   0x56},
        // Board area at 0xF8: the manufacturer byte at 0xFE says 2, so the name's byte is at 0x101 = 0x01.
        OffsetCase{"name_offset_wraps",
                   Image({{0, {0x01, 0xC9, 0, 0x1F}}, {0xFE, {0xC2}}}),
                   {0x03, 0xFE, 0x01, 0x02},
                   0x42},
        // Name type/length at 0xFF: its bytes run from 0x00.
        OffsetCase{"name_bytes_wrap",
                   Image({{0, {0x01, 0, 0, 0x1E}}, {0xF6, {0xC8}}, {0xFF, {0xC4}}}),
                   {0x03, 0xF6, 0xFF, 0x00},
                   0x42},
        // Type/length 0xFA: the IPMI length 58, of which the module takes the low four bits, 10.
        OffsetCase{"length_bits_4_5_ignored",
                   Image({{0, {0x01, 0, 0, 0x01}}, {0x0E, {0xC0, 0xFA}}, {0x10, Text("Tessel ULT and more")}}),
                   {0x03, 0x0E, 0x0F, 0x10},
                   0x56}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardIdentity, ATypeLengthOfCAReadsTenBytes) {
  auto p = MakePlatform(WithImage(Image({{0, {0x01, 0, 0, 0x01}}, {0x0E, {0xC0, 0xCA}}, {0x10, Text("Tessel ULTRA")}})));
  UINT8 buffer[kProductNameBufferSize] = {};
  EXPECT_EQ(ReadFruProductName(buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "Tessel ULT");
  EXPECT_EQ(Fru(*p)->Transactions().back().read.size(), 10u);
}

struct FailureCase {
  const char* name;
  std::function<void(sim::MachineConfig&)> setup;
  EFI_STATUS status;
  bool progress_code;
};

class FruReadFailures : public ::testing::TestWithParam<FailureCase> {};

// A platform with what earlier firmware left in the SMBus function.
std::unique_ptr<sim::host::HostPlatform> WithSmbusLeftProgrammed(const sim::MachineConfig& config) {
  auto p = MakePlatform(config);
  p->machine.MmioWrite(PciAddr(0, 31, 4, 0x20), 4, 0x0000F040);
  p->machine.MmioWrite(PciAddr(0, 31, 4, 0x04), 1, 0x01);
  p->machine.MmioWrite(PciAddr(0, 31, 4, 0x40), 1, 0x17);
  return p;
}

TEST_P(FruReadFailures, GiveTheStatusAndHandTheHostControllerBack) {
  const FailureCase& c = GetParam();
  sim::MachineConfig config = WithProductName("Tessel ULT");
  c.setup(config);
  auto p = WithSmbusLeftProgrammed(config);
  UINT8 buffer[kProductNameBufferSize] = {};
  EXPECT_EQ(ReadFruProductName(buffer), c.status);
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 31, 4, 0x20), 4), 0x0000F041u) << "I/O base restored";
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 31, 4, 0x04), 1) & 0x01, 0u) << "decode left off";
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 31, 4, 0x40), 1), 0x10u) << "host enable, SMI and I2C bits left off";
}

// The controller is left free for the next user: neither the in-use
// semaphore nor an error flag is still set when it looks.
TEST_P(FruReadFailures, LeaveTheHostControllerReleased) {
  const FailureCase& c = GetParam();
  sim::MachineConfig config = WithProductName("Tessel ULT");
  c.setup(config);
  auto p = WithSmbusLeftProgrammed(config);
  UINT8 buffer[kProductNameBufferSize] = {};
  ReadFruProductName(buffer);
  p->machine.MmioWrite(PciAddr(0, 31, 4, 0x20), 4, 0xEFA0);
  p->machine.MmioWrite(PciAddr(0, 31, 4, 0x04), 1, 0x01);
  EXPECT_EQ(p->machine.IoRead(0xEFA0, 1) & 0x5E, 0u) << "in use, failed, bus error, device error, done";
}

TEST_P(FruReadFailures, FallBackToBoardB) {
  const FailureCase& c = GetParam();
  sim::MachineConfig config = WithProductName("Tessel ULT");
  c.setup(config);
  auto p = WithSmbusLeftProgrammed(config);
  const PlatformInfo info = Identify();
  ExpectFallback(info);
  EXPECT_EQ(PortCodes(*p).size(), c.progress_code ? 1u : 0u) << "a code only for a name read but not listed";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FruReadFailures,
    ::testing::Values(
        FailureCase{"absent", [](sim::MachineConfig& m) { m.fru.present = false; }, EFI_NOT_FOUND, false},
        FailureCase{"no_acknowledge", [](sim::MachineConfig& m) { m.fru.no_acknowledge = true; }, EFI_NOT_FOUND, false},
        FailureCase{"bus_error_in_header", [](sim::MachineConfig& m) { m.smbus_host.bus_error_at_byte = {0}; },
                    EFI_NOT_FOUND, false},
        FailureCase{"board_area_offset_zero",
                    [](sim::MachineConfig& m) { m.fru.image = Image({{0, {0x01, 0, 0, 0x00}}}); }, EFI_NOT_FOUND,
                    false},
        // Byte 5 is the third name byte: the last read fails and its status is returned.
        FailureCase{"bus_error_in_name", [](sim::MachineConfig& m) { m.smbus_host.bus_error_at_byte = {5}; },
                    EFI_DEVICE_ERROR, false},
        // Byte 1 is the manufacturer's type/length: ignored, the name is then looked for at board + 7.
        FailureCase{"bus_error_in_manufacturer_length",
                    [](sim::MachineConfig& m) { m.smbus_host.bus_error_at_byte = {1}; }, EFI_SUCCESS, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardIdentity, AFailedManufacturerReadCountsAsLengthZero) {
  sim::MachineConfig config = WithProductName("Tessel ULT");
  config.smbus_host.bus_error_at_byte = {1};
  auto p = MakePlatform(config);
  Identify();
  EXPECT_EQ(OffsetsRead(*p), (std::vector<uint8_t>{0x03, 0x0E, 0x0F, 0x10}));
}

TEST(BoardIdentity, ALostByteDoneLeavesThatByteAndTheTransferGoesOn) {
  sim::MachineConfig config = WithProductName("Tessel ULT Pro");
  config.smbus_host.lost_byte_done = {3 + 12};  // header, two type/length bytes, then name byte 12
  auto p = MakePlatform(config);
  const uint64_t start = p->machine.Clock().NowNs();
  UINT8 buffer[kProductNameBufferSize] = {};
  EXPECT_EQ(ReadFruProductName(buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 14), std::string("Tessel ULT P\0o", 14));
  EXPECT_GE(p->machine.Clock().NowNs() - start, 10000000000ull) << "1,000,000 polls 10 us apart for that byte";
  p.reset();

  auto q = MakePlatform(config);
  EXPECT_EQ(Identify().BoardId, 0x56) << "the lost byte lies beyond row 2's text";
}

TEST(BoardIdentity, AControllerStuckBusyTimesOutAfterAMillionRounds) {
  sim::MachineConfig config = WithProductName("Tessel ULT");
  config.smbus_host.stuck_busy = true;
  auto p = MakePlatform(config);
  const uint64_t start = p->machine.Clock().NowNs();
  UINT8 buffer[kProductNameBufferSize] = {};
  EXPECT_EQ(ReadFruProductName(buffer), EFI_NOT_FOUND) << "the header read timed out";
  const uint64_t elapsed = p->machine.Clock().NowNs() - start;
  EXPECT_GE(elapsed, 10000000000ull);
  EXPECT_LT(elapsed, 13000000000ull);
}

TEST(BoardIdentity, EachReadProgramsTheHostAsTheI2cReadCommandWants) {
  auto p = MakePlatform(WithProductName("Tessel A0"));
  const long start = static_cast<long>(p->machine.Trace().Entries().size());
  UINT8 buffer[kProductNameBufferSize] = {};
  ASSERT_EQ(ReadFruProductName(buffer), EFI_SUCCESS);
  // The first read, in order: data registers zeroed, idle check, aux control,
  // control read, address 0xAF, offset, start 0x58.
  const struct {
    Op op;
    uint16_t port;
    int64_t value;  // -1: any
  } order[] = {{Op::Write, 0xEFA5, 0},    {Op::Write, 0xEFA6, 0},    {Op::Write, 0xEFA7, 0},
               {Op::Read, 0xEFA0, -1},    {Op::Write, 0xEFAD, 0},    {Op::Read, 0xEFA2, -1},
               {Op::Write, 0xEFA4, 0xAF}, {Op::Write, 0xEFA6, 0x03}, {Op::Write, 0xEFA2, 0x58}};
  long at = start;
  for (const auto& step : order) {
    const long found = IndexOf(p->machine, Space::Io, step.op, step.port, at);
    ASSERT_GE(found, at) << std::hex << step.port;
    if (step.value >= 0) EXPECT_EQ(p->machine.Trace().Entries()[found].value, uint64_t(step.value)) << std::hex << step.port;
    at = found + 1;
  }
  // The name read: last-byte set once, on the ninth byte; byte-done cleared for each.
  const auto controls = WrittenValues(p->machine, Space::Io, 0xEFA2);
  EXPECT_EQ(std::count(controls.begin(), controls.end(), 0x58u), 4);
  EXPECT_EQ(std::count_if(controls.begin(), controls.end(), [](uint64_t v) { return (v & 0x20) != 0; }), 4)
      << "one last-byte per read";
  const auto statuses = WrittenValues(p->machine, Space::Io, 0xEFA0);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0x80u), 1 + 1 + 1 + 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "Tessel A0");
}

TEST(BoardIdentity, TakesAFewMillisecondsOfBusTime) {
  auto p = MakePlatform(WithProductName("mini Tessel ULT"));
  const uint64_t start = p->machine.Clock().NowNs();
  Identify();
  const uint64_t elapsed = p->machine.Clock().NowNs() - start;
  // Four reads of 1, 1, 1 and 15 bytes at 100 kHz: about 38 + 9 (n - 1) bit times each, plus polling.
  EXPECT_GT(elapsed, (3 * 38 + 38 + 14 * 9) * 10000u);
  EXPECT_LT(elapsed, 5000000u);
}

}  // namespace
