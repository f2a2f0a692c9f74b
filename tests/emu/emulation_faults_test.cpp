// A fault stops the emulated boot with a report naming the kind, the
// address, the instruction and the function; machine stops end it cleanly.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/PiPeiServices.h"
#include "sim/emu/EmuPlatform.h"

namespace {

// x86 stores immediates and absolute addresses least significant byte first, so 0xFED10000 becomes
// 00 00 D1 FE.
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The first argument is taken by value, so a nested call can build prefix, operand and tail in one
// expression without changing a caller's vector.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row describes code that must fault at its first instruction, and how the report must read.
struct CraftedFault {
  // Serves both as the symbol the code is mapped under and as the test's name suffix, so it has to
  // be unique and made of characters gtest accepts in a name.
  const char* name;
  // Code for the crafted function, given the image's base.
  std::vector<uint8_t> (*code)(sim::GuestAddr image_base);
  // Kind and mnemonic are matched as substrings, so a row can leave out what varies from run to
  // run, such as the image's base.
  const char* kind;
  const char* mnemonic;
  // False where the faulting instruction touches no data: the undefined opcode and the jump to
  // itself. The runaway call has an address because pushing its return address is what overflows.
  bool has_address;
};

// C7 05 is a 32-bit store of an immediate to an absolute address, A1 a load into eax, 3E the DS
// prefix. The two branches depend on the two NOPs the test puts in front. The call sits at +2 and
// ends at +7, so its displacement of -7 leads back to +0, NOPs included. EB FE jumps by -2 from
// its own end, which is the jump itself.
const CraftedFault kCrafted[] = {
    {"WriteIntoTheImage",
     [](sim::GuestAddr base) { return Cat(Cat({0xC7, 0x05}, Le32(base + 0x40)), {1, 0, 0, 0, 0xC3}); },
     "write into the image", "mov dword ptr", true},
    {"ReadOfUnmappedMemory", [](sim::GuestAddr) { return std::vector<uint8_t>{0xA1, 0x10, 0x00, 0x00, 0x00, 0xC3}; },
     "read outside mapped memory and devices", "mov eax, dword ptr [0x10]", true},
    {"DeviceMemoryBypassingTheAccessLayer",
     [](sim::GuestAddr) { return Cat(Cat({0xC7, 0x05}, Le32(0xFED10000)), {1, 0, 0, 0, 0xC3}); },
     "write to device memory outside the hardware-access layer", "mov dword ptr [0xfed10000], 1", true},
    // The DS override marks the layer's moves only where the emulator found them, in the image.
    {"MarkedMoveOutsideTheImage",
     [](sim::GuestAddr) { return Cat(Cat({0x3E, 0xC7, 0x05}, Le32(0xFED10000)), {1, 0, 0, 0, 0xC3}); },
     "write to device memory outside the hardware-access layer", "mov dword ptr ds:[0xfed10000], 1", true},
    {"UndefinedOpcode", [](sim::GuestAddr) { return std::vector<uint8_t>{0x0F, 0x0B}; }, "invalid instruction", "ud2",
     false},
    {"RunawayRecursion", [](sim::GuestAddr) { return std::vector<uint8_t>{0xE8, 0xF9, 0xFF, 0xFF, 0xFF}; },
     "stack overflow", "call", true},
    {"EndlessLoop", [](sim::GuestAddr) { return std::vector<uint8_t>{0xEB, 0xFE}; }, "step budget of 5000 instructions",
     "jmp", false},
};

class CraftedCode : public testing::TestWithParam<CraftedFault> {};

TEST_P(CraftedCode, StopsTheBootWithAReportNamingWhereAndWhat) {
  sim::emu::EmuConfig config;
  config.step_budget = 5000;
  // Each turn of the recursion pushes a 4-byte return address and runs three instructions, so 1024
  // bytes are used up after about 256 calls and 770 instructions, far from 5000.
  config.stack_size = 1024;  // the recursion overflows it well within the budget
  sim::emu::EmuPlatform p(config);
  const CraftedFault& c = GetParam();
  // Two instructions run before the faulting one: the report must name it, not its block.
  const sim::GuestAddr code = p.emulator.MapCode(Cat({0x90, 0x90}, c.code(p.emulator.ImageBase())), c.name);
  // Dispatched as a module entry, as the foundation would.
  const sim::BootOutcome outcome = sim::RunBoot(p.foundation, code, {});
  ASSERT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.stop_reason, sim::StopReason::Fault);
  EXPECT_FALSE(outcome.entry_returned);
  // The optional must hold a value before it is dereferenced below, hence ASSERT and not EXPECT.
  ASSERT_TRUE(p.emulator.Fault().has_value());
  const sim::emu::EmuFault& f = *p.emulator.Fault();
  EXPECT_NE(f.kind.find(c.kind), std::string::npos) << f.Format();
  // The same offset fits every row: the NOPs take one byte each, the recursion comes back through
  // them to the same call, and the endless jump is itself the start of the block that would cross
  // the budget.
  EXPECT_EQ(f.pc, code + 2) << f.Format();
  EXPECT_EQ(f.function, std::string(c.name) + "+0x2");
  EXPECT_NE(f.instruction.find(c.mnemonic), std::string::npos) << f.Format();
  EXPECT_EQ(f.data_address.has_value(), c.has_address) << f.Format();
  // The text a caller of RunBoot sees is the emulator's own report, not a second wording of it.
  EXPECT_EQ(outcome.stop_detail, f.Format());
}

