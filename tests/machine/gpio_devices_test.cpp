// The GPIO communities, the sideband message interface and the PWRM region
// as the hardware presents them to software.
#include "sim/machine/StandardMachine.h"
#include "sim/machine/devices/GpioCommunity.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Configuration address in the memory-mapped window at 0xE0000000: device 31 shifted left by 15
// gives 0xF8000, function 1 shifted left by 12 adds 0x1000.
constexpr uint64_t kBridge = 0xE00F9000;  // 0:31:1

// Address of a register in the sideband window: the port in bits 23:16, the offset in bits 15:0.
// Port 0xAE with offset 0x108 gives 0xFDAE0108.
uint64_t Sb(uint8_t pid, uint16_t offset) { return 0xFD000000ull | uint64_t(pid) << 16 | offset; }

// A machine with its sideband window open, and pointers to the two models under test. The
// configuration is taken by value, so the window can be opened on top of each test's own settings
// before the machine is built.
struct Board {
  explicit Board(sim::MachineConfig config = {}) {
    config.pch.sideband_window_open = true;
    sim::BuildStandardMachine(m, config);
    gpio = m.FindAs<sim::GpioCommunities>("gpio");
    bridge = m.FindAs<sim::SidebandBridge>("sideband-bridge");
  }
  // One message as software sends it: load, start, wait.
  uint16_t Send(uint8_t pid, uint16_t offset, uint32_t data, uint16_t byte_enables = 0xF000, uint8_t opcode = 0x13) {
    // The target port goes in the top byte and the register offset in the low half.
    m.MmioWrite(kBridge + 0xD0, 4, uint32_t(pid) << 24 | offset);
    m.MmioWrite(kBridge + 0xDC, 4, 0);
    m.MmioWrite(kBridge + 0xD8, 2, uint16_t(opcode) << 8);
    m.MmioWrite(kBridge + 0xDA, 2, byte_enables);
    m.MmioWrite(kBridge + 0xD4, 4, data);
    // The start bit goes in last, once address, opcode, byte enables and data are loaded. Reading
    // the register back first keeps the opcode in bits 15:8.
    m.MmioWrite(kBridge + 0xD8, 2, m.MmioRead(kBridge + 0xD8, 2) | 1);
    // Polling is bounded so that a bridge that stays busy ends the test instead of hanging it. The
    // 0xFFFF returned then has bit 0 set, so it can't be mistaken for a finished status, where
    // that bit is clear.
    for (int i = 0; i < 1000; ++i) {
      const uint16_t status = uint16_t(m.MmioRead(kBridge + 0xD8, 2));
      if ((status & 1) == 0) return status;
    }
    return 0xFFFF;
  }
  sim::Machine m;
  sim::GpioCommunities* gpio = nullptr;
  sim::SidebandBridge* bridge = nullptr;
};

// One pad group of one series: the device ID selects the series, and the offsets are relative to
// the port in pid.
struct LayoutCase {
  const char* name;
  uint16_t lpc_device_id;
  uint32_t group_id;
  uint8_t pid;
  uint16_t pad_own, host_sw_own, gpi_is, smi_sts, cfg_lock, cfg_lock_tx, cfg_base;
  uint8_t pads;
};

class GpioLayout : public ::testing::TestWithParam<LayoutCase> {};

// Rows of the group tables of both series, from the hardware description.
TEST_P(GpioLayout, GroupRegistersLieWhereTheSeriesPutsThem) {
  const LayoutCase& c = GetParam();
  sim::MachineConfig config;
  config.lpc_device_id = c.lpc_device_id;
  Board b(config);
  const auto* g = b.gpio->Group(c.group_id);
  // Stops here on an unknown group, since the checks below dereference the pointer.
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->pid, c.pid);
  EXPECT_EQ(g->pad_own, c.pad_own);
  EXPECT_EQ(g->host_sw_own, c.host_sw_own);
  EXPECT_EQ(g->gpi_is, c.gpi_is);
  EXPECT_EQ(g->smi_sts, c.smi_sts);
  EXPECT_EQ(g->cfg_lock, c.cfg_lock);
  EXPECT_EQ(g->cfg_lock_tx, c.cfg_lock_tx);
  EXPECT_EQ(g->cfg_base, c.cfg_base);
  EXPECT_EQ(g->pads, c.pads);
}

