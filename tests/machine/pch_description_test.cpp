// What a machine description can say about the PCH devices through the
// generic presets and fault modes, before the boot has placed anything.
#include "pch/PchInit.h"
#include "sim/machine/devices/MeFunction.h"
#include "sim/machine/devices/Tco.h"
#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

// Parsing and applying both return a variant holding either a result or an error. ADD_FAILURE only
// records the failure and lets execution continue, so a value must still be returned: a
// description that does not parse yields a default platform, and the calling test can run on
// without a null pointer.
std::unique_ptr<sim::host::HostPlatform> Described(const std::string& text) {
  auto parsed = sim::scenario::ParseMachineDescription(text, "m.toml", ".");
  auto* scenario = std::get_if<sim::scenario::Scenario>(&parsed);
  if (scenario == nullptr) {
    ADD_FAILURE() << std::get<sim::scenario::DescriptionError>(parsed).Format();
    return MakePlatform();
  }
  auto p = MakePlatform(scenario->machine, scenario->foundation);
  auto applied = sim::scenario::ApplyScenario(*scenario, p->machine, p->foundation);
  if (auto* error = std::get_if<sim::scenario::DescriptionError>(&applied)) ADD_FAILURE() << error->Format();
  return p;
}

TEST(PchDescription, TcoStatusAndPort61PresetsAreWhatTheEarlyStageFinds) {
  auto p = Described(R"(
[registers]
io = [ { port = 0x406, width = 1, value = 0x03 }, { port = 0x61, width = 1, value = 0xC0 } ]
)");
  EarlyPchInit();
  auto hob = p->foundation.FindGuidHob(TcoStatusHobGuid);
  ASSERT_TRUE(hob);
  // A GUID HOB starts with an 8-byte generic header and a 16-byte GUID, so the payload begins at
  // offset 24.
  EXPECT_EQ(GuestRead<uint8_t>(p->memory, *hob + 24), 1u);
  EXPECT_EQ(p->machine.IoRead(0x406, 1), 0x01u) << "second timeout cleared, bit 0 kept";
  EXPECT_EQ(p->machine.IoRead(0x61, 1), 0x0Cu) << "NMI status cleared by disabling both sources";
}

TEST(PchDescription, ASidebandPresetSetsTheDmiLock) {
  // Bit 31 of offset 0x2234 behind port 0xEF is the lock. With it set, ProgramAcpiBase has to give
  // up before it touches offset 0x40 of function 31:2, which the empty write trace confirms.
  auto p = Described(R"(
[registers]
sideband = [ { port = 0xEF, offset = 0x2234, width = 4, value = 0x80000000 } ]
)");
  EarlyPchInit();
  EXPECT_EQ(ProgramAcpiBase(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Accesses(p->machine, Space::Pci, Op::Write, PciAddr(0, 31, 2, 0x40)).empty());
}

TEST(PchDescription, FaultModesOfTheTcoAndMeFunctions) {
  auto p = Described(R"(
[[fault]]
device = "tco"
mode = "never-expires"
[[fault]]
device = "me0"
mode = "stuck-busy"
[[fault]]
device = "me1"
mode = "bar-all-ones"
[[fault]]
device = "me4"
mode = "absent"
)");
  auto* me0 = p->machine.FindAs<sim::MeFunction>("me0");
  // The registers answer in memory space only after the BAR holds a base and the command register
  // enables memory decode, here 0x6 for bits 1 and 2. The busy bit is then read at base + 0x800.
  p->machine.MmioWrite(PciAddr(0, 22, 0, 0x10), 4, 0xFED1A000);
  p->machine.MmioWrite(PciAddr(0, 22, 0, 0x04), 2, 0x6);
  EXPECT_EQ(p->machine.MmioRead(0xFED1A800, 4) & 1, 1u) << "busy";
  // The clock counts virtual nanoseconds, so a minute passes without any real waiting.
  p->machine.Clock().Advance(60000000000ull);
  EXPECT_EQ(p->machine.MmioRead(0xFED1A800, 4) & 1, 1u) << "still busy a minute later";
  EXPECT_FALSE(me0->LowPower());
  p->machine.MmioWrite(PciAddr(0, 22, 1, 0x10), 4, 0xFED1B000);
  // The address bits ignore the base just written and stay all ones, while the low nibble still
  // reads as the BAR type, 0x4.
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 22, 1, 0x10), 4), 0xFFFFFFF4u);
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 22, 1, 0x14), 4), 0xFFFFFFFFu);
  EXPECT_EQ(p->machine.MmioRead(PciAddr(0, 22, 4, 0x02), 2), 0xFFFFu);
  // Fault names belong to a device: this one is accepted by the TCO timer but refused by an ME
  // function.
  EXPECT_FALSE(p->machine.Find("me2")->SetFault("never-expires"));
}

}  // namespace