INSTANTIATE_TEST_SUITE_P(Faults, CraftedCode, testing::ValuesIn(kCrafted),
                         [](const testing::TestParamInfo<CraftedFault>& info) { return std::string(info.param.name); });

TEST(EmulationFaults, WriteIntoTheImageNamesTheTargetAddress) {
  sim::emu::EmuPlatform p;
  const sim::GuestAddr target = p.emulator.ImageBase() + 0x40;
  const sim::GuestAddr code = p.emulator.MapCode(Cat(Cat({0xC7, 0x05}, Le32(target)), {1, 0, 0, 0, 0xC3}), "Writer");
  // The outcome is not looked at here; the fault stays readable on the emulator after RunBoot has
  // returned.
  sim::RunBoot(p.foundation, code, {});
  ASSERT_TRUE(p.emulator.Fault().has_value());
  EXPECT_EQ(p.emulator.Fault()->data_address, target);
  // Nothing reached the image's bytes.
  uint32_t word = 0;
  p.memory.ReadValue(target, word);
  // The crafted store writes 1, so the check relies on the image not already holding 1 at this
  // offset.
  EXPECT_NE(word, 1u);
}

TEST(EmulationFaults, AServiceWritingThroughAPointerIntoTheImageIsStopped) {
  sim::emu::EmuPlatform p;
  const sim::GuestAddr target = p.emulator.ImageBase() + 0x40;
  // The offset goes into the one-byte displacement of FF 50, call [eax+slot], which is
  // sign-extended, so it must stay below 0x80. The code loads the entry's second argument into
  // ecx, pushes target and then ecx, since arguments go right to left, takes the table's address
  // from [ecx], calls through the slot and drops the 8 bytes of arguments.
  const uint8_t slot = offsetof(EFI_PEI_SERVICES, GetBootMode);
  // GetBootMode(PeiServices, target), the output placed in the image.
  const std::vector<uint8_t> code =
      Cat(Cat({0x8B, 0x4C, 0x24, 0x08, 0x68}, Le32(target)), {0x51, 0x8B, 0x01, 0xFF, 0x50, slot, 0x83, 0xC4, 0x08, 0xC3});
  const sim::GuestAddr entry = p.emulator.MapCode(code, "PassesReadOnlyOutput");
  // Eight bytes cover the 4-byte boot mode and the word after it.
  std::vector<uint8_t> before(8);
  p.memory.Read(target, before.data(), 8);
  const sim::BootOutcome outcome = sim::RunBoot(p.foundation, entry, {});
  ASSERT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.stop_reason, sim::StopReason::Fault);
  ASSERT_TRUE(p.emulator.Fault().has_value());
  // The report blames the service by name, because the write is made on its behalf and not by a
  // store in the crafted code.
  EXPECT_EQ(p.emulator.Fault()->kind, "PeiServices.GetBootMode wrote into the image");
  EXPECT_EQ(p.emulator.Fault()->data_address, target);
  std::vector<uint8_t> after(8);
  p.memory.Read(target, after.data(), 8);
  EXPECT_EQ(after, before) << "the image keeps its bytes";
}

