// The GDB remote protocol layer against a scripted debugger and a small
// fake target: framing, checksums and acknowledgements, each packet the
// server answers, and what resumes, kills or detaches the target.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sim/debug/GdbServer.h"
#include "sim/debug/TcpChannel.h"

namespace {

using namespace sim::debug;

// Checks remote-protocol framing on its own, then a GdbServer joined to an in-memory debugger and
// target, and last the same server over a loopback socket. A server test queues packets in the
// scripted channel and calls Stopped, which answers them until one resumes, kills or detaches the
// target or the script runs dry. The channel gathers what the server writes. Later calls on the
// same session carry on with its unread input, its output and any stop reply still owed.
TEST(RspFraming, PacketsCarryTheirChecksumAndEscapes) {
  // The checksum is the sum of the framed bytes, after escaping, modulo 256. For a#b that is 0x61
  // + 0x7D + 0x03 + 0x62 = 0x143, sent as 43. The literal is split behind \x03 because the b that
  // follows is a hex digit and would join the escape.
  struct Case {
    std::string payload, framed;
  } cases[] = {
      {"OK", "$OK#9a"},
      {"", "$#00"},
      {"g", "$g#67"},
      // '#', '$', '}' and '*' travel as '}' and the byte xor 0x20.
      {"a#b", "$a}\x03" "b#43"},
      {"}*", "$}]}\x0a#61"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodePacket(c.payload), c.framed) << c.payload;
    RspDecoder decoder;
    std::optional<RspEvent> last;
    for (char ch : c.framed) {
      auto e = decoder.Feed(static_cast<uint8_t>(ch));
      if (e) last = e;
    }
    ASSERT_TRUE(last.has_value()) << c.payload;
    EXPECT_EQ(last->kind, RspEvent::Packet);
    EXPECT_EQ(last->payload, c.payload);
  }
}

TEST(RspFraming, DecoderSortsWhatArrives) {
  auto events = [](const std::string& bytes) {
    RspDecoder decoder;
    std::vector<RspEvent> out;
    for (char ch : bytes)
      if (auto e = decoder.Feed(static_cast<uint8_t>(ch))) out.push_back(*e);
    return out;
  };
  const auto bad = events("$g#00");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].kind, RspEvent::BadChecksum);
  const auto not_hex = events("$g#zz$g#67");
  ASSERT_EQ(not_hex.size(), 2u);
  EXPECT_EQ(not_hex[0].kind, RspEvent::BadChecksum);
  EXPECT_EQ(not_hex[1].kind, RspEvent::Packet);
  const auto mixed = events(std::string("+noise-\x03") + "$?#3f");
  ASSERT_EQ(mixed.size(), 4u);
  EXPECT_EQ(mixed[0].kind, RspEvent::Ack);
  EXPECT_EQ(mixed[1].kind, RspEvent::Nack);
  EXPECT_EQ(mixed[2].kind, RspEvent::Interrupt);
  EXPECT_EQ(mixed[3].payload, "?");
}

TEST(RspFraming, HexHelpers) {
  EXPECT_EQ(ToHex(std::vector<uint8_t>{0x00, 0xAB, 0x7F}), "00ab7f");
  EXPECT_EQ(HexLittleEndian32(0x12345678), "78563412");
  EXPECT_EQ(FromHex("00Ab7f"), (std::vector<uint8_t>{0x00, 0xAB, 0x7F}));
  EXPECT_FALSE(FromHex("abc"));
  EXPECT_FALSE(FromHex("zz"));
  EXPECT_EQ(ParseHex32("ffe10060"), 0xFFE10060u);
  EXPECT_FALSE(ParseHex32("123456789"));
  EXPECT_FALSE(ParseHex32(""));
}

// The debugger's side: bytes it sends, and what the server wrote back.
class ScriptedChannel : public RspChannel {
 public:
  void Packet(const std::string& payload) {
    for (char c : EncodePacket(payload)) input.push_back(static_cast<uint8_t>(c));
  }
  // Running out of script returns false, which the server takes for a hang-up: that is how Run
  // comes back with Disconnected when no packet resumes the target.
  bool Read(uint8_t& byte) override {
    if (input.empty()) return false;
    byte = input.front();
    input.pop_front();
    return true;
  }
  bool Write(const std::string& bytes) override {
    output += bytes;
    // The debugger acknowledges every packet it gets, before sending more.
    if (acking && !bytes.empty() && bytes[0] == '$') input.push_front('+');
    return true;
  }
  bool Pending() override { return !input.empty(); }
  // The packets the server sent, in order.
  std::vector<std::string> Replies() const {
    RspDecoder decoder;
    std::vector<std::string> out;
    for (char c : output)
      if (auto e = decoder.Feed(static_cast<uint8_t>(c)); e && e->kind == RspEvent::Packet) out.push_back(e->payload);
    return out;
  }
  std::deque<uint8_t> input;
  std::string output;
  bool acking = true;
};

