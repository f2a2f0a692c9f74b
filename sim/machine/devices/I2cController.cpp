/*
 * Models an I2C master as a state machine that advances only when its registers are accessed.
 * MmioRead and MmioWrite first call Update, which plays out through Step the bus events that have
 * come due on the virtual clock, and then act on the register. Entries queued in fifo_ go out
 * through the Address, Data and Stop phases, with phase_ and next_event_ns_ marking the position
 * on the wire. Each transaction that ends does so in EndTransaction, reached directly or through
 * Abort, which also lets a disable that waited for the bus complete.
 */
#include "sim/machine/devices/I2cController.h"

#include "sim/machine/Machine.h"

namespace sim {

namespace {
constexpr uint32_t kCommandRead = 1u << 8;
constexpr uint32_t kCommandStop = 1u << 9;
constexpr uint32_t kRawActivity = 1u << 8;
}  // namespace

I2cController::I2cController(const I2cControllerConfig& config)
    : PciFunction("i2c", {0, 25, 2}, config.vendor_id, 0xA162), config_(config) {
  Config().Set(0x04, 2, 0x0006);  // memory space and bus master, as earlier firmware left them
  Config().SetWritable(0x04, 2, 0x0006);
  Config().Set(kBar, 4, config.base & 0xFFFFF000u);
  // The low 12 bits stay zero, so a sizing write of all ones reads back 0xFFFFF000: a 4 KiB
  // window, matching kSize.
  Config().SetWritable(kBar, 4, 0xFFFFF000u);
  SetPresent(config.pci_present);
}

uint64_t I2cController::Now() const { return machine_->Clock().NowNs(); }

// A hidden function ignores its BAR and command register and uses the configured base; a visible
// one needs memory-space enable, bit 1. Callers take 0 as not decoding, so a BAR programmed to 0
// also turns the registers off.
uint64_t I2cController::Base() const {
  if (!config_.present) return 0;
  if (!Present()) return config_.base & 0xFFFFF000u;
  if ((Config().Get(0x04, 2) & 0x0002) == 0) return 0;
  return Config().Get(kBar, 4) & 0xFFFFF000u;
}

// Speed field value 1 selects the standard pair, any other value the fast pair. The defaults give
// 0x64 + 0xC8 = 300 cycles, or 2500 ns at 120 MHz. The result is at least 1, so no bus phase takes
// zero time.
uint64_t I2cController::BitTimeNs() const {
  const bool standard = ((control_ >> 1) & 3) == 1;
  const uint64_t cycles = standard ? uint64_t(standard_high_) + standard_low_ : uint64_t(fast_high_) + fast_low_;
  const uint64_t ns = cycles * 1000000000ull / (config_.ic_clock_hz ? config_.ic_clock_hz : 1);
  return ns ? ns : 1;
}

// Apart from "absent", a mode only sets a flag that later steps consult. "hang", for instance,
// takes effect when Update next leaves Idle, so a byte already on the wire still finishes.
bool I2cController::SetFault(const std::string& mode) {
  if (mode == "absent") return PciFunction::SetFault(mode);
  if (mode == "no-controller") {
    config_.present = false;
  } else if (mode == "hang") {
    config_.hang = true;
  } else if (mode == "enable-never-sets") {
    config_.enable_never_sets = true;
  } else if (mode == "disable-never-completes") {
    config_.disable_never_completes = true;
  } else {
    return false;
  }
  return true;
}

// Skips the masks and the disabled-only rule that Write applies. Registers that drive the state
// machine, such as enable and the FIFO, are refused.
bool I2cController::Preset(int space, uint64_t address, unsigned width, uint64_t value) {
  const uint64_t base = Base();
  if (space != static_cast<int>(Space::Mmio) || base == 0 || address < base || address + width > base + kSize ||
      width != 4 || (address & 3) != 0) {
    return false;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  switch (static_cast<uint32_t>(address - base)) {
    case kControl: control_ = v; break;
    case kTargetAddress: target_address_ = v; break;
    case kStandardHigh: standard_high_ = v; break;
    case kStandardLow: standard_low_ = v; break;
    case kFastHigh: fast_high_ = v; break;
    case kFastLow: fast_low_ = v; break;
    case kInterruptMask: interrupt_mask_ = v; break;
    case kSdaHold: sda_hold_ = v; break;
    default: return false;
  }
  return true;
}

bool I2cController::MmioRead(uint64_t address, unsigned width, uint64_t& value) {
  const uint64_t base = Base();
  if (base == 0 || address < base || address + width > base + kSize) return false;
  Update();
  const uint32_t offset = static_cast<uint32_t>(address - base);
  // A narrow read gets the containing register shifted down: offset 0x71 yields bits 15:8 of
  // kStatus. An access reaching past the register sees zeros there, not the next register.
  value = uint64_t(Read(offset & ~3u)) >> (8 * (offset & 3));
  return true;
}

bool I2cController::MmioWrite(uint64_t address, unsigned width, uint64_t value) {
  const uint64_t base = Base();
  if (base == 0 || address < base || address + width > base + kSize) return false;
  // Catch up first, so the write meets the FIFO and phase as they stand now; the second Update
  // starts a newly queued entry at the time of this write instead of at the next access.
  Update();
  const uint32_t offset = static_cast<uint32_t>(address - base);
  Write(offset & ~3u, static_cast<uint32_t>(value << (8 * (offset & 3))));
  Update();
  return true;
}

// TX empty and activity are computed from the live state, so the clear registers cannot remove
// them; only the bits in raw_ are latched. With the default threshold of 0, TX empty shows only
// while the FIFO is empty.
uint32_t I2cController::RawInterrupts() const {
  return raw_ | (fifo_.size() <= tx_threshold_ ? kTxEmpty : 0) | (Active() || in_transaction_ ? kRawActivity : 0);
}

uint32_t I2cController::Read(uint32_t offset) {
  switch (offset) {
    case kControl: return control_;
    case kTargetAddress: return target_address_;
    case kStandardHigh: return standard_high_;
    case kStandardLow: return standard_low_;
    case kFastHigh: return fast_high_;
    case kFastLow: return fast_low_;
    case kInterruptStatus: return RawInterrupts() & interrupt_mask_;
    case kInterruptMask: return interrupt_mask_;
    case kRawInterruptStatus: return RawInterrupts();
    case kTxThreshold: return tx_threshold_;
    case kClearInterrupts: {
      const uint32_t any = raw_ != 0;
      raw_ = 0;
      abort_source_ = 0;
      return any;
    }
    // Reading this has a side effect: it drops the latched abort, and until that happens
    // kDataCommand discards what is written to it.
    case kClearTxAbort: {
      const uint32_t was = (raw_ & kTxAbort) != 0;
      raw_ &= ~kTxAbort;
      abort_source_ = 0;
      return was;
    }
    case kClearStopDetect: {
      const uint32_t was = (raw_ & kStopDetect) != 0;
      raw_ &= ~kStopDetect;
      return was;
    }
    case kEnable: return enable_ ? 1 : 0;
    case kStatus: {
      const bool active = Active() || in_transaction_;
      return (active ? 1u : 0) | (fifo_.size() < config_.tx_fifo_depth ? 2u : 0) | (fifo_.empty() ? 4u : 0) |
             (phase_ != Phase::Idle || in_transaction_ ? 0x20u : 0);
    }
    case kTxLevel: return static_cast<uint32_t>(fifo_.size());
    case kSdaHold: return sda_hold_;
    case kTxAbortSource: return abort_source_;
    case kEnableStatus: return enable_status_ ? 1 : 0;
    default: return 0;
  }
}

void I2cController::Write(uint32_t offset, uint32_t value) {
  // Configuration takes effect only while the controller is disabled.
  auto configurable = [&](uint32_t& reg, uint32_t mask) {
    if (!enable_) reg = value & mask;
  };
  switch (offset) {
    case kControl: configurable(control_, 0x7FF); break;
    case kTargetAddress: configurable(target_address_, 0x1FFF); break;
    case kStandardHigh: configurable(standard_high_, 0xFFFF); break;
    case kStandardLow: configurable(standard_low_, 0xFFFF); break;
    case kFastHigh: configurable(fast_high_, 0xFFFF); break;
    case kFastLow: configurable(fast_low_, 0xFFFF); break;
    case kSdaHold: configurable(sda_hold_, 0x00FFFFFF); break;
    case kInterruptMask: interrupt_mask_ = value & 0xFFF; break;
    case kTxThreshold: tx_threshold_ = value & 0xFF; break;
    case kEnable: {
      const bool on = (value & 1) != 0;
      // Repeating the current value must not restart the enable delay or flush the FIFO.
      if (on == enable_) break;
      enable_ = on;
      if (on) {
        enable_status_pending_ = !config_.enable_never_sets;
        enable_status_at_ = Now() + config_.enable_delay_ns;
      } else {
        fifo_.clear();
        if (phase_ == Phase::Hung) {
          enable_status_pending_ = false;  // the bus never frees: disabling never completes
        } else if (phase_ != Phase::Idle || in_transaction_) {
          // The byte on the wire finishes, then a stop; the disable completes after it.
          current_ |= kCommandStop;
          // A transaction held open between bytes has no event pending, so the stop is scheduled
          // here; otherwise the running phase reaches it by itself. EndTransaction then arms the
          // enable status.
          if (phase_ == Phase::Idle) {
            phase_ = Phase::Stop;
            next_event_ns_ = Now() + BitTimeNs();
          }
          enable_status_pending_ = false;
        } else {
          enable_status_pending_ = !config_.disable_never_completes;
          enable_status_at_ = Now() + config_.enable_delay_ns;
        }
      }
      break;
    }
    case kDataCommand:
      // Held flushed while disabled and after an abort until the abort is cleared.
      if (!enable_ || (raw_ & kTxAbort)) break;
      if (fifo_.size() >= config_.tx_fifo_depth) {
        raw_ |= kTxOver;
        break;
      }
      fifo_.push_back(value & 0x7FF);
      break;
    default: break;
  }
}

void I2cController::Update() {
  const uint64_t now = Now();
  if (enable_status_pending_ && now >= enable_status_at_) {
    enable_status_ = enable_;
    enable_status_pending_ = false;
  }
  // One access may be long overdue, so the loop runs Step until the next event lies in the future
  // or the bus is idle or hung.
  for (;;) {
    if (phase_ == Phase::Idle) {
      if (!enable_ || !enable_status_ || fifo_.empty()) return;
      // A new transaction addresses the target first; one held open goes on with data.
      current_ = fifo_.front();
      phase_ = in_transaction_ ? Phase::Data : Phase::Address;
      // An address costs a start bit plus nine, a data byte nine. At 2500 ns a bit, two queued
      // entries, the second with stop, finish the address at 25000 ns, the bytes at 47500 and
      // 70000, and the stop at 72500.
      next_event_ns_ = now + (phase_ == Phase::Address ? 10 : 9) * BitTimeNs();
      if (config_.hang) phase_ = Phase::Hung;
      continue;
    }
    if (phase_ == Phase::Hung || now < next_event_ns_) return;
    Step();
  }
}

void I2cController::Step() {
  switch (phase_) {
    case Phase::Address: {
      const auto address = static_cast<uint8_t>(target_address_ & 0x7F);
      const auto fault = config_.target_faults.find(address);
      target_fault_ = fault == config_.target_faults.end() ? I2cTargetFault::None : fault->second;
      if (target_fault_ == I2cTargetFault::HoldsClock) {
        phase_ = Phase::Hung;
        return;
      }
      target_ = targets_.At(address);
      if (target_ == nullptr || target_fault_ == I2cTargetFault::NoAck ||
          !target_->Start((current_ & kCommandRead) != 0)) {
        target_ = nullptr;
        return Abort(kAddressNoAck);
      }
      in_transaction_ = true;
      phase_ = Phase::Data;
      // Added to the previous event time, not to the current time, so a late access does not
      // stretch the transfer.
      next_event_ns_ += 9 * BitTimeNs();
      return;
    }
    case Phase::Data: {
      if (fifo_.empty()) {  // flushed by a disable: stop after the byte on the wire
        phase_ = Phase::Stop;
        next_event_ns_ += BitTimeNs();
        return;
      }
      // The entry leaves the FIFO when its byte time is over, so kTxLevel still counts it while it
      // is on the wire.
      current_ = fifo_.front();
      fifo_.pop_front();
      if (current_ & kCommandRead) {
        target_->Read();
      } else if (target_fault_ == I2cTargetFault::DataNoAck || !target_->Write(static_cast<uint8_t>(current_))) {
        return Abort(kDataNoAck);
      }
      if (current_ & kCommandStop) {
        phase_ = Phase::Stop;
        next_event_ns_ += BitTimeNs();
      } else if (!fifo_.empty()) {
        next_event_ns_ += 9 * BitTimeNs();
      } else {
        // in_transaction_ and target_ survive, so the next entry continues as data without a new
        // address.
        phase_ = Phase::Idle;  // the master holds the bus until more data comes
      }
      return;
    }
    case Phase::Stop:
      if (target_ != nullptr) target_->Stop();
      raw_ |= kStopDetect;
      return EndTransaction();
    case Phase::Idle:
    case Phase::Hung: return;
  }
}

// Drops the entries still queued as well, since they belonged to the failed transfer. target_ is
// already null after an address failure, so only a data failure sends the target a stop.
void I2cController::Abort(uint32_t source) {
  ++aborts_;
  raw_ |= kTxAbort;
  abort_source_ |= source;
  fifo_.clear();
  if (target_ != nullptr) target_->Stop();
  raw_ |= kStopDetect;
  EndTransaction();
}

void I2cController::EndTransaction() {
  phase_ = Phase::Idle;
  in_transaction_ = false;
  target_ = nullptr;
  // enable_ is false here only when a disable arrived during the transfer; its delay starts now
  // that the bus is free.
  if (!enable_ && !config_.disable_never_completes) {
    enable_status_pending_ = true;
    enable_status_at_ = Now() + config_.enable_delay_ns;
  }
}

}  // namespace sim
