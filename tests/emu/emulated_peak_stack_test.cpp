// The runner names the function in which the stack was deepest.
#include <gtest/gtest.h>

#include "sim/emu/EmuPlatform.h"

namespace {

std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EmulatedPeakStack, NamesTheFunctionThatWentDeepestNotTheOneWithTheLargestFrame) {
  sim::emu::EmuPlatform p;
  // Deep: a 64-byte frame, its lowest word written. Shallow: a 32-byte
  // frame, released before it calls Deep through a register.
  const sim::GuestAddr deep = p.emulator.MapCode(
      {0x83, 0xEC, 0x40, 0xC7, 0x04, 0x24, 0, 0, 0, 0, 0x83, 0xC4, 0x40, 0xC3}, "Deep");
  const std::vector<uint8_t> shallow =
      Cat(Cat({0x83, 0xEC, 0x20, 0xC7, 0x04, 0x24, 0, 0, 0, 0, 0x83, 0xC4, 0x20, 0x53, 0xB8}, Le32(deep)),
          {0xFF, 0xD0, 0x5B, 0xC3});  // push ebx, mov eax, call eax, pop ebx, ret
  const sim::GuestAddr entry = p.emulator.MapCode(shallow, "Shallow");
  p.calls.Call(entry, {});
  EXPECT_EQ(p.emulator.PeakStackFunction(), "Deep");
  // Return address of the call, the pushed register, the callee's return address and frame.
  EXPECT_GE(p.emulator.PeakStack(), 4u + 4 + 4 + 64);
}

TEST(EmulatedPeakStack, TheDefaultBootNamesAModuleFunction) {
  sim::emu::EmuPlatform p;
  EXPECT_EQ(p.emulator.PeakStackFunction(), "") << "nothing ran yet";
  const sim::BootOutcome outcome = p.Boot();
  ASSERT_TRUE(outcome.entry_returned) << outcome.stop_detail;
  const std::string function = p.emulator.PeakStackFunction();
  ASSERT_FALSE(function.empty());
  EXPECT_NE(p.emulator.Symbol(function), 0u) << function;
}

}  // namespace
