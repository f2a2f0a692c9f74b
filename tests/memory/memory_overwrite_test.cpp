// The memory-clear request: the TCG variable first, then the CMOS bit,
// which is cleared with the checksum of 0x40-0x6D renewed big-endian.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "memory/MemoryOverwrite.h"
#include "sim/machine/devices/RtcCmos.h"
#include "tests/memory/MemorySupport.h"

namespace {

using namespace memory_support;

// The starting state and expected result of one boot. cmos40 is CMOS byte 0x40 before the run,
// whose bit 0 is the request, and cmos40_after is the same byte once the step has finished.
struct OverwriteCase {
  std::string name;
  std::optional<std::vector<uint8_t>> variable;  // nothing: absent
  uint8_t cmos40;
  uint8_t request;        // ClearMemoryRequest
  uint8_t cmos40_after;
  bool checksum_written;
};

class ClearMemoryRequest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(ClearMemoryRequest, ComesFromTheVariableOrTheCmosBit) {
  const OverwriteCase& c = GetParam();
  MemoryRig rig;
  if (c.variable) rig.Variables().Set(u"MemoryOverwriteRequestControl", kMorGuid, *c.variable);
  rig.WithVariablePpi();
  // This is a reference into the device's own storage, so the values prepared here are what the
  // step reads, and its writes are visible through the same name after Run.
  auto& cmos = rig.p->machine.FindAs<sim::RtcCmos>("rtc-cmos")->Lower();
  // A varying pattern makes the sum depend on the exact range covered; a byte too many or too few
  // would change it.
  for (unsigned i = 0x41; i < 0x6E; ++i) cmos[i] = static_cast<uint8_t>(i * 7);
  cmos[0x40] = c.cmos40;
  // These two marker bytes stand where the checksum goes. If they survive, the checksum was not
  // renewed.
  cmos[0x6E] = 0x5A;
  cmos[0x6F] = 0xA5;
  rig.Run();