// The same port read runs in both modes: the lenient one answers all-ones and carries on, the
// strict one stops with a fault.
TEST(EmulationFaults, StrictDevicesStopAtTheFirstUnmodelledAccess) {
  for (const bool strict : {false, true}) {
    sim::emu::EmuConfig config;
    config.unmodelled_access_faults = strict;
    sim::emu::EmuPlatform p(config);
    bool stopped = false;
    try {
      // The function returns 8 bits, so the rest of the return register carries no meaning and is
      // masked off.
      EXPECT_EQ(p.calls.Call(p.emulator.Symbol("IoRead8"), {0x3F8}) & 0xFF, 0xFFu) << "no device: all-ones";
    } catch (const sim::MachineStop& stop) {
      stopped = true;
      EXPECT_EQ(stop.reason, sim::StopReason::Fault);
    }
    EXPECT_EQ(stopped, strict);
    ASSERT_EQ(p.emulator.Fault().has_value(), strict);
    if (strict) {
      EXPECT_EQ(p.emulator.Fault()->kind, "access to an unmodelled device");
      EXPECT_EQ(p.emulator.Fault()->data_address, 0x3F8u);
      // rfind with position 0 is a prefix test: the offset after the plus sign may change with the
      // build, the function may not.
      EXPECT_EQ(p.emulator.Fault()->function.rfind("IoRead8+", 0), 0u) << p.emulator.Fault()->function;
      EXPECT_NE(p.emulator.Fault()->instruction.find("in al, dx"), std::string::npos) << p.emulator.Fault()->instruction;
    }
    // The trace counts the access in both modes, so a strict stop still leaves a record of what
    // caused it.
    EXPECT_EQ(p.machine.Trace().Unmodelled(), 1u);
  }
}

// The real image, with too little stack or too few steps for the default boot.
TEST(EmulationFaults, TheImageOverflowingAConfiguredStackIsStopped) {
  sim::emu::EmuConfig config;
  // Room for eight 32-bit slots.
  config.stack_size = 32;
  sim::emu::EmuPlatform p(config);
  const sim::BootOutcome outcome = p.Boot();
  ASSERT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.stop_reason, sim::StopReason::Fault);
  ASSERT_TRUE(p.emulator.Fault().has_value());
  EXPECT_NE(p.emulator.Fault()->kind.find("stack overflow past 32 bytes"), std::string::npos) << outcome.stop_detail;
  EXPECT_FALSE(p.emulator.Fault()->function.empty());
  // The stack grows down from StackTop, so an overflowing push lands below StackTop - 32.
  EXPECT_LT(p.emulator.Fault()->data_address.value_or(0), p.emulator.StackTop() - 32);
}

TEST(EmulationFaults, TheImageRunningPastItsStepBudgetIsStopped) {
  sim::emu::EmuConfig config;
  config.step_budget = 100;
  sim::emu::EmuPlatform p(config);
  const sim::BootOutcome outcome = p.Boot();
  ASSERT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.stop_reason, sim::StopReason::Fault);
  EXPECT_NE(outcome.stop_detail.find("step budget of 100 instructions"), std::string::npos) << outcome.stop_detail;
  EXPECT_NE(outcome.stop_detail.find(" in "), std::string::npos) << outcome.stop_detail;
}

// A reset arrives as a MachineStop with its own reason and leaves no fault behind, which keeps an
// intended end apart from a crash.
TEST(EmulationStops, ResetThroughTheImagesResetServiceEndsTheBootCleanly) {
  sim::emu::EmuPlatform p;
  // ResetSystem is handed the foundation's services pointer below, and is called only once the
  // boot has returned.
  ASSERT_TRUE(p.Boot().entry_returned);
  const sim::GuestAddr reset = p.emulator.Symbol("ResetSystem");
  ASSERT_NE(reset, 0u);
  try {
    p.calls.Call(reset, {p.foundation.PeiServices()});
    // Reaching this line means the call came back, which a reset must not do; FAIL also leaves the
    // test.
    FAIL() << "ResetSystem returned";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::Reset) << stop.what();
  }
  EXPECT_FALSE(p.machine.Resets().empty());
  EXPECT_FALSE(p.emulator.Fault().has_value());
  // The emulator is usable after the stop: a later call runs normally.
  EXPECT_EQ(p.calls.Call(p.emulator.Symbol("IoRead8"), {0x80}) & 0xFF, p.machine.IoRead(0x80, 1));
}

// A plain endless loop ends as a Fault once the budget runs out, as the EndlessLoop row shows.
// CpuDeadLoop must instead be recognised and reported as DeadLoop, with no fault recorded.
TEST(EmulationStops, TheDeadLoopEndsTheBootAsOnTheHost) {
  sim::emu::EmuPlatform p;
  try {
    p.calls.Call(p.emulator.Symbol("CpuDeadLoop"), {});
    FAIL() << "CpuDeadLoop returned";
  } catch (const sim::MachineStop& stop) {
    EXPECT_EQ(stop.reason, sim::StopReason::DeadLoop);
  }
  EXPECT_FALSE(p.emulator.Fault().has_value());
}

}  // namespace
