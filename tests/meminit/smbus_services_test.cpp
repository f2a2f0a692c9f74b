// SmbusReadByte, SmbusReadWord, SmbusWriteByte and SmbusWriteWord called
// through the call table's slots, as the controller and the devices see them.
#include "meminit/SmbusServiceSupport.h"

namespace {

using namespace meminit_support;
using sim::SpdDeviceConfig;

// A DDR4 module at 0xA0 that speaks PEC: byte 2 = 0x0C, 0x10 = 0x31, 0x11 = 0x42.
SpdDeviceConfig Module(bool pec = true, bool wrong_pec = false) {
  SpdDeviceConfig d;
  d.address = 0xA0;
  d.type = sim::SpdType::Ddr4;
  d.bytes.assign(512, 0);
  d.bytes[2] = 0x0C;
  d.bytes[0x10] = 0x31;
  d.bytes[0x11] = 0x42;
  d.pec = pec;
  d.wrong_pec = wrong_pec;
  return d;
}

struct ServiceCase {
  const char* name;
  unsigned slot;
  uint32_t address;
  std::optional<uint32_t> value;
  uint8_t command, data0, data1, aux, slave, control;
  std::vector<uint8_t> device_took;  // the command byte first
  uint16_t result;
};

class SmbusServiceCase : public SmbusServiceTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(SmbusServiceCase, ProgramsTheControllerInOrderAndReleasesIt) {
  const ServiceCase& c = GetParam();
  StartWith({Module()});
  const Result r = CallSmbus(c.slot, c.address, c.value);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.value, c.result);

  // The status read claims the controller and what it read is written back
  // (the identification's read left its completion flag); then command,
  // data 0, data 1, auxiliary control, slave address, start; last the release.
  const auto accesses = HostAccesses();
  ASSERT_GE(accesses.size(), 4u);
  EXPECT_EQ(accesses[0].op, Op::Read);
  EXPECT_EQ(accesses[0].offset, 0x00) << "host status is read first";
  const std::vector<HostAccess> expected_writes = {
      {Op::Write, 0x00, accesses[0].value}, {Op::Write, 0x03, c.command}, {Op::Write, 0x05, c.data0},
      {Op::Write, 0x06, c.data1},   {Op::Write, 0x0D, c.aux},     {Op::Write, 0x04, c.slave},
      {Op::Write, 0x02, c.control}, {Op::Write, 0x00, 0xFF},      {Op::Write, 0x0C, 0x01}};
  EXPECT_EQ(HostWrites(), expected_writes);
  const size_t release = accesses.size() - 2;
  EXPECT_EQ(accesses[release - 2], (HostAccess{Op::Read, 0x06, static_cast<uint8_t>(c.result >> 8)}))
      << "host data 1 is read before host data 0";
  EXPECT_EQ(accesses[release - 1], (HostAccess{Op::Read, 0x05, static_cast<uint8_t>(c.result)}));

  const auto& seen = Target(0xA0)->Transactions();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].written, c.device_took);
  EXPECT_TRUE(seen[0].stopped);
  EXPECT_EQ(smbus_support::SmbusDriver(p->machine).Read(0x00), 0x00) << "released: no flag, semaphore free";
}