// Flash at 0x1000 (read-only, breakpoints allowed), RAM at 0x8000.
class FakeTarget : public DebugTarget {
 public:
  // Register r holds 0x100 + r and each flash byte the low byte of its address, so 0x100e reads
  // 0e. Sixteen bytes of each region are mapped: a four-byte read at 0x100e fails at 0x1010.
  FakeTarget() : registers(kRegisterCount) {
    for (unsigned r = 0; r < kRegisterCount; ++r) registers[r] = 0x100 + r;
    for (uint32_t a = 0x1000; a < 0x1010; ++a) memory[a] = static_cast<uint8_t>(a);
    for (uint32_t a = 0x8000; a < 0x8010; ++a) memory[a] = 0;
  }
  std::vector<uint32_t> ReadRegisters() override { return registers; }
  void WriteRegisters(const std::vector<uint32_t>& values) override { registers = values; }
  std::optional<std::vector<uint8_t>> ReadMemory(uint32_t address, uint32_t length) override {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < length; ++i) {
      auto it = memory.find(address + i);
      if (it == memory.end()) return std::nullopt;
      out.push_back(it->second);
    }
    return out;
  }
  std::string WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) override {
    if (address >= 0x1000 && address < 0x2000) return "flash is read-only";
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Every address is checked before the first byte is stored, so a refused write changes
      // nothing and the operator[] below cannot add addresses to the map.
      if (!memory.count(address + i)) return "not mapped";
    }
    for (size_t i = 0; i < bytes.size(); ++i) memory[address + i] = bytes[i];
    return "";
  }
  std::string CheckBreakpoint(uint32_t address) override {
    return address >= 0x1000 && address < 0x2000 ? "" : "outside the image";
  }
  std::string Monitor(const std::string& command) override {
    commands.push_back(command);
    return command == "big" ? std::string(3000, 'x') : "said: " + command + "\n";
  }
  std::vector<uint32_t> registers;
  std::map<uint32_t, uint8_t> memory;
  std::vector<std::string> commands;
};

struct Session {
  ScriptedChannel channel;
  FakeTarget target;
  GdbServer server{channel, target};
  // Sends the packets, then serves until the server returns.
  Resume Run(const std::vector<std::string>& packets, StopReason why = {}) {
    // Everything is queued before serving starts; packets behind a resuming one stay unread in the
    // channel for the next call.
    for (const auto& p : packets) channel.Packet(p);
    return server.Stopped(why);
  }
};

TEST(GdbServer, AnswersEachPacket) {
  std::string all_registers;
  for (unsigned r = 0; r < kRegisterCount; ++r) all_registers += HexLittleEndian32(0x100 + r);
  // Numbers in the packets are hexadecimal: P10 names register 16, which is refused. P8 carries
  // its value low byte first, so 44332211 stands for 0x11223344.
  struct Case {
    std::string packet, reply;
  } cases[] = {
      {"?", "T05"},
      {"g", all_registers},
      {"m1000,4", "00010203"},
      {"m100e,2", "0e0f"},
      {"m100e,4", "E01"},  // runs past the mapped bytes
      {"m5000,4", "E01"},
      {"mzz,4", "E01"},
      {"M8000,2:abcd", "OK"},
      {"M8000,2:ab", "E01"},  // length and data disagree
      {"M1000,1:00", "E01"},  // flash
      {"Z0,1004,1", "OK"},
      {"Z0,5000,1", "E01"},
      {"z0,1004,1", "OK"},
      {"Z1,1004,1", ""},  // hardware breakpoints: not offered
      {"P8=44332211", "OK"},
      {"P10=00000000", "E01"},
      {"Hg0", "OK"},
      {"qAttached", "1"},
      {"qSupported:multiprocess+;swbreak+", "PacketSize=4000;QStartNoAckMode+;swbreak+"},
      {"vMustReplyEmpty", ""},
      {"vCont?", ""},
      {"X8000,0:", ""},  // binary writes: GDB falls back to M
  };
  for (const auto& c : cases) {
    // A fresh session keeps the cases independent, so removing the breakpoint at 0x1004 gets OK
    // although none was set.
    Session s;
    EXPECT_EQ(s.Run({c.packet}), Resume::Disconnected);
    const auto replies = s.channel.Replies();
    // Exactly one reply also shows that a first stop sends nothing by itself: no stop reply is
    // owed until the debugger has resumed the target.
    ASSERT_EQ(replies.size(), 1u) << c.packet;
    EXPECT_EQ(replies[0], c.reply) << c.packet;
    // Every packet was acknowledged.
    EXPECT_EQ(s.channel.output[0], '+') << c.packet;
  }
}

