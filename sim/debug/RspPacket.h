// GDB remote serial protocol framing: "$payload#xx" with a modulo-256
// checksum, '+'/'-' acknowledgements, '}' escapes and the 0x03 interrupt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::debug {

uint8_t Checksum(const std::string& payload);
// The framed packet, with '$', '#', '}' and '*' in the payload escaped.
std::string EncodePacket(const std::string& payload);

std::string ToHex(const std::vector<uint8_t>& bytes);
std::string ToHex(const std::string& text);
std::optional<std::vector<uint8_t>> FromHex(const std::string& hex);
// Little endian, as the target's registers travel.
std::string HexLittleEndian32(uint32_t value);
std::optional<uint32_t> ParseHex32(const std::string& text);

// What arrives from the debugger, byte by byte.
struct RspEvent {
  enum Kind { Packet, BadChecksum, Interrupt, Ack, Nack } kind;
  std::string payload;  // Packet: unescaped
};

class RspDecoder {
 public:
  // The event the byte completes, if any.
  std::optional<RspEvent> Feed(uint8_t byte);

 private:
  enum State { Idle, Body, Escape, Sum1, Sum2 } state_ = Idle;
  std::string payload_;
  uint8_t sum_ = 0;
  uint8_t given_ = 0;
};

}  // namespace sim::debug
