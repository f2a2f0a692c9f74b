// The PCH SMBus host controller: the I/O registers at the base programmed in
// the SMBus function (0:31:4 register 0x20), decoded while its I/O-decode
// bit is set; commands run only while host enable (register 0x40 bit 0) is.
//
// A transaction is a plan of wire steps (start, bytes, stop) that the state
// machine walks against the virtual clock, one bit time at a time, with the
// targets attached by 7-bit address. Only what the command field asks for is
// executed; unimplemented commands fail as the hardware's "failed" status.
//
// Protocols: byte data (command field 2) and word data (3), reads when bit 0
// of the transmit slave address is set, with the packet error code appended
// when host control bit 7 is set (computed and checked by the controller
// while auxiliary control bit 0 is set, else the PEC register is sent and a
// received code is not checked); and the I2C read (6). Host status bit 6 is
// the in-use semaphore: a read that finds it 0 sets it, writing 1 clears it.
//
// Fault modes (SetFault): "stuck-busy" busy never clears and no start is
// taken; "bus-error" every transaction loses the bus at its first address
// byte; "lost-byte-done" no byte-done ever; "never-completes" a start is
// taken and the controller stays busy with no interrupt or error until
// killed; "crc-error" every checked packet error code mismatches (device
// error with the auxiliary CRC flag); "in-use" another agent holds the
// semaphore and takes it back whenever it is released.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/machine/Device.h"
#include "sim/machine/devices/SmbusController.h"
#include "sim/machine/devices/SmbusTarget.h"

namespace sim {

struct SmbusHostConfig {
  uint64_t bit_time_ns = 10000;  // 100 kHz
  bool stuck_busy = false;       // busy never clears; a start is never taken
  bool bus_error = false;        // every transaction loses the bus at its first address byte
  bool never_completes = false;  // a start is taken, then busy forever: no interrupt, no error
  bool crc_error = false;        // every packet error code the controller checks mismatches
  bool in_use = false;           // another agent holds the in-use semaphore throughout
  // Bytes received by the host, numbered from 0 over the machine's life:
  // their byte-done never comes (the byte is lost), or the bus fails during them.
  std::set<uint64_t> lost_byte_done;
  std::set<uint64_t> bus_error_at_byte;
};

class SmbusHost : public Device {
 public:
  // Register offsets from the I/O base.
  static constexpr uint16_t kHostStatus = 0x00;
  static constexpr uint16_t kHostControl = 0x02;
  static constexpr uint16_t kHostCommand = 0x03;
  static constexpr uint16_t kTransmitAddress = 0x04;
  static constexpr uint16_t kHostData0 = 0x05;
  static constexpr uint16_t kHostData1 = 0x06;
  static constexpr uint16_t kHostBlockData = 0x07;
  static constexpr uint16_t kPacketErrorCheck = 0x08;
  static constexpr uint16_t kAuxStatus = 0x0C;
  static constexpr uint16_t kAuxControl = 0x0D;
  static constexpr uint16_t kBlockSize = 0x20;

  // Host status bits.
  static constexpr uint8_t kBusy = 0x01;
  static constexpr uint8_t kInterrupt = 0x02;
  static constexpr uint8_t kDeviceError = 0x04;
  static constexpr uint8_t kBusError = 0x08;
  static constexpr uint8_t kFailed = 0x10;
  static constexpr uint8_t kInUse = 0x40;
  static constexpr uint8_t kByteDone = 0x80;
  static constexpr uint8_t kAuxCrcError = 0x01;  // auxiliary status
  static constexpr uint8_t kAuxAppendCrc = 0x01; // auxiliary control

  // Host control bits and command field (bits 4:2).
  static constexpr uint8_t kKill = 0x02;
  static constexpr uint8_t kLastByte = 0x20;
  static constexpr uint8_t kStart = 0x40;
  static constexpr uint8_t kPecEnable = 0x80;
  static constexpr uint8_t kCommandByteData = 2;
  static constexpr uint8_t kCommandWordData = 3;
  static constexpr uint8_t kCommandI2cRead = 6;

  SmbusHost(const SmbusController& function, const SmbusHostConfig& config = {});

  TargetMap& Targets() { return targets_; }
  SmbusHostConfig& Config() { return config_; }
  uint64_t BytesReceived() const { return bytes_received_; }
  uint64_t Transactions() const { return transactions_; }

  bool IoRead(uint16_t port, unsigned width, uint32_t& value) override;
  bool IoWrite(uint16_t port, unsigned width, uint32_t value) override;
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override;
  // "stuck-busy", "bus-error", "lost-byte-done" (every byte), "never-completes",
  // "crc-error", "in-use".
  bool SetFault(const std::string& mode) override;

 private:
  enum class Step : uint8_t {
    StartWrite,     // start + address byte with write bit
    StartRead,      // repeated start + address byte with read bit
    WriteCommand,   // host command as the next byte
    WriteData0,     // host data 0 as the next byte
    WriteData1,     // host data 1 as the next byte
    ReadData0,      // the next byte into host data 0
    ReadData1,      // the next byte into host data 1
    WritePec,       // the packet error code to the target
    ReadPec,        // the target's packet error code, checked
    ReadUntilLast,  // bytes into host block data, each with byte-done, until last-byte is set
    Stop,
  };

  bool Decodes(uint16_t port, unsigned width) const;
  uint8_t ReadRegister(uint8_t offset);
  void WriteRegister(uint8_t offset, uint8_t value);
  void Begin();
  void PlanSmbusProtocol(bool word);
  bool CheckPec() const { return (aux_control_ & kAuxAppendCrc) != 0; }
  // Runs the plan up to the current virtual time.
  void Update();
  void RunStep();
  void Finish(uint8_t status_bits);
  uint64_t Duration(Step step) const;
  uint64_t Now() const;

  const SmbusController& function_;
  SmbusHostConfig config_;
  TargetMap targets_;
  bool lose_every_byte_done_ = false;

  uint8_t status_ = 0;
  uint8_t control_ = 0;  // start is write-only and reads 0
  uint8_t command_ = 0;
  uint8_t address_ = 0;
  uint8_t data0_ = 0;
  uint8_t data1_ = 0;
  uint8_t block_ = 0;
  uint8_t pec_ = 0;  // the PEC register, sent when the controller does not compute the code
  uint8_t aux_status_ = 0;
  uint8_t aux_control_ = 0;

  std::vector<Step> plan_;
  size_t step_ = 0;
  bool waiting_for_byte_done_clear_ = false;
  uint64_t next_event_ns_ = 0;
  SmbusTarget* target_ = nullptr;
  uint8_t crc_ = 0;  // packet error code over the bytes of this transaction so far
  uint64_t bytes_received_ = 0;
  uint64_t transactions_ = 0;
};

}  // namespace sim