TEST(GdbServer, WritesReachTheTargetAndRefusalsAreNoted) {
  Session s;
  std::string registers;
  for (unsigned r = 0; r < kRegisterCount; ++r) registers += HexLittleEndian32(0xA0000000u + r);
  s.Run({"G" + registers, "M8001,2:beef", "M1000,1:cc", "Z0,1008,1", "Z0,2000,1", "Z0,100c,1", "z0,100c,1"});
  EXPECT_EQ(s.target.registers[0], 0xA0000000u);
  EXPECT_EQ(s.target.registers[15], 0xA000000Fu);
  EXPECT_EQ(s.target.memory[0x8001], 0xBE);
  EXPECT_EQ(s.target.memory[0x8002], 0xEF);
  EXPECT_EQ(s.target.memory[0x1000], 0x00);
  EXPECT_EQ(s.server.Breakpoints(), (std::set<uint32_t>{0x1008}));
  EXPECT_EQ(s.server.TakeNotes(), (std::vector<std::string>{"flash is read-only", "outside the image"}));
  EXPECT_TRUE(s.server.TakeNotes().empty());
}

TEST(GdbServer, MonitorOutputComesAsConsolePackets) {
  Session s;
  // The last command is not valid hex: it gets E01 and never reaches the target. The replies are
  // one O packet and OK, three O packets and OK, then E01, seven in all.
  s.Run({"qRcmd," + ToHex(std::string("pci 0:31:0 0x80")), "qRcmd," + ToHex(std::string("big")), "qRcmd,zz"});
  EXPECT_EQ(s.target.commands, (std::vector<std::string>{"pci 0:31:0 0x80", "big"}));
  const auto replies = s.channel.Replies();
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(replies[0], "O" + ToHex(std::string("said: pci 0:31:0 0x80\n")));
  EXPECT_EQ(replies[1], "OK");
  // 3000 characters in three console packets.
  std::string big;
  for (int i = 2; i < 5; ++i) {
    ASSERT_EQ(replies[i][0], 'O');
    big += replies[i].substr(1);
  }
  EXPECT_EQ(big, ToHex(std::string(3000, 'x')));
  EXPECT_EQ(replies[5], "OK");
  EXPECT_EQ(replies[6], "E01");
}

TEST(GdbServer, ResumesAndReportsTheNextStop) {
  Session s;
  EXPECT_EQ(s.Run({"Z0,1004,1", "c"}), Resume::Continue);
  EXPECT_EQ(s.channel.Replies(), (std::vector<std::string>{"OK"}));
  // The stop reply goes out as the target stops, before any new packet.
  StopReason at_breakpoint;
  at_breakpoint.breakpoint = true;
  // This stop answers the earlier c, so its reply goes out before s is handled. Replies pile up
  // across runs, hence back() for the newest.
  EXPECT_EQ(s.Run({"s"}, at_breakpoint), Resume::Step);
  EXPECT_EQ(s.channel.Replies().back(), "T05swbreak:;");
  StopReason fault;
  fault.signal = 11;
  EXPECT_EQ(s.Run({"c1008"}, StopReason{}), Resume::Continue);
  EXPECT_EQ(s.target.registers[kEipRegister], 0x1008u);  // resumed at the given address
  EXPECT_EQ(s.Run({"C0b"}, fault), Resume::Continue);  // the signal is not delivered
  EXPECT_EQ(s.channel.Replies().back(), "T0b");
  EXPECT_EQ(s.Run({"S05;1004"}), Resume::Step);
  EXPECT_EQ(s.target.registers[kEipRegister], 0x1004u);
  EXPECT_EQ(s.Run({"k"}), Resume::Kill);
}

TEST(GdbServer, DetachAnswersThenReturns) {
  Session s;
  // The g behind D is not answered: the single OK shows that the server stops serving once
  // detached.
  EXPECT_EQ(s.Run({"D", "g"}), Resume::Detach);
  EXPECT_EQ(s.channel.Replies(), (std::vector<std::string>{"OK"}));
}

