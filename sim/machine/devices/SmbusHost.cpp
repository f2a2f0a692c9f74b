/*
 * Runs SMBus transactions as a list of timed steps against the simulated clock. A write to the
 * control register makes Begin turn the command into plan_ and set the time of its first step.
 * Time moves the transfer on only when software touches the I/O block: both access paths call
 * Update first, which runs the steps already due and only then lets the registers be seen or
 * changed. Steps exchange bytes with target_ and keep a running check code in crc_, and Finish
 * drops the plan and leaves the outcome in status_. An I2C read also stops after each byte until
 * software clears byte-done.
 */
#include "sim/machine/devices/SmbusHost.h"

#include "sim/machine/Machine.h"
#include "sim/machine/devices/SmbusPec.h"

namespace sim {

SmbusHost::SmbusHost(const SmbusController& function, const SmbusHostConfig& config)
    : Device("smbus-host"), function_(function), config_(config) {}

// Wire time of each step: a start and an address byte with its acknowledge
// take 10 bit times, a data byte with its acknowledge 9, a stop 1.
uint64_t SmbusHost::Duration(Step step) const {
  switch (step) {
    case Step::StartWrite:
    case Step::StartRead: return 10 * config_.bit_time_ns;
    case Step::Stop: return config_.bit_time_ns;
    default: return 9 * config_.bit_time_ns;
  }
}

uint64_t SmbusHost::Now() const { return machine_->Clock().NowNs(); }

bool SmbusHost::Decodes(uint16_t port, unsigned width) const {
  // The base and enables are asked for on each access, so the block moves or closes as soon as the
  // PCI function is reprogrammed. A base of 0 counts as not placed, and an access that runs past
  // the end of the block is refused whole.
  if (!function_.Present() || !function_.IoDecodeEnabled()) return false;
  const uint16_t base = function_.HostIoBase();
  return base != 0 && port >= base && port + width <= base + kBlockSize;
}

bool SmbusHost::IoRead(uint16_t port, unsigned width, uint32_t& value) {
  if (!Decodes(port, width)) return false;
  Update();
  value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= uint32_t(ReadRegister(static_cast<uint8_t>(port - function_.HostIoBase() + i))) << (8 * i);
  }
  return true;
}

bool SmbusHost::IoWrite(uint16_t port, unsigned width, uint32_t value) {
  if (!Decodes(port, width)) return false;
  // Steps already due must use the register values from before this write, so they run first.
  Update();
  for (unsigned i = 0; i < width; ++i) {
    WriteRegister(static_cast<uint8_t>(port - function_.HostIoBase() + i), static_cast<uint8_t>(value >> (8 * i)));
  }
  return true;
}

bool SmbusHost::Preset(int space, uint64_t address, unsigned width, uint64_t value) {
  // Bytes go straight into the registers, without the write-one-to-clear rule and with the start
  // bit dropped, so no transaction begins. The block must already decode, so the function's base
  // and enable have to be set beforehand.
  if (space != static_cast<int>(Space::Io) || !Decodes(static_cast<uint16_t>(address), width)) return false;
  for (unsigned i = 0; i < width; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    switch (address - function_.HostIoBase() + i) {
      case kHostStatus: status_ = byte; break;
      case kHostControl: control_ = byte & ~kStart; break;
      case kHostCommand: command_ = byte; break;
      case kTransmitAddress: address_ = byte; break;
      case kHostData0: data0_ = byte; break;
      case kHostData1: data1_ = byte; break;
      case kHostBlockData: block_ = byte; break;
      case kPacketErrorCheck: pec_ = byte; break;
      case kAuxStatus: aux_status_ = byte; break;
      case kAuxControl: aux_control_ = byte; break;
      default: break;
    }
  }
  return true;
}

bool SmbusHost::SetFault(const std::string& mode) {
  if (mode == "stuck-busy") {
    config_.stuck_busy = true;
  } else if (mode == "bus-error") {
    config_.bus_error = true;
  } else if (mode == "lost-byte-done") {
    lose_every_byte_done_ = true;
  } else if (mode == "never-completes") {
    config_.never_completes = true;
  } else if (mode == "crc-error") {
    config_.crc_error = true;
  } else if (mode == "in-use") {
    config_.in_use = true;
  } else {
    return false;
  }
  return true;
}

