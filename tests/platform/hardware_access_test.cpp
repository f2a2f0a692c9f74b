/*
 * Checks the low-level MMIO, port, MSR and CPUID accessors against a simulated machine. The
 * accessors take no platform argument; they act on the machine that MakePlatform has set up, so a
 * platform must exist before any of them is called. Results are judged twice: by the value
 * returned, and by the machine's trace, which records the operation, width and address of each
 * access. Tests that count entries clear the trace after their set-up.
 */
#include "platform/HardwareAccess.h"
#include "sim/machine/devices/HostBridge.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

TEST(HardwareAccess, PciCfgAddressEncodesBusDeviceFunctionRegister) {
  EXPECT_EQ(PciCfgAddress(0, 0, 0, 0), 0xE0000000u);
  EXPECT_EQ(PciCfgAddress(0, 31, 2, 0xA4), 0xE00FA0A4u);
  EXPECT_EQ(PciCfgAddress(0, 22, 4, 0x10), 0xE00B4010u);
  EXPECT_EQ(PciCfgAddress(255, 31, 7, 0xFFF), 0xEFFFFFFFu);
}

TEST(HardwareAccess, EachAccessorIsOneAccessOfItsWidth) {
  auto p = MakePlatform();
  const UINTN mch = 0xFED10000 + 0x100;
  p->machine.Trace().Clear();
  MmioWrite64(mch, 0x1122334455667788ull);
  // The narrower reads pick pieces of the same value in little-endian order: offset 4 starts the
  // upper half, offset 2 holds 0x5566 and offset 1 holds 0x77.
  EXPECT_EQ(MmioRead64(mch), 0x1122334455667788ull);
  EXPECT_EQ(MmioRead32(mch + 4), 0x11223344u);
  EXPECT_EQ(MmioRead16(mch + 2), 0x5566u);
  EXPECT_EQ(MmioRead8(mch + 1), 0x77u);
  IoWrite16(0x1802, 0x0120);
  IoRead32(0x1804);
  const auto& t = p->machine.Trace().Entries();
  ASSERT_EQ(t.size(), 7u);
  const unsigned widths[] = {8, 8, 4, 2, 1, 2, 4};
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].width, widths[i]) << i;
  EXPECT_EQ(t[5].space, Space::Io);
}

TEST(HardwareAccess, ReadModifyWriteIsAndThenOrInOneReadAndOneWrite) {
  auto p = MakePlatform();
  const UINTN reg = 0xFED10000 + 0x200;
  MmioWrite32(reg, 0xF0F0F0F0);
  p->machine.Trace().Clear();
  // Each call returns the value it wrote and works on what the previous call left, so the order
  // matters. The register goes 0xF0F0000F, 0xF0F0120F, 0xF1F0120F, 0x01F0120F, 0x01F0920F,
  // 0x01F1920F, 0x0000920F.
  EXPECT_EQ(MmioAndThenOr32(reg, 0xFFFF0000, 0x0000000F), 0xF0F0000Fu);
  EXPECT_EQ(MmioAndThenOr16(reg, 0x00FF, 0x1200), 0x120Fu);
  EXPECT_EQ(MmioOr8(reg + 3, 0x01), 0xF1u);
  EXPECT_EQ(MmioAnd8(reg + 3, 0x0F), 0x01u);
  EXPECT_EQ(MmioOr16(reg, 0x8000), 0x920Fu);
  EXPECT_EQ(MmioOr32(reg, 0x00010000), 0x01F1920Fu);
  EXPECT_EQ(MmioAnd32(reg, 0x0000FFFF), 0x0000920Fu);
  const auto& t = p->machine.Trace().Entries();
  ASSERT_EQ(t.size(), 14u);
  for (size_t i = 0; i < t.size(); i += 2) {
    EXPECT_EQ(t[i].op, Op::Read) << i;
    EXPECT_EQ(t[i + 1].op, Op::Write) << i;
    EXPECT_EQ(t[i].address, t[i + 1].address);
  }
}

TEST(HardwareAccess, UnmodelledAddressesReadAllOnesAndAreMarked) {
  auto p = MakePlatform();
  p->machine.Trace().Clear();
  EXPECT_EQ(MmioRead32(0xFEB00000), 0xFFFFFFFFu);
  EXPECT_EQ(IoRead8(0x3F8), 0xFFu);
  EXPECT_EQ(MmioRead16(PciCfgAddress(0, 5, 0, 0)), 0xFFFF) << "no function at 0:5.0";
  IoWrite8(0x3F8, 0x41);
  // Three reads and one write: a write that reaches no device is marked too.
  EXPECT_EQ(p->machine.Trace().Unmodelled(), 4u);
  for (const auto& a : p->machine.Trace().Entries()) EXPECT_TRUE(a.unmodelled);
}

TEST(HardwareAccess, MsrAndCpuIdReachTheMachine) {
  auto p = MakePlatform();
  p->machine.SetMsr(0x1B, 0xFEE00900);
  p->machine.SetCpuId(1, {0x000906EA, 0x00100800, 0x7FFAFBFF, 0xBFEBFBFF});
  EXPECT_EQ(ReadMsr64(0x1B), 0xFEE00900u);
  WriteMsr64(0x1B, 0xFEE00800);
  EXPECT_EQ(ReadMsr64(0x1B), 0xFEE00800u);
  UINT32 eax = 0, ecx = 0;
  // Null skips a register the caller does not want. The outputs follow the order EAX, EBX, ECX,
  // EDX, so the third value set above arrives in ecx.
  CpuId(1, &eax, nullptr, &ecx, nullptr);
  EXPECT_EQ(eax, 0x000906EAu);
  EXPECT_EQ(ecx, 0x7FFAFBFFu);
  EXPECT_EQ(ReadMsr64(0x9999), ~0ull);
  EXPECT_TRUE(p->machine.Trace().Entries().back().unmodelled);
}

TEST(HardwareAccess, CpuDeadLoopNeverReturns) {
  auto p = MakePlatform();
  // The simulation leaves the endless loop by throwing, which is the only way this test can get
  // control back; the stop reason tells this apart from other stops.
  try {
    CpuDeadLoop();
    FAIL() << "returned";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::DeadLoop);
  }
}

}  // namespace
