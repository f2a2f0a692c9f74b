/*
 * Serves one debugger over a byte channel, turning its packets into calls on the target. Stopped
 * is entered when the target halts and answers packets until one resumes, kills or detaches, or
 * the channel fails. After a continue or step a stop reply is owed; that flag lets Console send
 * output and makes the next Stopped or Exited send the reply. While the target runs,
 * InterruptRequested takes in waiting bytes. A failed read or write marks the connection as gone
 * for good.
 */
#include "sim/debug/GdbServer.h"

#include <cstdio>

namespace sim::debug {
namespace {

// Bytes one m packet answers; GDB asks again for the rest.
constexpr uint32_t kMaxMemoryReply = 0x1000;
// Characters of monitor output per O packet.
constexpr size_t kOutputChunk = 0x400;

// The mask keeps two digits: an exit code of 256 reads "00" and -1 reads "ff".
std::string Hex8(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// "ADDR,LENGTH" as the m, M and Z packets carry them.
bool ParseRange(const std::string& text, uint32_t& address, uint32_t& length) {
  // Both numbers are hexadecimal, so "1000,10" means 16 bytes at 0x1000. The outputs are set only
  // when both parse.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  const auto a = ParseHex32(text.substr(0, comma));
  const auto l = ParseHex32(text.substr(comma + 1));
  if (!a || !l) return false;
  address = *a;
  length = *l;
  return true;
}

}  // namespace

std::vector<std::string> GdbServer::TakeNotes() {
  std::vector<std::string> notes;
  // The swap empties the member, so each note is handed out once.
  notes.swap(notes_);
  return notes;
}

void GdbServer::Send(const std::string& payload) {
  if (!connected_) return;
  if (!channel_.Write(EncodePacket(payload))) {
    connected_ = false;
    return;
  }
  if (!acks_) return;
  // Wait for the acknowledgement; a '-' asks for the packet again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint8_t byte;
    for (;;) {
      if (!channel_.Read(byte)) {
        connected_ = false;
        return;
      }
      if (byte == '+') return;
      if (byte == '-') break;
      // These bytes do not pass through the decoder, so a ^C among them has to be caught here.
      // InterruptRequested reports it later.
      if (byte == 0x03) interrupt_ = true;
    }
    if (!channel_.Write(EncodePacket(payload))) {
      connected_ = false;
      return;
    }
  }
}

std::optional<std::string> GdbServer::NextPacket() {
  uint8_t byte;
  while (connected_) {
    if (!channel_.Read(byte)) {
      connected_ = false;
      break;
    }
    const auto event = decoder_.Feed(byte);
    if (!event) continue;
    switch (event->kind) {
      case RspEvent::Packet:
        if (acks_ && !channel_.Write("+")) connected_ = false;
        return event->payload;
      case RspEvent::BadChecksum:
        // Nothing is returned for a damaged packet; the '-' asks for it again and reading goes on.
        if (acks_ && !channel_.Write("-")) connected_ = false;
        break;
      case RspEvent::Interrupt:
        interrupt_ = true;
        break;
      // Send reads the acknowledgements it waits for itself, so one that turns up here needs no
      // action.
      case RspEvent::Ack:
      case RspEvent::Nack:
        break;
    }
  }
  return std::nullopt;
}

bool GdbServer::InterruptRequested() {
  // Reads only while a byte is waiting, so that a running target is not held up.
  while (connected_ && channel_.Pending()) {
    uint8_t byte;
    if (!channel_.Read(byte)) {
      connected_ = false;
      break;
    }
    const auto event = decoder_.Feed(byte);
    if (event && event->kind == RspEvent::Interrupt) interrupt_ = true;
  }
  // One ^C causes one stop, as the flag is cleared here. A lost connection reports a stop on each
  // call, and Stopped then returns Disconnected.
  const bool stop = interrupt_ || !connected_;
  interrupt_ = false;
  return stop;
}

std::string GdbServer::StopReply() const {
  if (last_.kind == StopReason::Exited) return "W" + Hex8(static_cast<unsigned>(last_.exit_code));
  std::string reply = "T" + Hex8(static_cast<unsigned>(last_.signal));
  if (last_.breakpoint) reply += "swbreak:;";
  return reply;
}

Resume GdbServer::Stopped(const StopReason& why) {
  // Stored even when no reply is owed, as at the first stop, because the debugger can ask for it
  // with '?'.
  last_ = why;
  if (reply_owed_) {
    reply_owed_ = false;
    Send(StopReply());
  }
  while (auto packet = NextPacket()) {
    Resume resume = Resume::Continue;
    const auto reply = Handle(*packet, resume);
    // An empty string is a reply too, the one for unsupported packets; only an empty optional
    // leaves the loop unanswered.
    if (reply) {
      Send(*reply);
      // The "OK" to QStartNoAckMode is still acknowledged, so the mode changes only after it is
      // sent.
      if (acks_ending_) acks_ = acks_ending_ = false;
      if (resume == Resume::Detach) return Resume::Detach;
      continue;
    }
    // The answer to a continue or step is the next stop reply. Kill owes none.
    if (resume == Resume::Continue || resume == Resume::Step) reply_owed_ = true;
    return resume;
  }
  return Resume::Disconnected;
}

void GdbServer::Console(const std::string& text) {
  if (!connected_ || !reply_owed_) return;
  // Hex doubles the length, so a full chunk makes a payload of 0x801 characters. A text of 1025
  // characters goes out as 1024 and 1.
  for (size_t at = 0; at < text.size(); at += kOutputChunk) Send("O" + ToHex(text.substr(at, kOutputChunk)));
}

void GdbServer::Exited(int code) {
  last_ = StopReason{StopReason::Exited, 0, code, false};
  if (connected_ && reply_owed_) {
    reply_owed_ = false;
    Send(StopReply());
  }
}

std::optional<std::string> GdbServer::Handle(const std::string& packet, Resume& resume) {
  if (packet.empty()) return std::string();
  const std::string args = packet.substr(1);
  switch (packet[0]) {
    case '?':
      return StopReply();
    case 'g': {
      std::string out;
      for (uint32_t value : target_.ReadRegisters()) out += HexLittleEndian32(value);
      return out;
    }
    case 'G': {
      const auto bytes = FromHex(args);
      // Longer input is accepted and the excess ignored. Bytes come low end first: 78 56 34 12 is
      // 0x12345678.
      if (!bytes || bytes->size() < kRegisterCount * 4) return std::string("E01");
      std::vector<uint32_t> values(kRegisterCount);
      for (unsigned r = 0; r < kRegisterCount; ++r) {
        const uint8_t* b = bytes->data() + r * 4;
        values[r] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
      }
      target_.WriteRegisters(values);
      return std::string("OK");
    }
    case 'P': {
      const size_t eq = args.find('=');
      const auto number = ParseHex32(args.substr(0, eq));
      const auto bytes = eq == std::string::npos ? std::nullopt : FromHex(args.substr(eq + 1));
      if (!number || *number >= kRegisterCount || !bytes || bytes->size() != 4) return std::string("E01");
      // The target takes registers only as a full set, so one is changed by reading all and
      // writing all back. "8=00100000" sets eip to 0x1000.
      auto values = target_.ReadRegisters();
      const uint8_t* b = bytes->data();
      values[*number] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
      target_.WriteRegisters(values);
      return std::string("OK");
    }
    case 'm':
      return Memory(args);
    case 'M':
      return WriteMemory(args);
    case 'Z':
    case 'z':
      return Breakpoint(packet);
    case 'C':
    case 'S':
    case 'c':
    case 's': {
      // C and S carry a signal to deliver, which a processor has no use for
      // (the fault that stopped it is not raised again); then, as for c and
      // s, an optional resume address that moves eip first.
      std::string address_text = args;
      // For "C05;1000" the address is what follows the semicolon, 1000; without a semicolon eip
      // stays as it is.
      if (packet[0] == 'C' || packet[0] == 'S') {
        const size_t semicolon = args.find(';');
        address_text = semicolon == std::string::npos ? "" : args.substr(semicolon + 1);
      }
      if (!address_text.empty()) {
        const auto address = ParseHex32(address_text);
        if (!address) return std::string("E01");
        auto values = target_.ReadRegisters();
        values[kEipRegister] = *address;
        target_.WriteRegisters(values);
      }
      resume = packet[0] == 'c' || packet[0] == 'C' ? Resume::Continue : Resume::Step;
      return std::nullopt;
    }
    case 'k':
      resume = Resume::Kill;
      return std::nullopt;
    case 'D':
      // Detach is both answered and final: Stopped sends the "OK" and then returns.
      resume = Resume::Detach;
      return std::string("OK");
    case 'H':
    case 'T':
      return std::string("OK");
    case 'q':
    case 'Q':
      return Query(packet);
    case 'v':
      if (packet == "vKill" || StartsWith(packet, "vKill;")) {
        // Sent from here because a returned reply would keep Stopped in its loop, where only
        // Detach ends it.
        Send("OK");
        resume = Resume::Kill;
        return std::nullopt;
      }
      return std::string();
    default:
      return std::string();  // not supported: GDB falls back or says so
  }
}

std::string GdbServer::Memory(const std::string& args) {
  uint32_t address, length;
  if (!ParseRange(args, address, length)) return "E01";
  // A full reply is 0x2000 hex digits, within the 0x4000 that Query announces.
  if (length > kMaxMemoryReply) length = kMaxMemoryReply;
  const auto bytes = target_.ReadMemory(address, length);
  if (!bytes) return "E01";
  return ToHex(*bytes);
}

std::string GdbServer::WriteMemory(const std::string& args) {
  const size_t colon = args.find(':');
  uint32_t address, length;
  if (colon == std::string::npos || !ParseRange(args.substr(0, colon), address, length)) return "E01";
  const auto bytes = FromHex(args.substr(colon + 1));
  if (!bytes || bytes->size() != length) return "E01";
  const std::string refused = target_.WriteMemory(address, *bytes);
  if (refused.empty()) return "OK";
  // The debugger hears only E01; the reason goes to the runner through TakeNotes.
  notes_.push_back(refused);
  return "E01";
}

std::string GdbServer::Breakpoint(const std::string& packet) {
  // Software breakpoints only: "Z0,ADDR,KIND".
  if (packet.size() < 3 || packet[1] != '0' || packet[2] != ',') return "";
  const std::string rest = packet.substr(3);
  uint32_t address, kind;
  if (!ParseRange(rest.substr(0, rest.find(';')), address, kind)) return "E01";
  if (packet[0] == 'z') {
    // Removing an address that is not set also succeeds. As a set, it holds an address once
    // however often it was inserted, so one removal clears it.
    breakpoints_.erase(address);
    return "OK";
  }
  const std::string refused = target_.CheckBreakpoint(address);
  if (!refused.empty()) {
    notes_.push_back(refused);
    return "E01";
  }
  breakpoints_.insert(address);
  return "OK";
}

std::string GdbServer::Query(const std::string& packet) {
  // PacketSize is hexadecimal, 16384 bytes.
  if (StartsWith(packet, "qSupported")) return "PacketSize=4000;QStartNoAckMode+;swbreak+";
  if (packet == "QStartNoAckMode") {
    acks_ending_ = true;
    return "OK";
  }
  if (packet == "qAttached") return "1";
  if (packet == "qC") return "QC1";
  // There is a single thread, 1; the "l" below ends the list.
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (StartsWith(packet, "qSymbol")) return "OK";
  if (StartsWith(packet, "qRcmd,")) return RemoteCommand(packet.substr(6));
  return "";
}

std::string GdbServer::RemoteCommand(const std::string& hex) {
  const auto bytes = FromHex(hex);
  if (!bytes) return "E01";
  const std::string output = target_.Monitor(std::string(bytes->begin(), bytes->end()));
  // The debugger takes console packets until the command's "OK".
  const bool owed = reply_owed_;
  // Console stays silent unless a reply is owed, so the flag is raised for the output and then put
  // back. Left raised, it would make the next Exited or Stopped send a stop reply nobody asked
  // for.
  reply_owed_ = true;
  Console(output);
  reply_owed_ = owed;
  return "OK";
}

}  // namespace sim::debug
