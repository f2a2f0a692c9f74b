// The single-register operations: the exact writes each makes, with its
// DMI mirror, per series, and the statuses for locks and absent functions.
#include <functional>

#include "pch/PchInit.h"
#include "pch/PchTestSupport.h"
#include "sim/machine/devices/Sideband.h"

namespace {

using namespace testing_support;
using pch_test::Io;
using pch_test::Pci;
using pch_test::Sb;
using pch_test::Write;
using pch_test::WritesSince;

constexpr uint16_t kH = 0xA145;
constexpr uint16_t kLp = 0x9D48;
constexpr uint16_t kOther = 0xA14C;

// Opens the sideband window because each of these operations keeps a DMI copy of its register
// behind port 0xEF. Without it, the mirror writes could not be checked.
sim::MachineConfig Open(uint16_t device_id = kH) {
  sim::MachineConfig config;
  config.lpc_device_id = device_id;
  config.pch.sideband_window_open = true;
  return config;
}

// prepare may be null when the reset state will do. writes is the complete list in order, so an
// extra, missing or swapped write fails the case.
struct OperationCase {
  const char* name;
  uint16_t device_id;
  std::function<void(sim::Machine&)> prepare;
  std::function<EFI_STATUS()> run;
  std::vector<Write> writes;
};

class Operation : public ::testing::TestWithParam<OperationCase> {};

// prepare changes device state directly and leaves no writes in the trace, so the comparison can
// start from the beginning of the trace.
TEST_P(Operation, MakesExactlyTheseWritesAndSucceeds) {
  const OperationCase& c = GetParam();
  auto p = MakePlatform(Open(c.device_id));
  if (c.prepare) c.prepare(p->machine);
  EXPECT_EQ(c.run(), EFI_SUCCESS);
  EXPECT_EQ(WritesSince(p->machine), c.writes);
  // Each sideband write is followed by its read-back.
  size_t sideband_writes = 0;
  // Configuration writes are tagged Pci, so the Mmio entries in an expected list are exactly the
  // sideband ones.
  for (const auto& w : c.writes) sideband_writes += w.space == Space::Mmio;
  EXPECT_EQ(pch_test::ReadBacks(p->machine), sideband_writes);
}

// Both decodes start enabled in 0x44 (bit 7 for the ACPI base, bit 8 for PWRM), so switching them
// off is visible. The stray low bits in 0x40 and 0x48 show which bits survive: 0x1234ABCD has to
// become 0xFE00ABCD.
void PresetPmc(sim::Machine& m) {
  m.Pci({0, 31, 2})->Config().Set(0x40, 2, 0x0503);
  m.Pci({0, 31, 2})->Config().Set(0x44, 2, 0x0381);
  m.Pci({0, 31, 2})->Config().Set(0x48, 4, 0x1234ABCD);
}
// Decode starts enabled (bit 8 of 0x54) with the lock bit clear. The low five bits of 0x50, 0x13,
// must survive the new base: 0x0EF3 becomes 0x0413.
void PresetSmbus(sim::Machine& m) {
  m.Pci({0, 31, 4})->Config().Set(0x50, 2, 0x0EF3);
  m.Pci({0, 31, 4})->Config().Set(0x54, 2, 0x0300);
}

// Decode is off while the base changes, so the device does not answer at a half-programmed
// address. The last mirror value is the one part that differs by series: 0x23A0 on LP, 0x23A8
// otherwise.
std::vector<Write> AcpiWrites(uint32_t mirror) {
  // 0x44 0x81 -> 0x01 (decode off), base 0x0503 -> 0x1803, 0x44 back on, two mirrors.
  return {Pci(31, 2, 0x44, 1, 0x01), Pci(31, 2, 0x40, 2, 0x1803), Pci(31, 2, 0x44, 1, 0x81),
          Sb(0xEF, 0x27B4, 4, 0x00FC1801), Sb(0xEF, 0x27B8, 4, mirror)};
}
// Same off, move, on sequence, but with 16-bit writes to 0x44, because this enable is bit 8:
// 0x0381 becomes 0x0281 and then 0x0381 again. The final mirror equals the ACPI one with bit 31
// set.
std::vector<Write> PwrmWrites(uint32_t mirror) {
  return {Pci(31, 2, 0x44, 2, 0x0281), Pci(31, 2, 0x48, 4, 0xFE00ABCD), Pci(31, 2, 0x44, 2, 0x0381),
          Sb(0xEF, 0x27AC, 4, 0xFE00FE00), Sb(0xEF, 0x27B0, 4, mirror)};
}

// In the TCO case the byte write to 0x55 clears the enable (0x03 to 0x02), the base follows, and
// 0x0301 then sets the enable and the lock in one write, so the lock cannot precede the base. In
// "bios_decode_lpc", bit 10 of sideband register 0x274C moves the write from function 5 to
// function 0, while the mirror stays the same.
INSTANTIATE_TEST_SUITE_P(
    Mirrored, Operation,
    ::testing::Values(
        OperationCase{"acpi_base_h", kH, PresetPmc, ProgramAcpiBase, AcpiWrites(0x23A8)},
        OperationCase{"acpi_base_lp", kLp, PresetPmc, ProgramAcpiBase, AcpiWrites(0x23A0)},
        OperationCase{"acpi_base_other", kOther, PresetPmc, ProgramAcpiBase, AcpiWrites(0x23A8)},
        OperationCase{"pwrm_base_h", kH, PresetPmc, ProgramPwrmBase, PwrmWrites(0x800023A8)},
        OperationCase{"pwrm_base_lp", kLp, PresetPmc, ProgramPwrmBase, PwrmWrites(0x800023A0)},
        OperationCase{"pwrm_base_other", kOther, PresetPmc, ProgramPwrmBase, PwrmWrites(0x800023A8)},
        OperationCase{"tco_base", kH, PresetSmbus, ProgramTcoBase,
                      {Pci(31, 4, 0x55, 1, 0x02), Pci(31, 4, 0x50, 2, 0x0413), Pci(31, 4, 0x54, 2, 0x0301),
                       Sb(0xEF, 0x2778, 2, 0x0402)}},
        OperationCase{"io_decode_ranges", kH, nullptr, SetLpcIoDecodeRanges,
                      {Pci(31, 0, 0x80, 2, 0x0010), Sb(0xEF, 0x2770, 2, 0x0010)}},
        OperationCase{"io_enables", kH, nullptr, [] { return SetLpcIoEnables(0x3F0F); },
                      {Pci(31, 0, 0x82, 2, 0x3F0F), Sb(0xEF, 0x2774, 2, 0x3F0F)}},
        OperationCase{"bios_decode_spi", kH, nullptr, ProgramBiosDecodeEnables,
                      {Pci(31, 5, 0xD8, 2, 0xFFCF), Sb(0xEF, 0x2744, 2, 0xFFCF)}},
        OperationCase{"bios_decode_lpc", kH,
                      [](sim::Machine& m) { m.FindAs<sim::SidebandWindow>("sideband")->Set(0xEF, 0x274C, 4, 0x400); },
                      ProgramBiosDecodeEnables, {Pci(31, 0, 0xD8, 2, 0xFFCF), Sb(0xEF, 0x2744, 2, 0xFFCF)}},
        // No shortcut: a register that already holds the value is written again.
        OperationCase{"bios_decode_again", kH,
                      [](sim::Machine& m) { m.Pci({0, 31, 5})->Config().Set(0xD8, 2, 0xFFCF); },
                      ProgramBiosDecodeEnables, {Pci(31, 5, 0xD8, 2, 0xFFCF), Sb(0xEF, 0x2744, 2, 0xFFCF)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Complements the exact write lists by asking the devices themselves: an access that no device
// claims is marked unmodelled in the trace. Each check looks at the last entry, so it must
// directly follow its access.
TEST(Operation, ProgrammedBasesAreWhereTheDevicesNowDecode) {
  auto p = MakePlatform(Open());
  ASSERT_EQ(ProgramAcpiBase(), EFI_SUCCESS);
  ASSERT_EQ(ProgramPwrmBase(), EFI_SUCCESS);
  ASSERT_EQ(ProgramTcoBase(), EFI_SUCCESS);
  EXPECT_EQ(p->machine.IoRead(0x1808, 4) & 0xFF000000u, 0u) << "PM timer answers at 0x1800";
  EXPECT_FALSE(p->machine.Trace().Entries().back().unmodelled);
  p->machine.IoRead(0x408, 2);
  EXPECT_FALSE(p->machine.Trace().Entries().back().unmodelled) << "TCO answers at 0x400";
  p->machine.MmioRead(0xFE000000, 4);
  EXPECT_FALSE(p->machine.Trace().Entries().back().unmodelled) << "PWRM window answers at 0xFE000000";
  UINT32 base = 0;
  EXPECT_EQ(GetPwrmBase(&base), EFI_SUCCESS);
  EXPECT_EQ(base, 0xFE000000u);
  // The base is locked now: a second attempt is refused without a write.
  const size_t before = p->machine.Trace().Entries().size();
  // Programming the TCO base also locked it, so the operation works once per boot; a caller has to
  // expect this error on a second call.
  EXPECT_EQ(ProgramTcoBase(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(WritesSince(p->machine, before).empty());
}

struct LockedCase {
  const char* name;
  std::function<EFI_STATUS()> run;
};

class DmiLocked : public ::testing::TestWithParam<LockedCase> {};

// The DMI lock has to be checked before the first write. If it were found only at the mirror, the
// device would already decode a range that its DMI copy does not describe. The two PMC reads
// confirm that the registers still hold their initial values, including the decode enable that
// would be switched off first.
TEST_P(DmiLocked, RefusesBeforeTouchingEitherRegister) {
  sim::MachineConfig config = Open();
  config.pch.dmi_locked = true;
  auto p = MakePlatform(config);
  EXPECT_EQ(GetParam().run(), EFI_UNSUPPORTED);
  EXPECT_TRUE(WritesSince(p->machine).empty());
  EXPECT_EQ(p->machine.Pci({0, 31, 2})->Config().Get(0x40, 2), 0x1801u) << "PMC 0x40 unchanged";
  EXPECT_EQ(p->machine.Pci({0, 31, 2})->Config().Get(0x44, 1), 0x00u) << "PMC 0x44 unchanged";
}

INSTANTIATE_TEST_SUITE_P(Operations, DmiLocked,
                         ::testing::Values(LockedCase{"acpi_base", ProgramAcpiBase},
                                           LockedCase{"pwrm_base", ProgramPwrmBase},
                                           LockedCase{"tco_base", ProgramTcoBase},
                                           LockedCase{"io_decode_ranges", SetLpcIoDecodeRanges},
                                           LockedCase{"io_enables", [] { return SetLpcIoEnables(0x3F0F); }},
                                           LockedCase{"bios_decode", ProgramBiosDecodeEnables},
                                           LockedCase{"generic_decode", EnsureLpcGenericDecode}),
                         [](const auto& info) { return std::string(info.param.name); });

// The comparison with the current value comes before the lock check, which is why a locked DMI
// still gives success here, while the same calls return EFI_UNSUPPORTED when the value differs.
// One read per register is the whole cost. ProgramBiosDecodeEnables has no such shortcut.
TEST(Operation, LpcRegistersAlreadyAtTheirValueCostNoSidebandAccessAtAll) {
  sim::MachineConfig config = Open();
  config.pch.lpc_io_decode_ranges = 0x0010;
  config.pch.lpc_io_enables = 0x3F0F;
  config.pch.dmi_locked = true;  // not even consulted
  auto p = MakePlatform(config);
  EXPECT_EQ(SetLpcIoDecodeRanges(), EFI_SUCCESS);
  EXPECT_EQ(SetLpcIoEnables(0x3F0F), EFI_SUCCESS);
  const auto& e = p->machine.Trace().Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].address, PciAddr(0, 31, 0, 0x80));
  EXPECT_EQ(e[1].address, PciAddr(0, 31, 0, 0x82));
}

// Each case removes only the function its operation needs and leaves the other present, so the
// refusal can be tied to that one.
struct AbsentCase {
  const char* name;
  bool pmc_present;
  bool smbus_present;
  std::function<EFI_STATUS()> run;
};

class AbsentFunction : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentFunction, IsUnsupportedWithNothingWritten) {
  sim::MachineConfig config = Open();
  config.pmc_present = GetParam().pmc_present;
  config.pch.smbus_present = GetParam().smbus_present;
  auto p = MakePlatform(config);
  EXPECT_EQ(GetParam().run(), EFI_UNSUPPORTED);
  EXPECT_TRUE(WritesSince(p->machine).empty());
}

INSTANTIATE_TEST_SUITE_P(Functions, AbsentFunction,
                         ::testing::Values(AbsentCase{"acpi_without_pmc", false, true, ProgramAcpiBase},
                                           AbsentCase{"pwrm_without_pmc", false, true, ProgramPwrmBase},
                                           AbsentCase{"tco_without_smbus", true, false, ProgramTcoBase}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device's own lock reports EFI_DEVICE_ERROR, unlike a DMI lock or a missing function, which
// report EFI_UNSUPPORTED. Because the lock is seen before the decode is switched off, the earlier
// base 0x0460 keeps working. The mask 0xFFE0 drops the low bits that are not part of the base.
TEST(Operation, TcoBaseLockedByEarlierFirmwareIsADeviceErrorAndStaysAsItWas) {
  sim::MachineConfig config = Open();
  config.pch.tco_base = 0x0460;
  config.pch.tco_decode = true;
  config.pch.tco_locked = true;
  auto p = MakePlatform(config);
  EXPECT_EQ(ProgramTcoBase(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(WritesSince(p->machine).empty());
  EXPECT_EQ(p->machine.Pci({0, 31, 4})->Config().Get(0x50, 2) & 0xFFE0, 0x0460u);
}

// The steps share one platform and build on each other. 0x1234 is a marker: on failure the output
// must be left alone, so a caller's earlier value survives.
TEST(Operation, GetPwrmBaseCases) {
  auto p = MakePlatform(Open());
  EXPECT_EQ(GetPwrmBase(nullptr), EFI_INVALID_PARAMETER);
  p->machine.Pci({0, 31, 2})->Config().Set(0x48, 4, 0xFE00ABCD);
  UINT32 base = 0;
  EXPECT_EQ(GetPwrmBase(&base), EFI_SUCCESS);
  EXPECT_EQ(base, 0xFE000000u) << "low 16 bits cleared";
  // Never placed (the early stage was locked out): no window to offer.
  p->machine.Pci({0, 31, 2})->Config().Set(0x48, 4, 0x0000ABCD);
  base = 0x1234;
  // 0x0000ABCD is nonzero as a register, but its base is zero once the low 16 bits are cleared, so
  // the test for "not placed" has to follow the masking.
  EXPECT_EQ(GetPwrmBase(&base), EFI_UNSUPPORTED);
  EXPECT_EQ(base, 0x1234u);
  // An absent function reads as all ones, which would mask to a plausible 0xFFFF0000, so presence
  // has to be checked separately from the zero base.
  p->machine.Pci({0, 31, 2})->SetPresent(false);
  EXPECT_EQ(GetPwrmBase(&base), EFI_UNSUPPORTED);
  EXPECT_EQ(base, 0x1234u);
}

}  // namespace