uint8_t SmbusHost::ReadRegister(uint8_t offset) {
  switch (offset) {
    case kHostStatus: {
      // The value is taken before the semaphore bit is set below, so the first reader sees it as 0
      // and the next one as 1.
      const uint8_t value =
          static_cast<uint8_t>(status_ | (config_.stuck_busy ? kBusy : 0) | (config_.in_use ? kInUse : 0));
      status_ |= kInUse;  // the semaphore: whoever read it as 0 holds it now
      return value;
    }
    case kHostControl: return static_cast<uint8_t>(control_ & ~(kStart | kKill));
    case kHostCommand: return command_;
    case kTransmitAddress: return address_;
    case kHostData0: return data0_;
    case kHostData1: return data1_;
    case kHostBlockData: return block_;
    case kPacketErrorCheck: return pec_;
    case kAuxStatus: return aux_status_;
    case kAuxControl: return aux_control_;
    default: return 0;
  }
}

void SmbusHost::WriteRegister(uint8_t offset, uint8_t value) {
  switch (offset) {
    case kHostStatus: {
      // Bits 7:1 are write-one-to-clear; busy follows the transaction.
      status_ = static_cast<uint8_t>(status_ & ~(value & 0xFE));
      // Clearing byte-done lets the controller clock the next byte, or end
      // the read when software has set last-byte.
      if (waiting_for_byte_done_clear_ && (value & kByteDone)) {
        waiting_for_byte_done_clear_ = false;
        // Moves from ReadUntilLast to Stop; otherwise step_ stays and the same step reads another
        // byte. The next step is timed from now, because the bus was held while software took its
        // time.
        if (control_ & kLastByte) ++step_;
        next_event_ns_ = Now() + Duration(plan_[step_]);
      }
      break;
    }
    case kHostControl:
      // Stored before Begin, which reads the command and the packet-error enable from control_.
      control_ = static_cast<uint8_t>(value & ~kStart);
      if ((value & kKill) && (status_ & kBusy)) {
        // There is no target before the first start step has run, nor in a transaction that never
        // completes.
        if (target_ != nullptr) target_->Stop();
        Finish(kFailed);
      } else if (value & kStart) {
        Begin();
      }
      break;
    case kHostCommand: command_ = value; break;
    case kTransmitAddress: address_ = value; break;
    case kHostData0: data0_ = value; break;
    case kHostData1: data1_ = value; break;
    case kHostBlockData: block_ = value; break;
    case kPacketErrorCheck: pec_ = value; break;
    case kAuxStatus: aux_status_ = static_cast<uint8_t>(aux_status_ & ~(value & kAuxCrcError)); break;
    case kAuxControl: aux_control_ = value & 0x03; break;
    default: break;
  }
}

void SmbusHost::Begin() {
  // A start is ignored while a transaction runs, so the running plan is not disturbed.
  if (config_.stuck_busy || (status_ & kBusy) || !function_.HostEnabled()) return;
  ++transactions_;
  status_ |= kBusy;
  plan_.clear();
  step_ = 0;
  waiting_for_byte_done_clear_ = false;
  crc_ = 0;
  if (config_.never_completes) return;  // busy from now on; only a kill ends it
  switch ((control_ >> 2) & 7) {
    case kCommandByteData:
    case kCommandWordData:
      PlanSmbusProtocol(((control_ >> 2) & 7) == kCommandWordData);
      break;
    // The offset comes from data1_, not command_, and no packet error code is planned even when it
    // is enabled.
    case kCommandI2cRead:
      // The offset goes out as a write, then a repeated start turns the bus around.
      plan_ = {Step::StartWrite, Step::WriteData1, Step::StartRead, Step::ReadUntilLast, Step::Stop};
      break;
    default:
      Finish(kDeviceError);  // a command this controller model does not speak
      return;
  }
  // A step takes effect at the end of its wire time, so the first one is due one duration from
  // now.
  next_event_ns_ = Now() + Duration(plan_[0]);
}

