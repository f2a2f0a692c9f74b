// The instructions the emulator carries out itself are found in the built
// image, however the optimiser arranged it: exactly one of each, in the
// hardware-access function of its name, and none anywhere else in the code.
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "sim/emu/EmuPlatform.h"

namespace {

// Kind -> the hardware-access function that must hold it.
const std::map<std::string, std::string> kSites = {
    {"rdtsc", "ReadTsc"},          {"rdmsr", "ReadMsr64"},       {"wrmsr", "WriteMsr64"},
    {"pause", "CpuPause"},         {"hlt", "CpuDeadLoop"},       {"getsec", "GetSecCapabilities"},
    {"movq load", "MmioRead64"},   {"movq store", "MmioWrite64"}, {"rdrand", "ReadRandom32"},
    {"mov from cr4", "ReadCr4"},   {"mov to cr4", "WriteCr4"},
};

std::string FunctionOf(const std::string& where) { return where.substr(0, where.find('+')); }

TEST(EmulatedSites, EachInstructionTheEmulatorHandlesIsFoundOnceInItsFunction) {
  sim::emu::EmuPlatform p;
  std::map<std::string, std::vector<sim::emu::Emulator::FoundSite>> found;
  for (const auto& site : p.emulator.FoundSites()) found[site.kind].push_back(site);
  for (const auto& [kind, function] : kSites) {
    ASSERT_EQ(found[kind].size(), 1u) << kind;
    EXPECT_EQ(FunctionOf(found[kind][0].where), function) << kind;
  }
  EXPECT_GT(found["device move"].size(), 100u) << "the module's device-memory accesses, wherever they were inlined";
  EXPECT_EQ(found.size(), kSites.size() + 1) << "a kind of site the test does not know";
}

// A linear sweep of the code: an inlined primitive or a second copy of one
// would show up here as an instruction the emulator does not see coming.
// The marked device moves are exactly the moves with a DS override.
TEST(EmulatedSites, NoOtherCodeHoldsThem) {
  sim::emu::EmuPlatform p;
  const sim::emu::Emulator& e = p.emulator;
  std::set<sim::GuestAddr> sites, moves, marked;
  for (const auto& site : e.FoundSites()) (site.kind == "device move" ? moves : sites).insert(site.address);
  const std::set<unsigned> handled = {X86_INS_RDTSC, X86_INS_RDMSR, X86_INS_WRMSR, X86_INS_PAUSE,
                                      X86_INS_HLT,   X86_INS_GETSEC, X86_INS_RDRAND};
  csh handle;
  ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_32, &handle), CS_ERR_OK);
  cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  unsigned swept = 0;
  for (const auto& section : e.Sections()) {
    if (section.name != ".text") continue;
    uint8_t* code = p.emulator.Translate(section.address, section.size);
    ASSERT_NE(code, nullptr);
    cs_insn* insn = nullptr;
    const size_t count = cs_disasm(handle, code, section.size, section.address, 0, &insn);
    for (size_t i = 0; i < count; ++i) {
      const sim::GuestAddr at = static_cast<sim::GuestAddr>(insn[i].address);
      const std::string text = std::string(insn[i].mnemonic) + " " + insn[i].op_str;
      const bool cr4 = insn[i].id == X86_INS_MOV && text.find("cr4") != std::string::npos;
      // An MMX move through a general register other than the stack's, as a device access is.
      const bool mmx = insn[i].id == X86_INS_MOVQ && text.find("mm") != std::string::npos &&
                       text.find("xmm") == std::string::npos && text.find('[') != std::string::npos &&
                       text.find("[esp") == std::string::npos && text.find("[ebp") == std::string::npos;
      if (handled.count(insn[i].id) || cr4 || mmx) {
        EXPECT_TRUE(sites.count(at)) << text << " at " << e.Describe(at) << " is no site the emulator handles";
      }
      if (insn[i].detail->x86.prefix[1] == X86_PREFIX_DS) {
        EXPECT_EQ(insn[i].id, X86_INS_MOV) << text << " at " << e.Describe(at);
        EXPECT_NE(text.find("ptr ds:["), std::string::npos) << text << " at " << e.Describe(at);
        marked.insert(at);
      }
    }
    swept += static_cast<unsigned>(count);
    cs_free(insn, count);
  }
  cs_close(&handle);
  EXPECT_GT(swept, 1000u) << "the sweep saw the code";
  EXPECT_EQ(moves, marked);
}

// The layer's functions the emulator trusts with device memory: each
// primitive of the hardware-access interface, found by its name, once.
TEST(EmulatedSites, TheHardwareLayerIsEveryPrimitiveByName) {
  sim::emu::EmuPlatform p;
  std::multiset<std::string> layer;
  for (const auto& range : p.emulator.PlatformCode()) {
    EXPECT_LT(range.first, range.second);
    layer.insert(FunctionOf(p.emulator.Describe(range.first)));
  }
  const std::multiset<std::string> primitives = {
      "IoRead8",   "IoRead16",    "IoRead32",    "IoWrite8",    "IoWrite16",   "IoWrite32",          "MmioRead8",
      "MmioRead16", "MmioRead32", "MmioRead64",  "MmioWrite8",  "MmioWrite16", "MmioWrite32",        "MmioWrite64",
      "ReadMsr64", "WriteMsr64",  "CpuId",       "ReadTsc",     "ReadCr4",     "WriteCr4",           "GetSecCapabilities",
      "ReadRandom32", "CpuPause", "CpuDeadLoop"};
  EXPECT_EQ(layer, primitives);
}

}  // namespace
