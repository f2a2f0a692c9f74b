// The SMBus host controller model driven register by register, as any
// driver would, with targets attached by address.
#include "sim/machine/devices/SmbusHost.h"

#include "sim/machine/devices/FruEeprom.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using sim::SmbusHost;

constexpr uint16_t kBase = 0xEFA0;
// Bit time in nanoseconds of virtual time; the timing checks count in these units.
constexpr uint64_t kBitNs = 10000;  // 100 kHz

// A target holding 256 bytes behind a one-byte pointer.
class Memory256 : public sim::RecordingTarget {
 public:
  Memory256() {
    // Every offset holds a different value, so a wrong pointer shows up in the data: offset 0x10
    // reads as 0xA0 ^ 0x10 = 0xB0.
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(0xA0 ^ i);
  }
  uint8_t bytes[256];

 protected:
  // Only a write start arms the pointer load. The repeated start for reading leaves pointer_
  // alone, so reading begins at the offset just sent.
  void OnStart(bool read) override { first_ = !read; }
  bool OnWrite(uint8_t byte) override {
    // The first byte written sets the pointer; later ones are acknowledged and dropped, so the
    // contents never change through the bus.
    if (first_) pointer_ = byte;
    first_ = false;
    return true;
  }
  // The 8-bit pointer wraps from 255 to 0, which keeps the index inside the array.
  uint8_t OnRead() override { return bytes[pointer_++]; }

 private:
  uint8_t pointer_ = 0;
  bool first_ = false;
};

class SmbusHostModel : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::MachineConfig config;
    // Leaves out the default FRU device, so that the test attaches its own target at 0x50.
    config.fru.present = false;
    p = MakePlatform(config);
    host = p->machine.FindAs<SmbusHost>("smbus-host");
    ASSERT_NE(host, nullptr);
    target = &host->Targets().Attach<Memory256>(0x50);
    Enable(kBase, true, true);
  }
  // Programs the PCI side of the controller: the I/O base at 0x20, the I/O decode bit at 0x04 and
  // the host enable bit at 0x40. Tests call it again to move the registers or switch one part off.
  void Enable(uint16_t base, bool decode, bool host_enable) {
    p->machine.MmioWrite(PciAddr(0, 31, 4, 0x20), 4, base);
    p->machine.MmioWrite(PciAddr(0, 31, 4, 0x04), 1, decode ? 1 : 0);
    p->machine.MmioWrite(PciAddr(0, 31, 4, 0x40), 1, host_enable ? 1 : 0);
  }
  uint8_t Read(uint16_t offset) { return static_cast<uint8_t>(p->machine.IoRead(kBase + offset, 1)); }
  void Write(uint16_t offset, uint8_t value) { p->machine.IoWrite(kBase + offset, 1, value); }
  void StartI2cRead(uint8_t address7, uint8_t offset) {
    // The 7-bit address moves up one place and bit 0 asks for a read: 0x50 becomes 0xA1.
    Write(0x04, static_cast<uint8_t>(address7 << 1 | 1));
    Write(0x06, offset);
    // Written last because it starts the transaction, which needs the address and offset already
    // in place.
    Write(0x02, 0x58);
  }
  // Polls host status until any of mask is set; the virtual time it happened, or 0.
  uint64_t WaitFor(uint8_t mask, uint64_t limit_ns = 100000000) {
    const uint64_t end = p->machine.Clock().NowNs() + limit_ns;
    while (p->machine.Clock().NowNs() < end) {
      if (Read(0x00) & mask) return p->machine.Clock().NowNs();
      // Time passes only when the clock is advanced. Steps of 1000 ns limit how late a change is
      // noticed, which is why the timing checks allow 5000 ns of slack.
      p->machine.Clock().Advance(1000);
    }
    return 0;
  }
  // Reads count bytes the way the I2C-read command expects: byte-done per byte, last-byte before the last clear.
  std::vector<uint8_t> ReadBytes(unsigned count, std::vector<uint64_t>* done_at = nullptr) {
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < count; ++i) {
      // Also wakes on the two error bits, so a failed transfer ends the loop at once and the bytes
      // received so far are returned.
      const uint64_t at = WaitFor(0x80 | 0x0C);
      if (done_at) done_at->push_back(at);
      if (Read(0x00) & 0x0C) break;
      out.push_back(Read(0x07));
      // Clearing byte-done lets the controller go on to the next byte. Without the last-byte bit
      // set first, it would fetch one more than asked for.
      if (i == count - 1) Write(0x02, Read(0x02) | 0x20);
      Write(0x00, 0x80);
    }
    return out;
  }

  std::unique_ptr<sim::host::HostPlatform> p;
  SmbusHost* host = nullptr;
  Memory256* target = nullptr;
};

