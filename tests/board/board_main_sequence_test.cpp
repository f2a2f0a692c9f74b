// The board steps inside a whole boot: the embedded-controller decode
// around identification, the published PlatformInfo bytes, the product
// record and the PCD value.
#include "board/PlatformInfo.h"
#include "sim/machine/devices/LpcBridge.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

sim::BootPlan MainSequenceOnly() {
  sim::BootPlan plan;
  plan.permanent_memory = false;
  plan.pcd.present = true;
  return plan;
}

std::vector<uint8_t> PublishedPlatformInfo(sim::host::HostPlatform& p) {
  // An absent HOB gives an empty vector, so a missing record fails the comparison instead of
  // reading from a null address. The data starts at 24: the 8-byte HOB header plus the 16-byte
  // GUID.
  auto hob = p.foundation.FindGuidHob(PlatformInfoHobGuid);
  if (!hob) return {};
  return p.memory.ReadBytes(*hob + 24, 10);
}

// Runs the entry, then sets the LPC I/O enables as earlier code may leave
// them, then lets the variable service appear. Returns the 16-bit writes to
// the enables from there up to CompletePlatformInfo's first write of the
// decode pair: those of the identification framing.
std::vector<uint64_t> IdentificationDecodeWrites(sim::host::HostPlatform& p, uint16_t enables) {
  sim::BootPlan plan = MainSequenceOnly();
  // Keeps the variable service away during Boot, so the identification framing runs only at
  // InstallVariablePpi below, after the enables are set.
  plan.variables = sim::VariableService::Never;
  p.Boot(plan);
  p.machine.MmioWrite(PciAddr(0, 31, 0, 0x82), 2, enables);
  // Taken after the setup write, which would otherwise be counted as the first decode write.
  const size_t start = p.machine.Trace().Entries().size();
  p.foundation.InstallVariablePpi();
  std::vector<uint64_t> out;
  const auto& e = p.machine.Trace().Entries();
  for (size_t i = start; i < e.size(); ++i) {
    const Access& a = e[i];
    if (a.space != Space::Pci || a.op != Op::Write) continue;
    // The enables are the upper half of the dword at 0x80. Completion writes that whole dword, so
    // width and address together tell its pair from the 16-bit framing writes.
    if (a.address == PciAddr(0, 31, 0, 0x80) && a.width == 4) break;
    if (a.address == PciAddr(0, 31, 0, 0x82) && a.width == 2) out.push_back(a.value);
  }
  return out;
}

struct BoardCase {
  const char* name;
  const char* product_name;
  // Record bytes in memory order: 2 and 3 hold BoardId, low byte first, and 8 holds BoardFamily.
  // Tessel X0 is thus board 0x54 of family 2, and the fallback is board 0x42 of family 1.
  std::vector<uint8_t> platform_info;
};

class PublishedBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(PublishedBoard, PlatformInfoBytesAreExact) {
  sim::MachineConfig config;
  config.fru.fields.product_name = GetParam().product_name;
  auto p = MakePlatform(config);
  const auto outcome = p->Boot(MainSequenceOnly());
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  EXPECT_EQ(PublishedPlatformInfo(*p), GetParam().platform_info);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PublishedBoard,
    ::testing::Values(BoardCase{"fallback", "Bench Board", {0x01, 0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}},
                      BoardCase{"tessel_x0", "Tessel X0", {0x01, 0x01, 0x54, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}},
                      BoardCase{"mini_tessel_ult", "mini Tessel ULT",
                                {0x01, 0x01, 0x57, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}},
                      BoardCase{"amberquarry", "AmberQuarry", {0x01, 0x01, 0x58, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardMainSequence, TheDefaultMachineIsTheFallbackBoard) {
  auto p = MakePlatform();
  p->Boot(MainSequenceOnly());
  EXPECT_EQ(PublishedPlatformInfo(*p), (std::vector<uint8_t>{0x01, 0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}));
}

TEST(BoardMainSequence, AMatchedBoardWithdrawsTheEmbeddedControllerDecode) {
  sim::MachineConfig config;
  config.fru.fields.product_name = "Tessel ULT";
  auto p = MakePlatform(config);
  // 0x3403 has bit 0x0800 clear. Setting it gives 0x3C03, and the second write puts the old value
  // back.
  EXPECT_EQ(IdentificationDecodeWrites(*p, 0x3403), (std::vector<uint64_t>{0x3C03, 0x3403}));
}

TEST(BoardMainSequence, TheFallbackBoardKeepsTheEmbeddedControllerDecode) {
  auto p = MakePlatform();
  EXPECT_EQ(IdentificationDecodeWrites(*p, 0x3403), (std::vector<uint64_t>{0x3C03}));
  // Read after completion has run too: its own pair restores the value it found, which already had
  // the bit set.
  EXPECT_NE(p->machine.FindAs<sim::LpcBridge>("lpc")->IoDecodeEnables() & 0x0800, 0);
}

TEST(BoardMainSequence, ProductRecordAndPcdComeBeforeThePlatformInfoHob) {
  auto p = MakePlatform();
  const auto outcome = p->Boot(MainSequenceOnly());
  // Fatal on a mismatch, because the next lines index the first call.
  ASSERT_EQ(outcome.pcd->calls.size(), 1u);
  EXPECT_EQ(outcome.pcd->calls[0].token, 6u);
  EXPECT_EQ(outcome.pcd->calls[0].value, 0x802Eu) << "the default controller reports code 1";
  const long pcd = LogIndex(p->foundation, "PcdPpi.Set16", "token 6");
  const long record = LogIndex(p->foundation, "CreateHob", "type 0x4 length 60");  // 24 + 36
  const long info = LogIndex(p->foundation, "CreateHob", "type 0x4 length 34");    // 24 + 10
  // LogIndex is negative when nothing matches. Without this check a missing PCD call would still
  // let the order comparisons below pass.
  ASSERT_GE(pcd, 0);
  EXPECT_GT(record, pcd);
  EXPECT_GT(info, record);
}

}  // namespace