TEST(GdbServer, ExitIsReportedToAWaitingDebugger) {
  Session s;
  EXPECT_EQ(s.Run({"c"}), Resume::Continue);
  s.server.Exited(0);
  EXPECT_EQ(s.channel.Replies().back(), "W00");
  // A debugger that was not waiting (it never resumed) is not told.
  Session idle;
  idle.server.Exited(3);
  EXPECT_TRUE(idle.channel.Replies().empty());
}

TEST(GdbServer, BadChecksumIsRefusedAndTheResentPacketServed) {
  Session s;
  // The damaged frame is queued raw, since Packet would compute a matching checksum. The output
  // then opens with '-' for it and '+' for the good packet.
  for (char c : std::string("$g#00")) s.channel.input.push_back(static_cast<uint8_t>(c));
  s.Run({"m1000,1"});
  EXPECT_EQ(s.channel.output.substr(0, 2), "-+");
  EXPECT_EQ(s.channel.Replies(), (std::vector<std::string>{"00"}));
}

TEST(GdbServer, NackedReplyIsSentAgain) {
  Session s;
  // Automatic acknowledgement is off so that the queued '-' is the first answer to the reply. It
  // makes the server send the same packet again, and the '+' settles it.
  s.channel.acking = false;
  s.channel.Packet("m1000,1");
  s.channel.input.push_back('-');
  s.channel.input.push_back('+');
  s.server.Stopped({});
  EXPECT_EQ(s.channel.Replies(), (std::vector<std::string>{"00", "00"}));
}

TEST(GdbServer, NoAckModeStopsAcknowledgements) {
  Session s;
  EXPECT_EQ(s.Run({"QStartNoAckMode", "c"}), Resume::Continue);
  EXPECT_EQ(s.channel.Replies(), (std::vector<std::string>{"OK"}));
  s.channel.acking = false;
  s.channel.output.clear();
  s.Run({"m1000,1"});
  // The stop reply owed for "c", then the answer: no '+' either way.
  EXPECT_EQ(s.channel.output, EncodePacket("T05") + EncodePacket("00"));
}

TEST(GdbServer, InterruptWhileRunning) {
  Session s;
  EXPECT_FALSE(s.server.InterruptRequested());
  s.channel.input.push_back(0x03);
  // The poll consumes the 0x03, so one interrupt is reported once. Polling an empty channel does
  // not count as a hang-up.
  EXPECT_TRUE(s.server.InterruptRequested());
  EXPECT_FALSE(s.server.InterruptRequested());
  EXPECT_TRUE(s.server.Connected());
}

// A socket bound to a port the system picked; its port.
uint16_t BoundPort(int fd) {
  // Zero initialisation leaves sin_port at 0, which asks the system for a free port; getsockname
  // then overwrites the same struct with the port chosen.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

TEST(TcpChannel, PortInUseIsNamed) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  const uint16_t port = BoundPort(taken);
  ASSERT_EQ(::listen(taken, 1), 0);
  TcpChannel channel;
  EXPECT_EQ(channel.Listen(port), "port " + std::to_string(port) + " is in use");
  ::close(taken);
}

TEST(TcpChannel, ServesADebuggerOnTheLoopback) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  const uint16_t port = BoundPort(probe);
  ::close(probe);
  TcpChannel channel;
  // Listening before the thread starts lets connect succeed even if Accept has not been called
  // yet.
  ASSERT_EQ(channel.Listen(port), "");
  std::string answer;
  std::thread debugger([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string packet = EncodePacket("m1000,2");
    ::send(fd, packet.data(), packet.size(), 0);
    char buffer[64];
    // "+" and the reply; then acknowledge it and hang up.
    while (answer.find('#') == std::string::npos || answer.size() < answer.find('#') + 3) {
      // TCP may deliver the answer in pieces, so the loop gathers until two checksum digits follow
      // the '#'. In +$0001#c1 the '#' is at index 6, so nine characters are enough.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    ::send(fd, "+", 1, 0);
    ::close(fd);
  });
  ASSERT_TRUE(channel.Accept());
  FakeTarget target;
  GdbServer server(channel, target);
  EXPECT_EQ(server.Stopped({}), Resume::Disconnected);
  // The debugger thread writes answer without a lock, so it is read only after the join.
  debugger.join();
  EXPECT_EQ(answer, "+" + EncodePacket("0001"));
  EXPECT_FALSE(server.Connected());
}

}  // namespace
