/*
 * Runs MePolicyStep on a simulated platform and checks the eight-byte record it fills, the status
 * it returns and the HOB it builds. RunMeStep stores the setup variables, installs the variable
 * PPI on request and places a record with known contents in guest memory before it calls the step.
 * The MeRun it returns keeps the platform alive, because the record and the HOB list are read back
 * through it. Table tests cover flags, status, interval codes and the HOB, and a last test covers
 * an absent variable PPI.
 */
#include <optional>
#include <string>
#include <vector>

#include "security/MePolicy.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kMeOptionsVendor = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
constexpr EFI_GUID kMebxVendor = {0xAF013532, 0xC828, 0x4FBD, {0x20, 0xAE, 0xFE, 0xE6, 0xAF, 0xBE, 0xDD, 0x4E}};
constexpr EFI_GUID kMeInfoHob = {0xACC8E1E4, 0x9F9F, 0x4E40, {0xA5, 0x7E, 0xF9, 0x9E, 0x52, 0xF3, 0x4C, 0xA5}};

// Bytes 4-7 start as a pattern so that fields left alone show.
const Bytes kRecordBefore = {2, 0x14, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5};

// Builds a zero-filled variable and sets single bytes by offset; at() throws on an offset beyond
// the size. Sizes other than 42 exercise the length handling: 43 counts as missing, while a
// shorter variable reads as zero past its end.
Bytes Options(std::initializer_list<std::pair<unsigned, uint8_t>> set, size_t size = 42) {
  Bytes b(size, 0);
  for (const auto& [at, v] : set) b.at(at) = v;
  return b;
}
Bytes AllOptionsOn() { return Options({{0, 1}, {9, 1}, {2, 1}, {6, 1}, {10, 1}, {11, 1}, {12, 2}, {13, 4}}); }
Bytes Mebx(std::initializer_list<std::pair<unsigned, uint8_t>> set, size_t size = 26) { return Options(set, size); }

struct MeRun {
  std::unique_ptr<sim::host::HostPlatform> p = MakePlatform();
  sim::GuestAddr record = 0;
  EFI_STATUS status = 0;
  Bytes After() const {
    Bytes b(8);
    p->memory.Read(record, b.data(), 8);
    return b;
  }
};

// An unset optional leaves the variable out, which differs from an empty Bytes: without MeOptions
// the flags default to 0x15, with an empty one the options count as switched off. A nonzero
// mebx_fail_status needs mebx as well, since the variable found is dereferenced at once.
std::unique_ptr<MeRun> RunMeStep(const std::optional<Bytes>& options, const std::optional<Bytes>& mebx,
                           bool variable_ppi = true, uint32_t mebx_fail_status = 0) {
  auto run = std::make_unique<MeRun>();
  auto& vars = run->p->foundation.Variables();
  if (options) vars.Set(u"MeOptions", kMeOptionsVendor, *options);
  if (mebx) vars.Set(u"MeBiosExtensionSetup", kMebxVendor, *mebx);
  if (mebx_fail_status != 0) vars.Find(u"MeBiosExtensionSetup", kMebxVendor)->fail_status = mebx_fail_status;
  if (variable_ppi) run->p->foundation.InstallVariablePpi();
  run->record = run->p->memory.Allocate(8, 8, "test MePolicy");
  // Byte 1 starts as 0x14, with bits 2 and 4 set, so a case that expects 0x00 proves the step
  // clears flags and doesn't merely add them.
  run->p->memory.Write(run->record, kRecordBefore.data(), 8);
  run->status = MePolicyStep(reinterpret_cast<void*>(static_cast<uintptr_t>(run->record)));
  return run;
}

// Byte 1 of expected collects bit 0 of single variable bytes: MeOptions byte 6 gives bit 0, byte
// 11 bit 1, byte 10 bit 2 and byte 2 bit 4; MeBiosExtensionSetup byte 8 gives bit 3 and byte 10
// bit 5. In options_set_only_bit0_counts that leaves 0x01 + 0x02 + 0x20 = 0x23.
struct MeCase {
  const char* name;
  std::optional<Bytes> options;
  std::optional<Bytes> mebx;
  uint32_t mebx_fail_status;
  Bytes expected;  // the eight record bytes
  uint32_t status;
};

