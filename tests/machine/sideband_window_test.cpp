// The sideband window as the hardware presents it: closed until the bridge
// places it, a register file per port, all-ones for ports nobody models.
#include "sim/machine/StandardMachine.h"
#include "sim/machine/devices/Sideband.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// An address in the window is this base, the port number in bits 16 to 23 and the register offset
// in the low 16 bits, so 0xFDEF2234 is port 0xEF, offset 0x2234.
constexpr uint64_t kWindow = 0xFD000000;

// Places the base first and then turns on memory decode, which is bit 1 of the command register.
// The read-modify-write keeps the other command bits.
void OpenThroughConfigSpace(sim::Machine& m) {
  m.MmioWrite(PciAddr(0, 31, 1, 0x10), 4, kWindow);
  m.MmioWrite(PciAddr(0, 31, 1, 0x04), 1, m.MmioRead(PciAddr(0, 31, 1, 0x04), 1) | 0x02);
}

TEST(SidebandWindow, IsClosedUntilTheBridgePlacesItAndDecodesMemory) {
  sim::Machine m;
  sim::BuildStandardMachine(m, {});
  EXPECT_EQ(m.MmioRead(kWindow | 0xEF2234, 4), 0xFFFFFFFFu);
  // An all-ones value alone could be real register content; the flag on the latest trace entry
  // tells that nothing decoded the access.
  EXPECT_TRUE(m.Trace().Entries().back().unmodelled);

  // Base alone is not enough: memory decode must be on too.
  m.MmioWrite(PciAddr(0, 31, 1, 0x10), 4, kWindow);
  EXPECT_EQ(m.MmioRead(kWindow | 0xEF2234, 4), 0xFFFFFFFFu);

  m.MmioWrite(PciAddr(0, 31, 1, 0x04), 1, 0x02);
  // Zero instead of all ones shows that the port now answers, with a register that has not been
  // written yet.
  EXPECT_EQ(m.MmioRead(kWindow | 0xEF2234, 4), 0u);
  EXPECT_FALSE(m.Trace().Entries().back().unmodelled);
  // The window base is 16 MiB aligned; the low bits of the BAR read as its type.
  EXPECT_EQ(m.MmioRead(PciAddr(0, 31, 1, 0x10), 4), kWindow | 0x4);
}

TEST(SidebandWindow, PortsNobodyModelsReadAllOnesAndAreFlagged) {
  sim::MachineConfig config;
  // Starts with the window already placed at kWindow and decoding, so no configuration writes are
  // needed.
  config.pch.sideband_window_open = true;
  sim::Machine m;
  sim::BuildStandardMachine(m, config);
  EXPECT_EQ(m.MmioRead(kWindow | 0x120000, 4), 0xFFFFFFFFu);
  EXPECT_TRUE(m.Trace().Entries().back().unmodelled);
  m.MmioWrite(kWindow | 0x120000, 4, 0x1234);
  // Writes to a port without a model are flagged too, not dropped silently.
  EXPECT_TRUE(m.Trace().Entries().back().unmodelled);
}

TEST(SidebandWindow, EachPortHasItsOwnRegistersAndAccessWidthsHitTheirBytes) {
  sim::Machine m;
  sim::BuildStandardMachine(m, {});
  OpenThroughConfigSpace(m);
  auto* window = m.FindAs<sim::SidebandWindow>("sideband");
  ASSERT_NE(window, nullptr);

  // The same offset is used on two ports to show that their registers are separate. On port 0xC3
  // the word 0xBEEF fills bytes 0 and 1, and 0x5A lands in byte 3. Byte 2 stays zero, which gives
  // 0x5A00BEEF.
  m.MmioWrite(kWindow | 0xEF2730, 4, 0x000C06A1);
  m.MmioWrite(kWindow | 0xC32730, 2, 0xBEEF);
  m.MmioWrite(kWindow | 0xC32733, 1, 0x5A);
  EXPECT_EQ(window->Get(0xEF, 0x2730), 0x000C06A1u);
  EXPECT_EQ(window->Get(0xC3, 0x2730), 0x5A00BEEFu);
  EXPECT_EQ(m.MmioRead(kWindow | 0xC32732, 2), 0x5A00u);
  EXPECT_EQ(m.MmioRead(kWindow | 0xEF2731, 1), 0x06u);

  const auto log = window->LogOf(0xC3);
  // The log holds the two writes and one read made through the window to this port. Accesses to
  // port 0xEF and the direct Get calls above leave no entry in it.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].op, sim::Op::Write);
  EXPECT_EQ(log[1].offset, 0x2733);
  EXPECT_EQ(log[1].width, 1);
  EXPECT_EQ(log[2].op, sim::Op::Read);
}