// Byte and word data: the command byte, then the data out, or a repeated
// start and the data in; the packet error code last when enabled.
void SmbusHost::PlanSmbusProtocol(bool word) {
  // Bit 0 of the address register picks the direction, yet a read also opens with a write start to
  // send the command. A byte read takes 10 + 9 + 10 + 9 + 1 = 39 bit times, and a packet error
  // code adds 9.
  const bool read = (address_ & 1) != 0;
  plan_ = {Step::StartWrite, Step::WriteCommand};
  if (read) {
    plan_.push_back(Step::StartRead);
    plan_.push_back(Step::ReadData0);
    if (word) plan_.push_back(Step::ReadData1);
  } else {
    plan_.push_back(Step::WriteData0);
    if (word) plan_.push_back(Step::WriteData1);
  }
  if (control_ & kPecEnable) plan_.push_back(read ? Step::ReadPec : Step::WritePec);
  plan_.push_back(Step::Stop);
}

void SmbusHost::Update() {
  while ((status_ & kBusy) && !plan_.empty() && !waiting_for_byte_done_clear_ && Now() >= next_event_ns_) RunStep();
}

void SmbusHost::RunStep() {
  const Step step = plan_[step_];
  bool advance = true;
  switch (step) {
    case Step::StartWrite:
    case Step::StartRead:
      if (config_.bus_error) return Finish(kBusError);
      // Only the first start looks up the target; a repeated start stays with the same one.
      if (step == Step::StartWrite) target_ = targets_.At(static_cast<uint8_t>(address_ >> 1));
      // The code covers both address bytes and is not restarted between them. With 0xA1 in
      // address_, the target is 0x50 and the bytes counted are 0xA0, then 0xA1.
      crc_ = PecUpdate(crc_, static_cast<uint8_t>((address_ & 0xFE) | (step == Step::StartRead ? 1 : 0)));
      if (target_ == nullptr || !target_->Start(step == Step::StartRead)) return Finish(kDeviceError);
      break;
    case Step::WriteCommand:
    case Step::WriteData0:
    case Step::WriteData1:
    case Step::WritePec: {
      const uint8_t byte = step == Step::WriteCommand ? command_
                           : step == Step::WriteData0 ? data0_
                           : step == Step::WriteData1 ? data1_
                           : CheckPec()               ? crc_
                                                      : pec_;
      const bool acknowledged = step == Step::WritePec ? target_->WritePec(byte) : target_->Write(byte);
      crc_ = PecUpdate(crc_, byte);
      if (!acknowledged) {
        target_->Stop();
        return Finish(kDeviceError);
      }
      break;
    }
    case Step::ReadData0:
    case Step::ReadData1: {
      const uint8_t byte = target_->Read();
      (step == Step::ReadData0 ? data0_ : data1_) = byte;
      crc_ = PecUpdate(crc_, byte);
      break;
    }
    case Step::ReadPec: {
      const uint8_t pec = target_->ReadPec();
      if (CheckPec() && (pec != crc_ || config_.crc_error)) {
        // The code is not acknowledged and the bus released.
        target_->Stop();
        aux_status_ |= kAuxCrcError;
        return Finish(kDeviceError);
      }
      break;
    }
    case Step::ReadUntilLast: {
      // The count is not reset between transactions, so the byte numbers in the configuration run
      // on from one read to the next.
      const uint64_t number = bytes_received_++;
      if (config_.bus_error_at_byte.count(number)) {
        target_->Stop();
        return Finish(kBusError);
      }
      block_ = target_->Read();
      if (!lose_every_byte_done_ && !config_.lost_byte_done.count(number)) status_ |= kByteDone;
      // The wait begins even when byte-done was withheld, so a lost flag stalls the transfer until
      // software writes that bit anyway.
      waiting_for_byte_done_clear_ = true;
      advance = false;
      break;
    }
    case Step::Stop:
      target_->Stop();
      return Finish(kInterrupt);
  }
  if (advance) {
    ++step_;
    // Added to the previous due time, not to now, so late polling does not stretch the transfer.
    // At 10 us per bit a byte write has steps due at 100, 190, 280 and 290 us, and one poll at 300
    // us runs all four.
    next_event_ns_ += Duration(plan_[step_]);
  }
}

void SmbusHost::Finish(uint8_t status_bits) {
  // Status bits set earlier stay until software clears them. The target is forgotten here without
  // a stop, so a caller that must release the bus does it first.
  status_ = static_cast<uint8_t>((status_ & ~kBusy) | status_bits);
  plan_.clear();
  step_ = 0;
  waiting_for_byte_done_clear_ = false;
  target_ = nullptr;
}

}  // namespace sim
