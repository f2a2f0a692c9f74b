// The SMBus host controller's byte-data and word-data protocols, packet
// error checking, the in-use semaphore and the ways the controller fails,
// driven through its registers with an SPD device as the target.
#include "machine/SmbusSupport.h"

#include "sim/machine/devices/SmbusPec.h"

namespace {

using namespace smbus_support;
using sim::SmbusHost;

// The device at 0x50 holds 0x31 at offset 0x10 and 0x42 at 0x11.
sim::SpdDeviceConfig Device(bool pec = false, bool wrong_pec = false) {
  sim::SpdDeviceConfig d;
  // The configuration takes the slave byte as sent on the wire, with the direction in bit 0. The
  // target map is indexed by the 7-bit address, so 0xA0 is found at 0x50.
  d.address = 0xA0;
  d.type = sim::SpdType::Ddr3;
  // Everything outside the two marked bytes is zero, so a read from a wrong offset does not match
  // the expected data.
  d.bytes.assign(256, 0);
  d.bytes[0x10] = 0x31;
  d.bytes[0x11] = 0x42;
  d.pec = pec;
  d.wrong_pec = wrong_pec;
  return d;
}

class SmbusProtocols : public ::testing::Test {
 protected:
  // May be called again inside a test to replace the default machine with another device or host
  // configuration. The platform, both pointers and the driver are renewed together, since the
  // pointers and the driver belong to one particular machine. The ASSERT lines leave only this
  // function, not the test that called it.
  void Build(const sim::SpdDeviceConfig& device = Device(), const sim::SmbusHostConfig& host_config = {}) {
    sim::MachineConfig config;
    config.fru.present = false;
    config.smbus_host = host_config;
    config.spd_devices = {device};
    p = MakePlatform(config);
    host = p->machine.FindAs<SmbusHost>("smbus-host");
    ASSERT_NE(host, nullptr);
    target = static_cast<sim::SpdEeprom*>(host->Targets().At(0x50));
    ASSERT_NE(target, nullptr);
    EnableSmbusHost(p->machine);
    driver = std::make_unique<SmbusDriver>(p->machine);
  }
  void SetUp() override { Build(); }