TEST_F(SmbusHostModel, I2cReadSendsTheOffsetThenDeliversEachByteUntilLastByte) {
  StartI2cRead(0x50, 0x10);
  EXPECT_EQ(Read(0x00) & 0x01, 0x01) << "busy from the start bit on";
  EXPECT_EQ(ReadBytes(3), (std::vector<uint8_t>{0xB0, 0xB1, 0xB2}));
  const uint64_t done = WaitFor(0x02);
  ASSERT_NE(done, 0u) << "completion after the stop";
  EXPECT_EQ(Read(0x00) & 0x01, 0) << "idle";

  // The repeated start does not split the record: the offset written and the bytes read belong to
  // one transaction. Three bytes read, not four, shows that last-byte took effect in time.
  ASSERT_EQ(target->Transactions().size(), 1u);
  EXPECT_EQ(target->Transactions()[0].written, (std::vector<uint8_t>{0x10}));
  EXPECT_EQ(target->Transactions()[0].read.size(), 3u);
  EXPECT_TRUE(target->Transactions()[0].stopped);
}

TEST_F(SmbusHostModel, BytesTakeTheirTimeOnAHundredKilohertzBus) {
  const uint64_t start = p->machine.Clock().NowNs();
  StartI2cRead(0x50, 0x00);
  std::vector<uint64_t> done_at;
  ReadBytes(3, &done_at);
  ASSERT_EQ(done_at.size(), 3u);
  // Start + address, offset, repeated start + address, first byte: 10 + 9 + 10 + 9 bit times.
  EXPECT_GE(done_at[0] - start, 38 * kBitNs);
  EXPECT_LT(done_at[0] - start, 38 * kBitNs + 5000);
  // Every further byte: 9 bit times after its predecessor's byte-done was cleared.
  for (int i = 1; i < 3; ++i) {
    // The gap is measured between two byte-done sightings; ReadBytes clears the bit without
    // advancing the clock, so the 9 bit times start at the earlier one.
    EXPECT_GE(done_at[i] - done_at[i - 1], 9 * kBitNs);
    EXPECT_LT(done_at[i] - done_at[i - 1], 9 * kBitNs + 5000);
  }
}

TEST_F(SmbusHostModel, StatusBitsClearOnlyWhenOneIsWrittenAndBusyIsNotWritable) {
  StartI2cRead(0x50, 0x00);
  WaitFor(0x80);
  Write(0x00, 0x7F);  // everything but byte-done, busy included
  // This read returns the status before claiming the in-use bit, 0x40, which the write above had
  // cleared; hence 0x81 and not 0xC1.
  EXPECT_EQ(Read(0x00), 0x81) << "busy and byte-done stay";
  // Makes this byte the last, so the clear below leads to completion instead of another byte.
  Write(0x02, 0x20);
  Write(0x00, 0x80);
  WaitFor(0x02);
  EXPECT_EQ(Read(0x00), 0x42) << "done, and the in-use semaphore the last read claimed";
  Write(0x00, 0x02);
  EXPECT_EQ(Read(0x00), 0x40);
  Write(0x00, 0x40);
  EXPECT_EQ(Read(0x00), 0x00);
}

TEST_F(SmbusHostModel, AnAddressNobodyAcknowledgesEndsWithDeviceError) {
  const uint64_t start = p->machine.Clock().NowNs();
  StartI2cRead(0x51, 0x00);
  const uint64_t at = WaitFor(0x04);
  ASSERT_NE(at, 0u);
  // Ten bit times: the start, eight address bits and the acknowledge slot that nobody fills.
  EXPECT_GE(at - start, 10 * kBitNs) << "after the address byte";
  EXPECT_EQ(Read(0x00) & 0x81, 0) << "not busy, no byte";
  EXPECT_TRUE(target->Transactions().empty());
}

