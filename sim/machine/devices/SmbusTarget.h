// A device on an SMBus or I2C segment as the wire sees it: start conditions
// with the address and direction, bytes in either direction, stop. Protocols
// (byte data, word data, block, PEC) are sequences of these, so a target
// serves every protocol a controller speaks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace sim {

class SmbusTarget {
 public:
  virtual ~SmbusTarget() = default;
  // A start or repeated start addressed to this target; false: no acknowledge.
  virtual bool Start(bool read) {
    (void)read;
    return true;
  }
  // A byte from the controller; false: not acknowledged.
  virtual bool Write(uint8_t byte) = 0;
  // The next byte to the controller.
  virtual uint8_t Read() = 0;
  // The packet-error-code byte at the end of a message, in either direction.
  // A target that knows nothing of PEC takes or sends it as one more data
  // byte, as such a device on a real bus does.
  virtual bool WritePec(uint8_t pec) { return Write(pec); }
  virtual uint8_t ReadPec() { return Read(); }
  virtual void Stop() {}
};

// One transaction as a target saw it, for tests and reports.
struct TargetTransaction {
  std::vector<uint8_t> written;
  std::vector<uint8_t> read;
  bool stopped = false;  // ended with a stop condition (not by a new start or a hang)
};

// Targets of one segment by 7-bit address; absent addresses do not acknowledge.
class TargetMap {
 public:
  template <class T, class... Args>
  T& Attach(uint8_t address, Args&&... args) {
    auto target = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *target;
    targets_[address & 0x7F] = std::move(target);
    return ref;
  }
  void Detach(uint8_t address) { targets_.erase(address & 0x7F); }
  SmbusTarget* At(uint8_t address) const {
    auto it = targets_.find(address & 0x7F);
    return it == targets_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<uint8_t, std::unique_ptr<SmbusTarget>> targets_;
};

// A target that keeps the transactions it took part in.
class RecordingTarget : public SmbusTarget {
 public:
  bool Start(bool read) override {
    if (!Acknowledges()) return false;
    if (!in_transaction_) {
      log_.emplace_back();
      in_transaction_ = true;
    }
    OnStart(read);
    return true;
  }
  bool Write(uint8_t byte) override {
    if (in_transaction_) log_.back().written.push_back(byte);
    return OnWrite(byte);
  }
  uint8_t Read() override {
    const uint8_t byte = OnRead();
    if (in_transaction_) log_.back().read.push_back(byte);
    return byte;
  }
  bool WritePec(uint8_t pec) override {
    if (in_transaction_) log_.back().written.push_back(pec);
    return OnWritePec(pec);
  }
  uint8_t ReadPec() override {
    const uint8_t byte = OnReadPec();
    if (in_transaction_) log_.back().read.push_back(byte);
    return byte;
  }
  void Stop() override {
    if (in_transaction_) log_.back().stopped = true;
    in_transaction_ = false;
    OnStop();
  }
  const std::vector<TargetTransaction>& Transactions() const { return log_; }
  void SetNoAcknowledge(bool nak) { nak_ = nak; }

 protected:
  virtual bool Acknowledges() const { return !nak_; }
  virtual void OnStart(bool read) { (void)read; }
  virtual bool OnWrite(uint8_t byte) = 0;
  virtual uint8_t OnRead() = 0;
  virtual bool OnWritePec(uint8_t pec) { return OnWrite(pec); }
  virtual uint8_t OnReadPec() { return OnRead(); }
  virtual void OnStop() {}

 private:
  std::vector<TargetTransaction> log_;
  bool in_transaction_ = false;
  bool nak_ = false;
};

}  // namespace sim