  std::unique_ptr<sim::host::HostPlatform> p;
  // Both raw pointers are borrowed from the machine inside p and must be fetched again after every
  // rebuild.
  SmbusHost* host = nullptr;
  sim::SpdEeprom* target = nullptr;
  // Declared after p so that it is destroyed before the platform it was built on.
  std::unique_ptr<SmbusDriver> driver;
};

TEST(PacketErrorCode, IsTheSmbusCrc8) {
  // The standard check value of CRC-8 with polynomial 0x07 over "123456789".
  uint8_t crc = 0;
  for (char c : std::string("123456789")) crc = sim::PecUpdate(crc, static_cast<uint8_t>(c));
  EXPECT_EQ(crc, 0xF4);
}

// One message and its expected effect on both ends. In control, 0x08 selects byte data, 0x0C word
// data, and bit 7 adds a packet error code. Bit 0 of slave is the direction, 1 for a read. After a
// write the host data registers still hold what was sent.
struct ProtocolCase {
  const char* name;
  uint8_t control;  // protocol and PEC enable
  uint8_t aux;
  uint8_t slave;
  uint8_t data0, data1;
  std::vector<uint8_t> written;  // what the target took, command byte first
  std::vector<uint8_t> read;     // what it sent
  uint8_t result0, result1;      // host data 0 and 1 afterwards
  uint64_t bit_times;            // start + address 10, every further byte 9, stop 1
};

class ProtocolTest : public SmbusProtocols, public ::testing::WithParamInterface<ProtocolCase> {
 protected:
  // Uses a device that understands packet error codes, so that the plain and the PEC messages can
  // share one table.
  void SetUp() override { Build(Device(true)); }
};

TEST_P(ProtocolTest, TheTargetSeesTheMessageAndTheHostHoldsTheData) {
  const ProtocolCase& c = GetParam();
  const Outcome out = driver->Transact(c.control, c.slave, 0x10, c.data0, c.data1, c.aux);
  ASSERT_TRUE(out.completed);
  // The mask leaves out bit 6, the in-use semaphore, which says nothing about how the transaction
  // ended.
  EXPECT_EQ(out.status & 0x9F, 0x02) << "interrupt only, not busy";
  EXPECT_EQ(out.data0, c.result0);
  EXPECT_EQ(out.data1, c.result1);
  ASSERT_EQ(target->Transactions().size(), 1u);
  EXPECT_EQ(target->Transactions()[0].written, c.written);
  EXPECT_EQ(target->Transactions()[0].read, c.read);
  EXPECT_TRUE(target->Transactions()[0].stopped);
  // A plain byte read costs 10 + 9 + 10 + 9 + 1 = 39 bit times: start and address, command,
  // repeated start and address, one data byte, stop. The driver polls, so it notices the end a
  // little late, and the upper bound allows 2000 ns for that.
  EXPECT_GE(out.elapsed_ns, c.bit_times * kBitNs);
  EXPECT_LT(out.elapsed_ns, c.bit_times * kBitNs + 2000) << "polled every microsecond";
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ProtocolTest,
    ::testing::Values(
        ProtocolCase{"ByteRead", 0x08, 0, 0xA1, 0, 0, {0x10}, {0x31}, 0x31, 0, 10 + 9 + 10 + 9 + 1},
        ProtocolCase{"WordRead", 0x0C, 0, 0xA1, 0, 0, {0x10}, {0x31, 0x42}, 0x31, 0x42, 10 + 9 + 10 + 18 + 1},
        ProtocolCase{"ByteWrite", 0x08, 0, 0xA0, 0x55, 0xAA, {0x10, 0x55}, {}, 0x55, 0xAA, 10 + 18 + 1},
        ProtocolCase{"WordWrite", 0x0C, 0, 0xA0, 0x55, 0xAA, {0x10, 0x55, 0xAA}, {}, 0x55, 0xAA, 10 + 27 + 1},
        // The code covers every byte on the wire, address bytes with their direction bit.
        ProtocolCase{"ByteWriteWithPec", 0x88, 1, 0xA0, 0x55, 0, {0x10, 0x55, 0xB3}, {}, 0x55, 0, 10 + 27 + 1},
        ProtocolCase{"WordWriteWithPec", 0x8C, 1, 0xA0, 0x55, 0xAA, {0x10, 0x55, 0xAA, 0x4F}, {}, 0x55, 0xAA,
                     10 + 36 + 1},
        ProtocolCase{"ByteReadWithPec", 0x88, 1, 0xA1, 0, 0, {0x10}, {0x31, 0xC7}, 0x31, 0, 10 + 9 + 10 + 18 + 1},
        ProtocolCase{"WordReadWithPec", 0x8C, 1, 0xA1, 0, 0, {0x10}, {0x31, 0x42, 0x92}, 0x31, 0x42,
                     10 + 9 + 10 + 27 + 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Three different causes that must look the same to the host: a device error together with the CRC
// flag.
struct PecFailure {
  const char* name;
  bool target_pec;
  bool target_wrong_pec;
  bool controller_crc_error;
};

class PecFailureTest : public SmbusProtocols, public ::testing::WithParamInterface<PecFailure> {};

TEST_P(PecFailureTest, AMismatchedCodeIsADeviceErrorWithTheCrcFlag) {
  sim::SmbusHostConfig host_config;
  host_config.crc_error = GetParam().controller_crc_error;
  // Replaces the machine built by SetUp. With a target that knows no PEC, the host takes the next
  // data byte, 0x42 from offset 0x11, where the right code would be 0xC7.
  Build(Device(GetParam().target_pec, GetParam().target_wrong_pec), host_config);
  // The last argument turns on automatic codes in the auxiliary control register; without it the
  // mismatch would not be checked.
  const Outcome out = driver->Transact(0x88, 0xA1, 0x10, 0, 0, 1);
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(out.status & 0x1F, 0x04) << "device error, not busy";
  EXPECT_EQ(out.aux_status & 0x01, 0x01);
  ASSERT_EQ(target->Transactions().size(), 1u);
  EXPECT_TRUE(target->Transactions()[0].stopped) << "the bus is released";

  // The CRC flag lives in the auxiliary status register and has to be cleared there.
  driver->Write(SmbusHost::kAuxStatus, 0x01);
  EXPECT_EQ(driver->Read(SmbusHost::kAuxStatus) & 0x01, 0) << "the CRC flag clears when 1 is written";
}

INSTANTIATE_TEST_SUITE_P(Causes, PecFailureTest,
                         ::testing::Values(PecFailure{"TargetSendsAWrongCode", true, true, false},
                                           // Its next data byte is taken as the code.
                                           PecFailure{"TargetKnowsNoPec", false, false, false},
                                           PecFailure{"ControllerCrcErrorFault", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmbusProtocols, WithoutAutomaticCodesThePecRegisterIsSentAndAReadCodeNotChecked) {
  Build(Device(true, true));
  // The right code for this write is 0xB3, as in the ByteWriteWithPec case, so 0x77 is certain to
  // be refused by a device that checks it.
  driver->Write(SmbusHost::kPacketErrorCheck, 0x77);
  const Outcome write = driver->Transact(0x88, 0xA0, 0x10, 0x55, 0, 0);
  EXPECT_EQ(target->Transactions().back().written, Bytes({0x10, 0x55, 0x77}));
  EXPECT_EQ(write.status & 0x1C, 0x04) << "the device refuses the wrong code";
  // Ends the first transaction before the next one starts, so that its device error is not
  // mistaken for the result of the read.
  driver->Release();
  const Outcome read = driver->Transact(0x88, 0xA1, 0x10, 0, 0, 0);
  // The device sends a wrong code here as well, yet the read completes normally because nothing
  // compares it.
  EXPECT_EQ(read.status & 0x1F, 0x02);
  EXPECT_EQ(read.aux_status & 0x01, 0);
}

TEST_F(SmbusProtocols, TheInUseSemaphoreIsClaimedByReadingItAndFreedByWritingOne) {
  // Reading this register has a side effect: a read that returns bit 6 clear also takes the
  // semaphore. An extra read, even for debugging, would change the results that follow.
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus) & 0x40, 0) << "free: this reader claims it";
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus) & 0x40, 0x40) << "held";
  // 0xBF has every bit set except the semaphore bit.
  driver->Write(SmbusHost::kHostStatus, 0xBF);
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus) & 0x40, 0x40) << "writing 0 to it changes nothing";
  driver->Write(SmbusHost::kHostStatus, 0x40);
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus) & 0x40, 0) << "released";
}