// The offsets within a port follow from the pad counts. Configuration takes 8 bytes per pad, so h4
// with 13 pads at 0x580 is followed by h5 at 0x580 + 104 = 0x5E8. Ownership takes one dword per 8
// pads, so the same 13 pads need two dwords and h5 moves from 0x38 to 0x40.
INSTANTIATE_TEST_SUITE_P(
    Rows, GpioLayout,
    ::testing::Values(LayoutCase{"h1", 0xA145, 0x0101, 0xAF, 0x2C, 0xD4, 0x104, 0x184, 0x98, 0x9C, 0x4C0, 24},
                      LayoutCase{"h4", 0xA145, 0x0104, 0xAE, 0x38, 0xD8, 0x108, 0x188, 0xA0, 0xA4, 0x580, 13},
                      LayoutCase{"h5", 0xA145, 0x0105, 0xAE, 0x40, 0xDC, 0x10C, 0x18C, 0xA8, 0xAC, 0x5E8, 24},
                      LayoutCase{"h7", 0xA145, 0x0107, 0xAE, 0x58, 0xE4, 0x114, 0x194, 0xB8, 0xBC, 0x768, 24},
                      LayoutCase{"h8", 0xA145, 0x0108, 0xAC, 0x20, 0xD0, 0x100, 0x180, 0x90, 0x94, 0x400, 11},
                      LayoutCase{"h9", 0xA145, 0x0109, 0xAD, 0x20, 0xD0, 0x100, 0xFFFF, 0x90, 0x94, 0x400, 12},
                      LayoutCase{"lp1", 0x9D48, 0x0201, 0xAF, 0x30, 0xD4, 0x104, 0x184, 0xA8, 0xAC, 0x4C0, 24},
                      LayoutCase{"lp4", 0x9D48, 0x0204, 0xAE, 0x40, 0xD8, 0x108, 0x188, 0xB0, 0xB4, 0x580, 24},
                      LayoutCase{"lp6", 0x9D48, 0x0206, 0xAC, 0x30, 0xD4, 0x104, 0xFFFF, 0xA8, 0xAC, 0x4C0, 8},
                      LayoutCase{"lp7", 0x9D48, 0x0207, 0xAD, 0x20, 0xD0, 0x100, 0xFFFF, 0xA0, 0xA4, 0x400, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpioCommunity, SeriesHasItsGroupsOnly) {
  Board h;
  EXPECT_EQ(h.gpio->Groups().size(), 10u);
  EXPECT_EQ(h.gpio->Group(0x0200), nullptr);
  sim::MachineConfig config;
  config.lpc_device_id = 0x9D44;  // LP silicon the module does not list
  Board lp(config);
  EXPECT_TRUE(lp.gpio->Lp());
  EXPECT_EQ(lp.gpio->Groups().size(), 8u);
  EXPECT_EQ(lp.gpio->Group(0x0108), nullptr);
}

TEST(GpioCommunity, OwnershipIsFourBitsPerPadAndReadOnlyToTheHost) {
  sim::MachineConfig config;
  // A pad number holds the group in its upper half and the pad in its lower half: 0x01020017 is
  // pad 23 of group 0x0102. Its ownership is in dword 23 / 8 = 2, at 0x20 + 8 = 0x28, shifted left
  // by (23 % 8) * 4 = 28.
  config.gpio.pad_owners = {{0x01020017, 1}, {0x01020009, 2}};
  Board b(config);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAE, 0x28), 4), 0x10000000u) << "group 2 pads 16-23: pad 23 in bits 31:28";
  EXPECT_EQ(b.m.MmioRead(Sb(0xAE, 0x24), 4), 0x00000020u) << "pad 9 in bits 7:4";
  b.m.MmioWrite(Sb(0xAE, 0x28), 4, 0);
  EXPECT_EQ(b.gpio->Owner(0x01020017), 1u);
  EXPECT_EQ(b.gpio->Owner(0x01020000), 0u);
}