class MePolicyTable : public ::testing::TestWithParam<MeCase> {};

// With MeOptions byte 0 or 9 at zero, every flag but bit 3 ends clear and bytes 4-7 keep their
// pattern. The status follows the read of MeBiosExtensionSetup alone: at 27 bytes it is
// EFI_BUFFER_TOO_SMALL, yet the record is still filled from MeOptions.
TEST_P(MePolicyTable, RecordBytesAndStatus) {
  const MeCase& c = GetParam();
  auto run = RunMeStep(c.options, c.mebx, true, c.mebx_fail_status);
  EXPECT_EQ(run->After(), c.expected);
  EXPECT_EQ(run->status, c.status);
}

// 900 = 0x0384, 1500 = 0x05DC, 300 = 0x012C.
INSTANTIATE_TEST_SUITE_P(
    Cases, MePolicyTable,
    ::testing::Values(
        MeCase{"both_missing", {}, {}, 0, {2, 0x15, 0, 0, 0, 0, 0, 0}, EFI_NOT_FOUND},
        MeCase{"all_options_set", AllOptionsOn(), Mebx({{8, 1}, {10, 1}}), 0, {2, 0x3F, 0, 0, 0x84, 0x03, 0xDC, 0x05},
               EFI_SUCCESS},
        MeCase{"options_set_only_bit0_counts",
               Options({{0, 1}, {9, 1}, {2, 0xFE}, {6, 3}, {10, 0x80}, {11, 0xFF}, {12, 2}, {13, 4}}),
               Mebx({{8, 0xFE}, {10, 0x03}}), 0, {2, 0x23, 0, 0, 0x84, 0x03, 0xDC, 0x05}, EFI_SUCCESS},
        MeCase{"byte9_zero", Options({{0, 1}, {9, 0}, {2, 1}, {6, 1}, {10, 1}, {11, 1}, {12, 2}, {13, 4}}),
               Mebx({{8, 1}, {10, 1}}), 0, {2, 0x08, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5}, EFI_SUCCESS},
        MeCase{"byte0_zero", Options({{0, 0}, {9, 1}, {2, 1}, {6, 1}, {10, 1}, {11, 1}, {12, 2}, {13, 4}}),
               Mebx({{8, 0}, {10, 1}}), 0, {2, 0x00, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5}, EFI_SUCCESS},
        MeCase{"options_off_mebx_missing", Options({{0, 1}}), {}, 0, {2, 0x00, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5},
               EFI_NOT_FOUND},
        MeCase{"options_missing_mebx_byte10", {}, Mebx({{10, 1}}), 0, {2, 0x35, 0, 0, 0, 0, 0, 0}, EFI_SUCCESS},
        MeCase{"options_missing_mebx_byte8", {}, Mebx({{8, 1}}), 0, {2, 0x1D, 0, 0, 0, 0, 0, 0}, EFI_SUCCESS},
        MeCase{"options_on_but_every_flag_byte_zero", Options({{0, 1}, {9, 1}}), Mebx({}), 0,
               {2, 0x00, 0, 0, 0x2C, 0x01, 0x2C, 0x01}, EFI_SUCCESS},
        MeCase{"options_too_long_counts_as_missing", Options({{0, 1}, {9, 1}, {6, 1}}, 43), Mebx({}), 0,
               {2, 0x15, 0, 0, 0, 0, 0, 0}, EFI_SUCCESS},
        MeCase{"options_short_reads_as_zero_beyond", Options({{0, 1}, {9, 1}, {6, 1}, {2, 1}}, 10), Mebx({}), 0,
               {2, 0x11, 0, 0, 0x2C, 0x01, 0x2C, 0x01}, EFI_SUCCESS},
        MeCase{"options_too_short_for_byte9", Options({{0, 1}, {6, 1}}, 9), Mebx({{10, 1}}), 0,
               {2, 0x00, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5}, EFI_SUCCESS},
        MeCase{"options_empty", Bytes{}, Mebx({{10, 1}}), 0, {2, 0x00, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5}, EFI_SUCCESS},
        MeCase{"mebx_too_long", AllOptionsOn(), Mebx({{8, 1}, {10, 1}}, 27), 0,
               {2, 0x17, 0, 0, 0x84, 0x03, 0xDC, 0x05}, EFI_BUFFER_TOO_SMALL},
        MeCase{"mebx_short_reads_as_zero_beyond", AllOptionsOn(), Mebx({{8, 1}}, 9), 0,
               {2, 0x1F, 0, 0, 0x84, 0x03, 0xDC, 0x05}, EFI_SUCCESS},
        MeCase{"mebx_device_error", AllOptionsOn(), Mebx({{8, 1}, {10, 1}}), EFI_DEVICE_ERROR,
               {2, 0x17, 0, 0, 0x84, 0x03, 0xDC, 0x05}, EFI_DEVICE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntervalCase {
  uint8_t code;
  uint16_t value;
};

class MeIntervalCodes : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(MeIntervalCodes, MapToTheirValuesAtBothOffsets) {
  const IntervalCase& c = GetParam();
  // Byte 12 feeds record bytes 4-5 and byte 13 feeds bytes 6-7, low byte first. Trying the code in
  // one byte at a time would expose swapped fields.
  for (unsigned byte : {12u, 13u}) {
    Bytes options = AllOptionsOn();
    options[12] = byte == 12 ? c.code : 1;  // the other one at 600
    options[13] = byte == 13 ? c.code : 1;
    auto run = RunMeStep(options, Mebx({}));
    const Bytes after = run->After();
    const uint16_t at4 = uint16_t(after[4] | after[5] << 8), at6 = uint16_t(after[6] | after[7] << 8);
    EXPECT_EQ(byte == 12 ? at4 : at6, c.value) << "code in byte " << byte;
    EXPECT_EQ(byte == 12 ? at6 : at4, 600) << "code in byte " << byte;
  }
}

// Codes 0 to 4 give 300 * (code + 1), so code 3 is 1200; the tested codes from 5 up give 0.
INSTANTIATE_TEST_SUITE_P(Cases, MeIntervalCodes,
                         ::testing::Values(IntervalCase{0, 300}, IntervalCase{1, 600}, IntervalCase{2, 900},
                                           IntervalCase{3, 1200}, IntervalCase{4, 1500}, IntervalCase{5, 0},
                                           IntervalCase{6, 0}, IntervalCase{0x80, 0}, IntervalCase{0xFF, 0}),
                         [](const auto& info) { return "code_" + std::to_string(info.param.code); });

class MeInfoHobBuilt : public ::testing::TestWithParam<bool> {};

TEST_P(MeInfoHobBuilt, OnceWithItsTwelveBytesWhateverTheVariables) {
  auto run = GetParam() ? RunMeStep(AllOptionsOn(), Mebx({{8, 1}})) : RunMeStep({}, {});
  int count = 0;
  for (const auto& h : run->p->foundation.Hobs()) {
    if (h.type != EFI_HOB_TYPE_GUID_EXTENSION) continue;
    EFI_GUID name{};
    // The HOB header takes 8 bytes and the GUID 16, so the name starts at 8 and the data at 24.
    run->p->memory.Read(h.address + 8, &name, sizeof name);
    if (!sim::operator==(name, kMeInfoHob)) continue;
    ++count;
    EXPECT_EQ(h.length, 40u) << "24 + 12, rounded to 8";
    Bytes data(12);
    run->p->memory.Read(h.address + 24, data.data(), 12);
    EXPECT_EQ(data, (Bytes{0x45, 0, 0, 0, 0x31, 0, 0, 0, 0x32, 0, 0, 0}));
  }
  // Without this count the test would pass when no HOB matches, as the checks inside the loop
  // would not run.
  EXPECT_EQ(count, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeInfoHobBuilt, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "variables_set" : "variables_missing"; });

// The variables are stored, but there is no PPI to read them through. The status is still
// EFI_SUCCESS, so the unchanged record and the absent HOB are what show that the step left early.
TEST(MePolicyStep, WithoutTheVariableServiceDoesNothing) {
  auto run = RunMeStep(AllOptionsOn(), Mebx({{8, 1}, {10, 1}}), /*variable_ppi=*/false);
  EXPECT_EQ(run->status, EFI_SUCCESS);
  EXPECT_EQ(run->After(), kRecordBefore);
  EXPECT_FALSE(run->p->foundation.FindGuidHob(kMeInfoHob));
  EXPECT_TRUE(Calls(run->p->foundation, "GetVariable").empty());
}

}  // namespace
