/*
 * Frames payloads into packets and turns incoming bytes back into events, with the hex conversions
 * between. Both directions sum the escaped bytes as they travel, so the checksums agree without
 * unescaping first. RspDecoder keeps its place between calls, so a packet may arrive split at any
 * byte; the free functions hold no state.
 */
#include "sim/debug/RspPacket.h"

#include <cstdio>

namespace sim::debug {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint8_t Checksum(const std::string& payload) {
  uint8_t sum = 0;
  // The inner cast keeps a char above 0x7F from being sign-extended, the outer one wraps the sum:
  // "OK" gives 0x4F + 0x4B = 0x9A.
  for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum;
}

std::string EncodePacket(const std::string& payload) {
  std::string body;
  for (char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      body += '}';
      // The decoder undoes this with the same XOR: '#' (0x23) travels as '}' and 0x03.
      body += static_cast<char>(c ^ 0x20);
    } else {
      body += c;
    }
  }
  char sum[3];
  std::snprintf(sum, sizeof sum, "%02x", Checksum(body));
  return "$" + body + "#" + sum;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string ToHex(const std::string& text) { return ToHex(std::vector<uint8_t>(text.begin(), text.end())); }

std::optional<std::vector<uint8_t>> FromHex(const std::string& hex) {
  // Two digits make a byte, so an odd length is refused whole, as is a bad digit below; an empty
  // string gives an empty vector.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

std::string HexLittleEndian32(uint32_t value) {
  // Lowest byte first: 0x12345678 becomes "78563412".
  return ToHex(std::vector<uint8_t>{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

std::optional<uint32_t> ParseHex32(const std::string& text) {
  // Eight digits fill 32 bits, so no digit is shifted out. Odd lengths are fine here, highest
  // digit first: "1f" gives 1 << 4 | 15 = 31.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

std::optional<RspEvent> RspDecoder::Feed(uint8_t byte) {
  const char c = static_cast<char>(byte);
  switch (state_) {
    case Idle:
      if (c == '$') {
        payload_.clear();
        sum_ = 0;
        state_ = Body;
      } else if (byte == 0x03) {
        return RspEvent{RspEvent::Interrupt, {}};
      } else if (c == '+') {
        return RspEvent{RspEvent::Ack, {}};
      } else if (c == '-') {
        return RspEvent{RspEvent::Nack, {}};
      }
      return std::nullopt;  // line noise between packets
    case Body:
    case Escape:
      // Only an unescaped '#' ends the body, and it stays out of the sum.
      if (c == '#' && state_ == Body) {
        state_ = Sum1;
        return std::nullopt;
      }
      // Summed before unescaping, so the '}' and the byte after it both count.
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (state_ == Escape) {
        payload_ += static_cast<char>(c ^ 0x20);
        state_ = Body;
      } else if (c == '}') {
        state_ = Escape;
      } else {
        payload_ += c;
      }
      return std::nullopt;
    case Sum1:
    case Sum2: {
      const int d = HexDigit(c);
      if (d < 0) {
        state_ = Idle;
        return RspEvent{RspEvent::BadChecksum, {}};
      }
      // Needs no reset between packets: two shifts by four push both old digits out of the eight
      // bits.
      given_ = static_cast<uint8_t>(given_ << 4 | d);
      if (state_ == Sum1) {
        state_ = Sum2;
        return std::nullopt;
      }
      state_ = Idle;
      if (given_ != sum_) return RspEvent{RspEvent::BadChecksum, {}};
      return RspEvent{RspEvent::Packet, payload_};
    }
  }
  return std::nullopt;
}

}  // namespace sim::debug