TEST_F(SmbusHostModel, ANakingTargetEndsWithDeviceError) {
  target->SetNoAcknowledge(true);
  StartI2cRead(0x50, 0x00);
  ASSERT_NE(WaitFor(0x04), 0u);
  EXPECT_EQ(Read(0x00) & 0x01, 0);
}

TEST_F(SmbusHostModel, ABusErrorDuringAByteEndsTheTransaction) {
  // Byte indexes count from 0, so the first byte, 0xA0, still arrives and the second one fails.
  host->Config().bus_error_at_byte = {1};
  StartI2cRead(0x50, 0x00);
  EXPECT_EQ(ReadBytes(3), (std::vector<uint8_t>{0xA0}));
  // The mask covers busy and both error bits, so 0x08 alone also rules out a device error.
  EXPECT_EQ(Read(0x00) & 0x0D, 0x08) << "bus error, not busy";
  ASSERT_EQ(target->Transactions().size(), 1u);
  EXPECT_TRUE(target->Transactions()[0].stopped) << "the controller releases the bus";
}

TEST_F(SmbusHostModel, ALostByteDoneNeverComesButClearingItMovesOn) {
  host->Config().lost_byte_done = {1};
  StartI2cRead(0x50, 0x00);
  ASSERT_NE(WaitFor(0x80), 0u);
  EXPECT_EQ(Read(0x07), 0xA0);
  Write(0x00, 0x80);
  // The 5 ms limit is far longer than the 90 microseconds a byte takes, so a late byte-done would
  // be seen.
  EXPECT_EQ(WaitFor(0x80, 5000000), 0u) << "no byte-done for the second byte";
  EXPECT_EQ(Read(0x07), 0xA1) << "the byte arrived all the same";
  Write(0x00, 0x80);
  ASSERT_NE(WaitFor(0x80), 0u);
  EXPECT_EQ(Read(0x07), 0xA2);
}

TEST_F(SmbusHostModel, AStuckControllerStaysBusyAndTakesNoCommand) {
  // With the fault set, even writing ones to every status bit must leave busy standing.
  ASSERT_TRUE(host->SetFault("stuck-busy"));
  Write(0x00, 0xFF);
  EXPECT_EQ(Read(0x00) & 0x01, 0x01);
  StartI2cRead(0x50, 0x00);
  EXPECT_EQ(WaitFor(0x80 | 0x02 | 0x0C, 10000000), 0u);
  EXPECT_EQ(Read(0x00), 0x41) << "busy, and the in-use semaphore claimed by the polls";
  EXPECT_TRUE(target->Transactions().empty());
}

TEST_F(SmbusHostModel, KillEndsATransactionWithFailed) {
  StartI2cRead(0x50, 0x00);
  WaitFor(0x80);
  Write(0x02, 0x02);
  // The mask picks failed, 0x10, and busy, 0x01: the kill must set the first and clear the second.
  EXPECT_EQ(Read(0x00) & 0x11, 0x10);
}

TEST_F(SmbusHostModel, RegistersFollowTheProgrammedBaseAndDecodeBit) {
  Enable(0x0580, true, true);
  // Offset 5 from the new base. The value read back shows that a register answers there, since an
  // undecoded port reads 0xFF.
  p->machine.IoWrite(0x0585, 1, 0x5A);
  EXPECT_EQ(p->machine.IoRead(0x0585, 1), 0x5Au);
  EXPECT_EQ(p->machine.IoRead(kBase + 5, 1), 0xFFu) << "nothing at the old base";

  Enable(0x0580, false, true);
  p->machine.Trace().Clear();
  EXPECT_EQ(p->machine.IoRead(0x0585, 1), 0xFFu);
  // The trace marks the read as unmodelled, so the 0xFF came from no device answering and not from
  // a register holding that value.
  EXPECT_TRUE(p->machine.Trace().Entries().back().unmodelled);
}

TEST_F(SmbusHostModel, WithoutHostEnableAStartDoesNothing) {
  Enable(kBase, true, false);
  StartI2cRead(0x50, 0x00);
  // Neither busy nor an error bit: the start is ignored rather than refused, and the counter below
  // confirms that nothing went out on the bus.
  EXPECT_EQ(Read(0x00), 0x00);
  EXPECT_EQ(host->Transactions(), 0u);
}

}  // namespace