INSTANTIATE_TEST_SUITE_P(
    Services, SmbusServiceCase,
    ::testing::Values(
        // 0x02A0: SPD byte 2 of the module at 0xA0, sent as 0xA1.
        ServiceCase{"ReadByte", kSmbusReadByte, 0x02A0, {}, 0x02, 0, 0, 0, 0xA1, 0x48, {0x02}, 0x000C},
        ServiceCase{"ReadByteAddressAlreadyOdd", kSmbusReadByte, 0x02A1, {}, 0x02, 0, 0, 0, 0xA1, 0x48, {0x02}, 0x0C},
        ServiceCase{"ReadWord", kSmbusReadWord, 0x10A0, {}, 0x10, 0, 0, 0, 0xA1, 0x4C, {0x10}, 0x4231},
        ServiceCase{"WriteByteKeepsTheLowByte", kSmbusWriteByte, 0x20A0, 0x1234, 0x20, 0x34, 0, 0, 0xA0, 0x48,
                    {0x20, 0x34}, 0x0034},
        ServiceCase{"WriteWordKeepsTheLow16Bits", kSmbusWriteWord, 0x20A0, 0xABCD1234, 0x20, 0x34, 0x12, 0, 0xA0,
                    0x4C, {0x20, 0x34, 0x12}, 0x1234},
        // Bit 22: packet error checking, in host control bit 7 and auxiliary control.
        ServiceCase{"ReadByteWithPec", kSmbusReadByte, 0x4002A0, {}, 0x02, 0, 0, 1, 0xA1, 0xC8, {0x02}, 0x000C},
        ServiceCase{"ReadWordWithPec", kSmbusReadWord, 0x4010A0, {}, 0x10, 0, 0, 1, 0xA1, 0xCC, {0x10}, 0x4231},
        // The device checks the code the controller appended: CRC-8 of A0 20 34 12.
        ServiceCase{"WriteWordWithPec", kSmbusWriteWord, 0x4020A0, 0x1234, 0x20, 0x34, 0x12, 1, 0xA0, 0xCC,
                    {0x20, 0x34, 0x12, 0x6F}, 0x1234}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Claiming the controller. ----

TEST_F(SmbusServiceTest, AControllerInUseIsNotTouchedAndTheDataArgumentComesBack) {
  StartWith({Module()});
  ASSERT_TRUE(Host().SetFault("in-use"));
  const Result write = CallSmbus(kSmbusWriteWord, 0x20A0, 0x5678);
  EXPECT_EQ(write.status, kEfiTimeout);
  EXPECT_EQ(write.value, 0x5678);
  const Result read = CallSmbus(kSmbusReadByte, 0x02A0);
  EXPECT_EQ(read.status, kEfiTimeout);
  EXPECT_EQ(read.value, 0);
  EXPECT_TRUE(HostWrites().empty()) << "not even host status";
  EXPECT_TRUE(Target(0xA0)->Transactions().empty());
}

TEST_F(SmbusServiceTest, ABusyControllerIsResetWithAllOnesAndNothingIsSent) {
  StartWith({Module()});
  ASSERT_TRUE(Host().SetFault("stuck-busy"));
  const Result r = CallSmbus(kSmbusReadByte, 0x02A0);
  EXPECT_EQ(r.status, kEfiTimeout);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(HostWrites(), (std::vector<HostAccess>{{Op::Write, 0x00, 0xFF}}));
  EXPECT_TRUE(Target(0xA0)->Transactions().empty());
}

TEST_F(SmbusServiceTest, FlagsLeftFromAnEarlierTransactionAreClearedByWritingBackWhatWasRead) {
  StartWith({Module()});
  ASSERT_TRUE(p->machine.Preset(Space::Io, kSmbusBase, 1, 0x86));  // interrupt, device error, byte done
  const Result r = CallSmbus(kSmbusReadByte, 0x02A0);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.value, 0x0C);
  ASSERT_FALSE(HostWrites().empty());
  EXPECT_EQ(HostWrites()[0], (HostAccess{Op::Write, 0x00, 0x86}));
}

// ---- Failures: reported, and the controller released every time. ----

struct FailureCase {
  const char* name;
  std::vector<SpdDeviceConfig> devices;
  const char* fault;  // of the controller, entered after the boot; or null
  uint32_t address;
  uint32_t status;
};

class SmbusFailureTest : public SmbusServiceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SmbusFailureTest, IsReportedAndTheControllerReleased) {
  const FailureCase& c = GetParam();
  StartWith(c.devices);
  if (c.fault != nullptr) ASSERT_TRUE(Host().SetFault(c.fault));
  const Result r = CallSmbus(kSmbusReadByte, c.address);
  EXPECT_EQ(r.status, c.status);
  const auto writes = HostWrites();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[writes.size() - 3], (HostAccess{Op::Write, 0x00, 0x1C})) << "the error flags cleared";
  EXPECT_EQ(writes[writes.size() - 2], (HostAccess{Op::Write, 0x00, 0xFF}));
  EXPECT_EQ(writes[writes.size() - 1], (HostAccess{Op::Write, 0x0C, 0x01}));
  smbus_support::SmbusDriver driver(p->machine);
  EXPECT_EQ(driver.Read(0x0C) & 1, 0) << "CRC flag cleared";
  EXPECT_EQ(driver.Read(0x00), 0x00) << "no flag left, and the next reader claims the semaphore";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SmbusFailureTest,
    ::testing::Values(FailureCase{"NoDeviceAnswers", {Module()}, nullptr, 0x02A2, kEfiDeviceError},
                      FailureCase{"BusError", {Module()}, "bus-error", 0x02A0, kEfiDeviceError},
                      FailureCase{"WrongPecFromTheDevice", {Module(true, true)}, nullptr, 0x4002A0, kEfiCrcError},
                      FailureCase{"ControllerSeesACrcMismatch", {Module()}, "crc-error", 0x4002A0, kEfiCrcError},
                      // Byte 0x11 (0x42) comes where the code of A0 10 A1 31 (0xC7) belongs.
                      FailureCase{"DeviceWithoutPec", {Module(false)}, nullptr, 0x4010A0, kEfiCrcError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmbusServiceTest, ANullStatusAddressIsAllowed) {
  StartWith({Module()});
  EXPECT_EQ(static_cast<uint16_t>(Call(kSmbusReadByte, {0x02A0, 0})), 0x0C);
  EXPECT_EQ(static_cast<uint16_t>(Call(kSmbusReadByte, {0x02A2, 0})), 0x00) << "failed, nothing to report it in";
}

// ---- A controller that never completes. ----

TEST_F(SmbusServiceTest, ANeverCompletingControllerTimesOutAfterATenthOfASecondAndIsReleased) {
  StartWith({Module()});
  ASSERT_TRUE(Host().SetFault("never-completes"));
  const uint64_t before = p->machine.Clock().NowNs();
  const Result r = CallSmbus(kSmbusWriteWord, 0x20A0, 0x4321);
  const uint64_t spent = p->machine.Clock().NowNs() - before;
  EXPECT_EQ(r.status, kEfiTimeout);
  EXPECT_EQ(r.value, 0x4321) << "nothing was transferred";
  // The wait is bounded at 100 ms of processor time.
  EXPECT_GE(spent, 100000000u);
  EXPECT_LT(spent, 101000000u);
  const auto writes = HostWrites();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[writes.size() - 2], (HostAccess{Op::Write, 0x00, 0xFF}));
  EXPECT_EQ(writes[writes.size() - 1], (HostAccess{Op::Write, 0x0C, 0x01}));

  // Still busy: the next transaction is refused at once, with the reset write.
  p->machine.Trace().Clear();
  const uint64_t again = p->machine.Clock().NowNs();
  EXPECT_EQ(CallSmbus(kSmbusReadByte, 0x02A0).status, kEfiTimeout);
  EXPECT_LT(p->machine.Clock().NowNs() - again, 1000000u);
  EXPECT_EQ(HostWrites(), (std::vector<HostAccess>{{Op::Write, 0x00, 0xFF}}));
}

}  // namespace
