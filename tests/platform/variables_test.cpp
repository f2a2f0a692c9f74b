/*
 * Checks the variable read helpers against a simulated variable service. The helpers reach the
 * service through a PPI, so a variable has to be stored and the PPI installed before a read can
 * succeed. GetVariable reports a status and size, GetVariableFixed fills a caller's buffer or
 * reports failure, and GetVariableWhole asks for the size, allocates pool and reads again. The
 * foundation's call log shows how often the service was asked and with what result.
 */
#include <cstring>

#include "platform/FirmwareServices.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

constexpr EFI_GUID kVendor = {0x60B5E939, 0x0FCF, 0x4227, {0xBA, 0x83, 0x6B, 0xBE, 0xD4, 0x5B, 0xC0, 0xE3}};

// A fresh platform is made for each test, so a failure status or extra variable set in one does
// not reach the next.
struct VariableFixture : ::testing::Test {
  std::unique_ptr<sim::host::HostPlatform> p = MakePlatform();
  void SetUp() override {
    p->foundation.Variables().Set(u"Setup", kVendor, {1, 2, 3, 4, 5, 6});
    p->foundation.InstallVariablePpi();
  }
};

TEST(Variables, WithoutTheVariablePpiEveryReadIsNotFound) {
  auto p = MakePlatform();
  p->foundation.Variables().Set(u"Setup", kVendor, {1});
  UINTN size = 1;
  uint8_t byte = 0;
  EXPECT_EQ(GetVariable(u"Setup", &kVendor, nullptr, &size, &byte), EFI_NOT_FOUND);
  EXPECT_FALSE(GetVariableFixed(u"Setup", &kVendor, &byte, 1));
  // 99 is a marker: reading back 0 shows that the helper clears the size itself on failure.
  UINTN whole = 99;
  EXPECT_EQ(GetVariableWhole(u"Setup", &kVendor, &whole), nullptr);
  EXPECT_EQ(whole, 0u);
}

TEST_F(VariableFixture, GetVariableFollowsUefiSemantics) {
  uint8_t buffer[8] = {};
  UINT32 attributes = 0;
  UINTN size = 2;
  EXPECT_EQ(GetVariable(u"Setup", &kVendor, &attributes, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u) << "the needed size comes back";
  EXPECT_EQ(buffer[0], 0) << "nothing is copied into a small buffer";

  // The size is both input and output: the failed call left 6 in it, so the capacity is set again
  // before the next read.
  size = sizeof buffer;
  EXPECT_EQ(GetVariable(u"Setup", &kVendor, &attributes, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(attributes, 7u);
  EXPECT_EQ(buffer[5], 6);

  size = sizeof buffer;
  EXPECT_EQ(GetVariable(u"Setup", &kVendor, nullptr, &size, buffer), EFI_SUCCESS) << "attributes are optional";
  // A prefix must not match; names are compared in full.
  EXPECT_EQ(GetVariable(u"Setu", &kVendor, nullptr, &size, buffer), EFI_NOT_FOUND);
  const EFI_GUID other = {};
  EXPECT_EQ(GetVariable(u"Setup", &other, nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(GetVariable(u"Setup", &kVendor, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
}

TEST_F(VariableFixture, FixedReadSucceedsOnlyWhenTheWholeVariableFits) {
  uint8_t small[4] = {9, 9, 9, 9};
  EXPECT_FALSE(GetVariableFixed(u"Setup", &kVendor, small, sizeof small));
  EXPECT_EQ(small[0], 9) << "buffer untouched";
  uint8_t exact[6] = {};
  EXPECT_TRUE(GetVariableFixed(u"Setup", &kVendor, exact, sizeof exact));
  EXPECT_EQ(exact[0], 1);
  uint8_t larger[16] = {};
  EXPECT_TRUE(GetVariableFixed(u"Setup", &kVendor, larger, sizeof larger));
}

TEST_F(VariableFixture, WholeReadQueriesTheSizeThenReadsIntoPool) {
  UINTN size = 0;
  // Counted as a difference because setting up the platform may already have allocated.
  const uint32_t pool_before = p->foundation.Allocations();
  auto* data = static_cast<uint8_t*>(GetVariableWhole(u"Setup", &kVendor, &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::memcmp(data, "\1\2\3\4\5\6", 6), 0);
  EXPECT_EQ(p->foundation.Allocations() - pool_before, 1u);

  const auto reads = Calls(p->foundation, "GetVariable");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_NE(reads[0].detail.find("size 0"), std::string::npos) << "first a size query";
  EXPECT_EQ(reads[0].status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reads[1].status, EFI_SUCCESS);
}

TEST_F(VariableFixture, WholeReadOfAnAbsentOrFailingVariableIsNull) {
  UINTN size = 5;
  EXPECT_EQ(GetVariableWhole(u"Missing", &kVendor, &size), nullptr);
  EXPECT_EQ(size, 0u);
  p->foundation.Variables().Find(u"Setup", kVendor)->fail_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(GetVariableWhole(u"Setup", &kVendor, &size), nullptr);
}

TEST_F(VariableFixture, WholeReadFailsCleanlyWhenPoolIsExhausted) {
  // The fixture's own platform allocates normally, so a second one is made whose first pool
  // allocation fails. The size query still goes out, and the log then ends at that one call.
  auto q = MakePlatform({}, [] {
    sim::FoundationConfig c;
    c.fail_allocation_at = 1;
    return c;
  }());
  q->foundation.Variables().Set(u"Setup", kVendor, {1, 2});
  q->foundation.InstallVariablePpi();
  UINTN size = 0;
  EXPECT_EQ(GetVariableWhole(u"Setup", &kVendor, &size), nullptr);
  EXPECT_EQ(Calls(q->foundation, "GetVariable").size(), 1u) << "no read without a buffer";
}

// The module's own names are ASCII in the image: the variable service sees
// the same UTF-16 name, and a name past the buffer is never sent cut short.
TEST_F(VariableFixture, AsciiNamesReachTheServiceWidenedAndALongOneReadsAsAbsent) {
  // One character below capacity leaves room for the terminator, making this the longest name that
  // fits. Adding one more V later fills the buffer and leaves none.
  const std::string longest(kVariableNameCapacity - 1, 'V');
  p->foundation.Variables().Set(std::u16string(longest.begin(), longest.end()), kVendor, {7});
  uint8_t byte = 0;
  EXPECT_FALSE(GetVariableFixed("Setup", &kVendor, &byte, 1)) << "Setup holds 6 bytes";
  UINTN size = 0;
  auto* data = static_cast<uint8_t*>(GetVariableWhole("Setup", &kVendor, &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 6u);
  EXPECT_TRUE(GetVariableFixed(longest.c_str(), &kVendor, &byte, 1));
  EXPECT_EQ(byte, 7);
  const size_t calls = Calls(p->foundation, "GetVariable").size();
  const std::string too_long = longest + "V";
  size = 1;
  EXPECT_EQ(GetVariable(too_long.c_str(), &kVendor, nullptr, &size, &byte), EFI_NOT_FOUND);
  EXPECT_EQ(Calls(p->foundation, "GetVariable").size(), calls) << "never asked for a cut name";
}

}  // namespace
