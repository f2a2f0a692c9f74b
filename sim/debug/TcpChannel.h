// The debugger's connection: one TCP client on the loopback interface.
#pragma once

#include <cstdint>
#include <string>

#include "sim/debug/GdbServer.h"

namespace sim::debug {

class TcpChannel : public RspChannel {
 public:
  TcpChannel() = default;
  ~TcpChannel() override;
  TcpChannel(const TcpChannel&) = delete;
  TcpChannel& operator=(const TcpChannel&) = delete;

  // Listens on 127.0.0.1:port; the reason when it cannot ("port 1234 is in use").
  std::string Listen(uint16_t port);
  // Waits for the debugger; false when accepting fails.
  bool Accept();
  void Close();

  bool Read(uint8_t& byte) override;
  bool Write(const std::string& bytes) override;
  bool Pending() override;

 private:
  int listener_ = -1;
  int client_ = -1;
  uint8_t buffer_[4096];
  size_t buffered_ = 0;
  size_t next_ = 0;
};

}  // namespace sim::debug