  // Only bit 0 of the field carries the request, so the variable value 0x11 also has to come out
  // as 1.
  EXPECT_EQ(rig.Field(5, 264) & 1, c.request) << "ClearMemoryRequest";
  EXPECT_EQ(rig.Field(5, 264) & ~1u, 0u) << "other MemoryInitFlags bits stay zero";
  EXPECT_EQ(cmos[0x40], c.cmos40_after);
  if (c.checksum_written) {
    // The sum of 0x40-0x6D as they are after the write, high byte first.
    const unsigned sum = std::accumulate(cmos.begin() + 0x40, cmos.begin() + 0x6E, 0u) & 0xFFFF;
    EXPECT_EQ(cmos[0x6E], sum >> 8);
    EXPECT_EQ(cmos[0x6F], sum & 0xFF);
  } else {
    EXPECT_EQ(cmos[0x6E], 0x5A);
    EXPECT_EQ(cmos[0x6F], 0xA5);
    EXPECT_TRUE(WrittenValues(rig.p->machine, sim::Space::Io, 0x71).empty()) << "CMOS is not written";
  }
}

// Bit 0 of the variable's first byte is tested. When it is set, CMOS keeps its own request: 0x03
// stays 0x03. Otherwise CMOS bit 0 decides and is cleared, so 0xFF becomes 0xFE. With neither bit
// set nothing is written, and the old checksum bytes stay.
INSTANTIATE_TEST_SUITE_P(
    Sources, ClearMemoryRequest,
    ::testing::Values(
        OverwriteCase{"VariableRequests", std::vector<uint8_t>{0x01}, 0x03, 1, 0x03, false},
        OverwriteCase{"VariableRequestsWithMoreBytes", std::vector<uint8_t>{0x11, 0, 0, 0}, 0x00, 1, 0x00, false},
        OverwriteCase{"AbsentCmosRequests", std::nullopt, 0x03, 1, 0x02, true},
        OverwriteCase{"AbsentNoRequest", std::nullopt, 0x02, 0, 0x02, false},
        OverwriteCase{"VariableZeroCmosDecides", std::vector<uint8_t>{0x00}, 0xFF, 1, 0xFE, true},
        OverwriteCase{"VariableOtherBitsOnly", std::vector<uint8_t>{0xFE}, 0x00, 0, 0x00, false},
        OverwriteCase{"EmptyVariableCmosDecides", std::vector<uint8_t>{}, 0x01, 1, 0x00, true}),
    [](const auto& info) { return info.param.name; });

TEST(ClearMemoryRequestSources, TheVariableAloneDecidesWhenItRequests) {
  MemoryRig rig;
  rig.Variables().Set(u"MemoryOverwriteRequestControl", kMorGuid, {0x01});
  rig.WithVariablePpi();
  rig.Run();
  // Port 0x70 selects the CMOS register, so no write to it means that no CMOS byte was read
  // either.
  EXPECT_EQ(IndexOf(rig.p->machine, sim::Space::Io, sim::Op::Write, 0x70), -1) << "CMOS is not even selected";
}

TEST(ClearMemoryRequestSources, WithoutTheVariablePpiTheCmosBitDecides) {
  MemoryRig rig;
  // Bit 7 is set as well to show that clearing the request leaves the other bits alone: 0x81
  // becomes 0x80.
  rig.p->machine.FindAs<sim::RtcCmos>("rtc-cmos")->Lower()[0x40] = 0x81;
  rig.Run();
  EXPECT_EQ(rig.Field(5, 264), 1u);
  EXPECT_EQ(rig.p->machine.FindAs<sim::RtcCmos>("rtc-cmos")->Lower()[0x40], 0x80);
}

// Walks through the failures in the order in which the function can meet them, using one rig: null
// arguments, no PPI, no variable, no memory, and a failing read. Each stage adds what the previous
// one lacked.
TEST(ReadMemoryOverwriteRequest, FailuresLeaveNoBuffer) {
  MemoryRig rig;
  EXPECT_EQ(ReadMemoryOverwriteRequest(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Non-null and non-zero starting values prove that the function resets both outputs itself when
  // it fails.
  void* buffer = reinterpret_cast<void*>(0x1234);
  UINTN size = 9;
  EXPECT_EQ(ReadMemoryOverwriteRequest(&buffer, &size), EFI_NOT_FOUND) << "no variable PPI";
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);

  rig.WithVariablePpi();
  buffer = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(ReadMemoryOverwriteRequest(&buffer, &size), EFI_NOT_FOUND) << "no variable";
  EXPECT_EQ(buffer, nullptr);

  rig.Variables().Set(u"MemoryOverwriteRequestControl", kMorGuid, std::vector<uint8_t>(0x40000, 1));
  EXPECT_EQ(ReadMemoryOverwriteRequest(&buffer, &size), EFI_OUT_OF_RESOURCES) << "larger than the pool";
  EXPECT_EQ(buffer, nullptr);

  rig.Variables().Set(u"MemoryOverwriteRequestControl", kMorGuid, {1, 2, 3});
  rig.Variables().Find(u"MemoryOverwriteRequestControl", kMorGuid)->fail_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReadMemoryOverwriteRequest(&buffer, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(buffer, nullptr);
}

// The buffer is sized by a first GetVariable call that reports the length, and filled by a second
// one. The returned size is the variable's length, 3.
TEST(ReadMemoryOverwriteRequest, ReadsTheWholeVariableIntoPool) {
  MemoryRig rig;
  rig.WithVariablePpi();
  rig.Variables().Set(u"MemoryOverwriteRequestControl", kMorGuid, {0x01, 0x02, 0x03});
  void* buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ReadMemoryOverwriteRequest(&buffer, &size), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + 3),
            (std::vector<uint8_t>{1, 2, 3}));
  const auto reads = Calls(rig.p->foundation, "GetVariable");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].status, EFI_BUFFER_TOO_SMALL) << "a size query first";
}

// The second argument is both the end of the summed range, not included, and the place of the high
// byte; the low byte follows it.
TEST(CmosChecksum, SumsFirstToEndMinusOneAndWritesHighByteFirst) {
  MemoryRig rig;
  auto& cmos = rig.p->machine.FindAs<sim::RtcCmos>("rtc-cmos")->Lower();
  // Filling up to 0x7F gives bytes beyond the checksum a known value, so a stray write there would
  // be noticed.
  for (unsigned i = 0x40; i < 0x80; ++i) cmos[i] = 0xFF;
  CmosChecksumUpdate(0x40, 0x6E);
  // 46 bytes of 0xFF: 0x2DD2.
  EXPECT_EQ(cmos[0x6E], 0x2D);
  EXPECT_EQ(cmos[0x6F], 0xD2);
  EXPECT_EQ(cmos[0x70 & 0x7F], 0xFF) << "nothing beyond End + 1";
  // The data port sees exactly two writes, high byte and then low byte.
  EXPECT_EQ(WrittenValues(rig.p->machine, sim::Space::Io, 0x71), (std::vector<uint64_t>{0x2D, 0xD2}));
}

}  // namespace