TEST(SidebandWindow, PresetsFromTheMachineDescriptionAreVisible) {
  sim::MachineConfig config;
  config.pch.sideband_window_open = true;
  config.pch.dmi_locked = true;
  config.pch.boot_bios_on_lpc = true;
  config.pch.sideband_presets.push_back({0xC6, 0x000C, 4, 0x11223344});
  sim::Machine m;
  sim::BuildStandardMachine(m, config);
  // The named switches are shorthands for register bits: the DMI lock appears as bit 31 of 0x2234
  // and the LPC boot choice as bit 10 of 0x274C. A raw preset gives port, offset, width and value.
  EXPECT_EQ(m.MmioRead(kWindow | 0xEF2234, 4), 0x80000000u);
  EXPECT_EQ(m.MmioRead(kWindow | 0xEF274C, 4), 0x00000400u);
  EXPECT_EQ(m.MmioRead(kWindow | 0xC6000C, 4), 0x11223344u);
}

TEST(SidebandWindow, AttachedBehaviourSeesReadsAndWritesOfItsRegisterOnly) {
  sim::MachineConfig config;
  config.pch.sideband_window_open = true;
  sim::Machine m;
  sim::BuildStandardMachine(m, config);
  auto& window = *m.FindAs<sim::SidebandWindow>("sideband");
  window.AddPort(0x6A).SetWritable(0x10, 4, 0x0000FFFF);  // upper half read-only
  int reads = 0;
  std::vector<uint32_t> writes;
  window.Attach(0x6A, 0x10, 4,
                {[&](uint16_t, unsigned) {
                   ++reads;
                   // The read handler runs before the value is returned, so this update is already
                   // visible to the read that triggered it. Set also gets past the write mask,
                   // which protects the upper half only from bus writes.
                   window.Set(0x6A, 0x12, 2, 0x00A5);  // hardware state brought up to date
                 },
                 [&](uint16_t, unsigned, uint32_t value) { writes.push_back(value); }});

  m.MmioWrite(kWindow | 0x6A0010, 4, 0xFFFF1234);
  // The mask let only 0x1234 through from the write, and the read handler supplied 0x00A5 above
  // it.
  EXPECT_EQ(m.MmioRead(kWindow | 0x6A0010, 4), 0x00A51234u);
  m.MmioRead(kWindow | 0x6A0014, 4);  // a neighbour: no behaviour
  m.MmioRead(kWindow | 0x6A0013, 1);  // overlaps the register's last byte
  // The read at 0x10 and the one-byte read at 0x13 both overlap the register, while 0x14 lies just
  // past it.
  EXPECT_EQ(reads, 2);
  // The write handler receives the value as it was written, before the read-only half is masked
  // off.
  EXPECT_EQ(writes, std::vector<uint32_t>{0xFFFF1234u});
}

}  // namespace

namespace {

TEST(SidebandWindow, DescriptionPresetsByAddressReachModelledPortsEvenBeforeTheWindowIsPlaced) {
  sim::Machine m;
  sim::BuildStandardMachine(m, {});
  // The window has no base yet, so a preset by address relies on the platform's usual base to find
  // port and offset.
  EXPECT_TRUE(m.Preset(sim::Space::Mmio, 0xFDEF2234, 4, 0x80000000));
  EXPECT_FALSE(m.Preset(sim::Space::Mmio, 0xFD120000, 4, 1)) << "no such port";
  auto& window = *m.FindAs<sim::SidebandWindow>("sideband");
  EXPECT_EQ(window.Get(0xEF, 0x2234), 0x80000000u);
}

}  // namespace