TEST(GpioCommunity, StatusIsWriteOneToClearAndEnablesHoldPadBitsOnly) {
  sim::MachineConfig config;
  config.gpio.events_pending = true;
  Board b(config);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAE, 0x108), 4), 0x1FFFu) << "H group 4 has 13 pads";
  // Ones in bits 3:0 clear just those four events, leaving 0x1FFF & ~0xF = 0x1FF0.
  b.m.MmioWrite(Sb(0xAE, 0x108), 4, 0x0000000F);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAE, 0x108), 4), 0x1FF0u);
  b.m.MmioWrite(Sb(0xAE, 0x108), 4, 0);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAE, 0x108), 4), 0x1FF0u) << "writing zeros clears nothing";
  b.m.MmioWrite(Sb(0xAE, 0x168), 4, 0xFFFFFFFF);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAE, 0x168), 4), 0x1FFFu);
  b.m.MmioWrite(Sb(0xAE, 0xD8), 4, 0xFFFFFFFF);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAE, 0xD8), 4), 0x1FFFu);
}

TEST(GpioCommunity, LockRegistersIgnoreOrdinaryWritesAndTakeMessages) {
  Board b;
  b.m.MmioWrite(Sb(0xAF, 0x90), 4, 0x00001000);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAF, 0x90), 4), 0u);
  // The mask covers busy in bit 0 and the response in bits 2:1, so zero means finished and
  // successful.
  EXPECT_EQ(b.Send(0xAF, 0x90, 0x00001000) & 0x7, 0);
  EXPECT_EQ(b.m.MmioRead(Sb(0xAF, 0x90), 4), 0x00001000u);
  EXPECT_TRUE(b.gpio->ConfigLocked(0x0100000C));
}

TEST(GpioCommunity, LockedPadsKeepTheirConfiguration) {
  Board b;
  // Each pad has 8 bytes, so pad 12 of this group starts at 0x400 + 96 = 0x460, with its second
  // dword at 0x464.
  const uint64_t dw0 = Sb(0xAF, 0x400 + 8 * 12), dw1 = dw0 + 4;
  b.m.MmioWrite(dw0, 4, 0x44000200);
  b.Send(0xAF, 0x90, 1u << 12);  // configuration lock
  // Of this write only bit 0 gets through the configuration lock, turning 0x44000200 into
  // 0x44000201. The later TX lock closes that bit too, so writing zero then changes nothing.
  b.m.MmioWrite(dw0, 4, 0x00000001);
  b.m.MmioWrite(dw1, 4, 0x00003C00);
  EXPECT_EQ(b.m.MmioRead(dw0, 4), 0x44000201u) << "the TX state stays writable";
  EXPECT_EQ(b.m.MmioRead(dw1, 4), 0u);
  b.Send(0xAF, 0x94, 1u << 12);  // TX lock
  b.m.MmioWrite(dw0, 4, 0x00000000);
  EXPECT_EQ(b.m.MmioRead(dw0, 4), 0x44000201u);
  b.m.MmioWrite(dw0 + 8, 4, 0x12345678);
  EXPECT_EQ(b.m.MmioRead(dw0 + 8, 4), 0x12345678u) << "pad 13 is not locked";
}

TEST(SidebandMessage, ByteEnablesSelectTheBytesWritten) {
  Board b;
  b.m.MmioWrite(Sb(0xC6, 0x0C), 4, 0x11223344);
  // The enables sit in bits 15:12, one per byte. 0x5000 selects bytes 0 and 2, so DD and BB
  // replace 44 and 22 while 33 and 11 stay. The bridge logs the enables shifted down, as 0x5.
  EXPECT_EQ(b.Send(0xC6, 0x0C, 0xAABBCCDD, 0x5000) & 0x7, 0);
  EXPECT_EQ(b.m.MmioRead(Sb(0xC6, 0x0C), 4), 0x11BB33DDu);
  const auto& messages = b.bridge->Messages().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].pid, 0xC6);
  EXPECT_EQ(messages[0].opcode, 0x13);
  EXPECT_EQ(messages[0].byte_enables, 0x5);
}