TEST_F(SmbusProtocols, AnotherAgentHoldingTheSemaphoreShowsItFromTheFirstReadAndKeepsIt) {
  ASSERT_TRUE(host->SetFault("in-use"));
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus), 0x40);
  // Writing 1 to bit 6 would free a semaphore held by this reader, but here another agent owns it.
  driver->Write(SmbusHost::kHostStatus, 0xFF);
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus), 0x40);
}

TEST_F(SmbusProtocols, ANeverCompletingControllerStaysBusyUntilKilled) {
  ASSERT_TRUE(host->SetFault("never-completes"));
  // The last argument is the time limit in virtual nanoseconds, one second here, so the driver
  // gives up instead of polling forever.
  const Outcome out = driver->Transact(0x08, 0xA1, 0x10, 0, 0, 0, 1000000000);
  EXPECT_FALSE(out.completed) << "no interrupt or error within a second";
  EXPECT_EQ(out.status & 0x9F, 0x01) << "busy, nothing else";
  EXPECT_TRUE(target->Transactions().empty());
  // Bit 1 of host control kills the running transaction, which then ends with the failed flag
  // rather than an interrupt.
  driver->Write(SmbusHost::kHostControl, 0x02);
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus) & 0x1F, 0x10) << "failed, no longer busy";
}

TEST_F(SmbusProtocols, AnAbsentDeviceAndABusErrorEndTheTransaction) {
  const Outcome absent = driver->Transact(0x08, 0xA3, 0x00);
  EXPECT_EQ(absent.status & 0x1F, 0x04) << "nobody acknowledged 0x51";
  // Ten bit times are the start, eight address bits and the acknowledge slot. Nothing after that
  // is sent when nobody answers.
  EXPECT_LT(absent.elapsed_ns, 10 * kBitNs + 2000) << "after the address byte";
  driver->Release();

  ASSERT_TRUE(host->SetFault("bus-error"));
  const Outcome lost = driver->Transact(0x08, 0xA1, 0x10);
  EXPECT_EQ(lost.status & 0x1F, 0x08);
  // The bus is lost before the message reaches the target, so it records no transaction.
  EXPECT_TRUE(target->Transactions().empty());
}

TEST_F(SmbusProtocols, ADeviceThatStopsAcknowledgingEndsWithDeviceError) {
  // Unlike the absent device, this one is still in the target map but stays silent.
  target->SetNoAcknowledge(true);
  const Outcome out = driver->Transact(0x08, 0xA1, 0x10);
  EXPECT_EQ(out.status & 0x1F, 0x04);
  EXPECT_EQ(out.aux_status & 0x01, 0) << "no CRC flag for a missing acknowledge";
}

TEST_F(SmbusProtocols, CompletionFlagsStayUntilOneIsWrittenToThem) {
  driver->Transact(0x08, 0xA1, 0x10);
  // Gives back the semaphore only; the completion flag sits in the same register and must survive,
  // because each bit clears only with its own 1.
  driver->Write(SmbusHost::kHostStatus, 0x40);
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus) & 0x1F, 0x02) << "interrupt still set";
  driver->Write(SmbusHost::kHostStatus, 0x02);
  EXPECT_EQ(driver->Read(SmbusHost::kHostStatus) & 0x1F, 0x00);
}

TEST_F(SmbusProtocols, FaultModesHaveTheirNames) {
  for (const char* mode : {"stuck-busy", "bus-error", "lost-byte-done", "never-completes", "crc-error", "in-use"}) {
    EXPECT_TRUE(host->SetFault(mode)) << mode;
  }
  // An unknown name is reported by the return value, so a misspelt mode in a machine description
  // can be noticed.
  EXPECT_FALSE(host->SetFault("melted"));
}

}  // namespace
