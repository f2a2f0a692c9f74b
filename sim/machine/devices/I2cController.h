// The PCH serial-bus (I2C) controller at 0:25:2 and its MMIO registers at
// the base in its BAR. A function hidden from configuration space keeps
// decoding at the base given in the configuration, as firmware-assigned
// fixed bases do.
//
// A master that drains a transmit FIFO onto the bus one bit time at a time
// against the virtual clock: the target address once per transaction, a
// byte per FIFO entry, a stop after an entry with bit 9. A target that does
// not acknowledge raises TX abort and flushes the FIFO until the abort is
// cleared. Enable status follows enable after a delay; control, target and
// timing registers take writes only while the controller is disabled.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "sim/machine/PciFunction.h"
#include "sim/machine/devices/SmbusTarget.h"

namespace sim {

// How a target fails, as the wire sees it: it does not acknowledge its
// address (held in reset, or a part that died), it acknowledges the address
// but not the bytes, or it holds the clock low once addressed, which keeps
// the whole bus held for everything after.
enum class I2cTargetFault { None, NoAck, DataNoAck, HoldsClock };

struct I2cControllerConfig {
  bool pci_present = true;  // configuration space answers
  uint16_t vendor_id = 0x8086;
  uint32_t base = 0xFE030000;  // BAR value (or the fixed base when hidden)
  bool present = true;       // the MMIO registers answer at all
  uint64_t ic_clock_hz = 120000000;
  uint64_t enable_delay_ns = 5000;
  bool enable_never_sets = false;
  bool disable_never_completes = false;
  bool hang = false;  // a target holds the clock low: a started transfer never moves on
  unsigned tx_fifo_depth = 64;
  // Faults of the targets on the bus, by 7-bit address.
  std::map<uint8_t, I2cTargetFault> target_faults;
};

class I2cController : public PciFunction {
 public:
  static constexpr uint16_t kBar = 0x10;

  static constexpr uint32_t kControl = 0x00;
  static constexpr uint32_t kTargetAddress = 0x04;
  static constexpr uint32_t kDataCommand = 0x10;
  static constexpr uint32_t kStandardHigh = 0x14;
  static constexpr uint32_t kStandardLow = 0x18;
  static constexpr uint32_t kFastHigh = 0x1C;
  static constexpr uint32_t kFastLow = 0x20;
  static constexpr uint32_t kInterruptStatus = 0x2C;
  static constexpr uint32_t kInterruptMask = 0x30;
  static constexpr uint32_t kRawInterruptStatus = 0x34;
  static constexpr uint32_t kTxThreshold = 0x3C;
  static constexpr uint32_t kClearInterrupts = 0x40;
  static constexpr uint32_t kClearTxAbort = 0x54;
  static constexpr uint32_t kClearStopDetect = 0x60;
  static constexpr uint32_t kEnable = 0x6C;
  static constexpr uint32_t kStatus = 0x70;
  static constexpr uint32_t kTxLevel = 0x74;
  static constexpr uint32_t kSdaHold = 0x7C;
  static constexpr uint32_t kTxAbortSource = 0x80;
  static constexpr uint32_t kEnableStatus = 0x9C;
  static constexpr uint32_t kSize = 0x1000;

  // Raw interrupt bits.
  static constexpr uint32_t kTxOver = 1u << 3;
  static constexpr uint32_t kTxEmpty = 1u << 4;
  static constexpr uint32_t kTxAbort = 1u << 6;
  static constexpr uint32_t kStopDetect = 1u << 9;
  // Abort sources.
  static constexpr uint32_t kAddressNoAck = 1u << 0;
  static constexpr uint32_t kDataNoAck = 1u << 3;

  explicit I2cController(const I2cControllerConfig& config);

  TargetMap& Targets() { return targets_; }
  I2cControllerConfig& Settings() { return config_; }
  // Where the registers decode now; 0 when they do not.
  uint64_t Base() const;
  uint64_t BitTimeNs() const;
  // Transfers ended by a target that did not acknowledge (address or data).
  uint64_t Aborts() const { return aborts_; }
  // A target holds the clock low: nothing moves on the bus any more.
  bool BusHeld() const { return phase_ == Phase::Hung; }

  bool MmioRead(uint64_t address, unsigned width, uint64_t& value) override;
  bool MmioWrite(uint64_t address, unsigned width, uint64_t value) override;
  // Sets a register as earlier firmware left it, without side effects.
  bool Preset(int space, uint64_t address, unsigned width, uint64_t value) override;
  // "absent" (configuration space), "no-controller", "hang", "enable-never-sets", "disable-never-completes".
  bool SetFault(const std::string& mode) override;

 private:
  enum class Phase { Idle, Address, Data, Stop, Hung };

  uint32_t Read(uint32_t offset);
  void Write(uint32_t offset, uint32_t value);
  void Update();
  void Step();
  void Abort(uint32_t source);
  void EndTransaction();
  uint32_t RawInterrupts() const;
  bool Active() const { return phase_ != Phase::Idle || !fifo_.empty(); }
  uint64_t Now() const;

  I2cControllerConfig config_;
  TargetMap targets_;

  uint32_t control_ = 0x7F;
  uint32_t target_address_ = 0x55;
  uint32_t standard_high_ = 0x190, standard_low_ = 0x1D6;
  uint32_t fast_high_ = 0x64, fast_low_ = 0xC8;  // 400 kHz at the default clock
  uint32_t interrupt_mask_ = 0x8FF;
  uint32_t tx_threshold_ = 0;
  uint32_t sda_hold_ = 0x1;
  uint32_t raw_ = 0;  // latched raw interrupt bits
  uint32_t abort_source_ = 0;
  bool enable_ = false;
  bool enable_status_ = false;
  uint64_t enable_status_at_ = 0;  // when enable status takes the value of enable_
  bool enable_status_pending_ = false;

  std::deque<uint32_t> fifo_;
  Phase phase_ = Phase::Idle;
  bool in_transaction_ = false;
  uint32_t current_ = 0;  // the entry on the wire
  uint64_t next_event_ns_ = 0;
  SmbusTarget* target_ = nullptr;
  I2cTargetFault target_fault_ = I2cTargetFault::None;
  uint64_t aborts_ = 0;
};

}  // namespace sim