TEST(SidebandMessage, BusyClearsAfterTheLatencyWithTheResponse) {
  sim::MachineConfig config;
  config.gpio.message.latency_ns = 50000;
  Board b(config);
  const uint64_t before = b.m.Clock().NowNs();
  EXPECT_EQ(b.Send(0xAF, 0x90, 1) & 0x7, 0);
  EXPECT_GE(b.m.Clock().NowNs() - before, 50000u);
  // Send doesn't advance the clock itself, so time passes through its register accesses. The 2000
  // ns above the latency leave room for the loading writes and the last poll.
  EXPECT_LT(b.m.Clock().NowNs() - before, 52000u);

  EXPECT_EQ(b.Send(0x12, 0x0, 1) & 0x7, 1 << 1) << "no unit behind port 0x12: unsuccessful";
  EXPECT_EQ(b.Send(0xAF, 0x90, 1, 0xF000, 0x06) & 0x7, 1 << 1) << "only the register write is modelled";
}

// Each fault gets a fresh board, so no busy state or logged message carries over. SetFault is
// asserted because a rejected name would leave the remaining checks running against a healthy
// bridge.
TEST(SidebandMessage, FaultModes) {
  {
    Board b;
    ASSERT_TRUE(b.bridge->SetFault("message-error"));
    EXPECT_EQ(b.Send(0xAF, 0x90, 1) & 0x7, 1 << 1);
  }
  {
    Board b;
    ASSERT_TRUE(b.bridge->SetFault("message-never-completes"));
    EXPECT_EQ(b.Send(0xAF, 0x90, 1), 0xFFFF);
    EXPECT_EQ(b.m.MmioRead(Sb(0xAF, 0x90), 4), 0u) << "the message never arrived";
    b.m.MmioWrite(kBridge + 0xD8, 2, 0);
    EXPECT_EQ(b.m.MmioRead(kBridge + 0xD8, 2) & 1, 1u) << "software cannot clear busy";
  }
  {
    Board b;
    ASSERT_TRUE(b.bridge->SetFault("message-stuck-busy"));
    // Here busy is set before any message is sent, unlike the fault above, where it stays set
    // after a start.
    EXPECT_EQ(b.m.MmioRead(kBridge + 0xD8, 2) & 1, 1u);
    EXPECT_EQ(b.Send(0xAF, 0x90, 1), 0xFFFF);
    EXPECT_TRUE(b.bridge->Messages().Messages().empty());
  }
  Board b;
  EXPECT_FALSE(b.bridge->SetFault("on-fire"));
}

TEST(SidebandBridge, HiddenItReadsAllOnesAndTakesOnlyTheUnhideWrite) {
  sim::MachineConfig config;
  config.gpio.bridge_hidden = true;
  Board b(config);
  EXPECT_EQ(b.m.MmioRead(kBridge + 0x00, 2), 0xFFFFu);
  EXPECT_EQ(b.m.MmioRead(kBridge + 0xD8, 2), 0xFFFFu);
  b.m.MmioWrite(kBridge + 0xD0, 4, 0x12345678);
  EXPECT_EQ(b.m.MmioRead(Sb(0xEF, 0x2234), 4), 0u) << "the window keeps decoding";
  // This write has to work while the bridge is hidden, or software could not bring it back.
  b.m.MmioWrite(kBridge + 0xE1, 1, 0);
  EXPECT_EQ(b.m.MmioRead(kBridge + 0x00, 2), 0x8086u);
  EXPECT_EQ(b.m.MmioRead(kBridge + 0xD0, 4), 0u) << "the write while hidden was dropped";
  // Bit 8 of the dword at 0xE0 is bit 0 of the byte at 0xE1, so this hides the bridge again.
  b.m.MmioWrite(kBridge + 0xE0, 4, 0x00000100);  // a wider write reaching the hide bit
  EXPECT_EQ(b.m.MmioRead(kBridge + 0x00, 2), 0xFFFFu);
}

}  // namespace
