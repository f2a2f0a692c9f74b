// A policy-block table built as the policy builder builds it, a PlatformInfo
// record for a chosen board, and the memory configuration step run on it;
// fields are read back by the published layout (block id, decimal offset).
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "board/PlatformInfo.h"
#include "memory/BuiltInSetupDefaults.h"
#include "memory/MemoryConfig.h"
#include "platform/FirmwareServices.h"
#include "policy/PolicyBlockBuilder.h"
#include "records/PolicyBlockTable.h"
#include "sim/foundation/ppis/SettingsGuardPpi.h"
#include "support/Fixture.h"

namespace memory_support {

using namespace testing_support;

inline constexpr EFI_GUID kTechnologiesGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID kMemoryConfigGuid = {
    0xC94F8C4D, 0x9B9A, 0x45FE, {0x8A, 0x55, 0x23, 0x8B, 0x67, 0x30, 0x26, 0x43}};
inline constexpr EFI_GUID kSaPegDataGuid = {
    0xB414CAF8, 0x8225, 0x4D6F, {0xB9, 0x18, 0xCD, 0xE5, 0xCB, 0x84, 0xCF, 0x0B}};
inline constexpr EFI_GUID kS3MemoryGuid = {
    0x973218B9, 0x1697, 0x432A, {0x8B, 0x34, 0x48, 0x84, 0xB5, 0xDF, 0xB3, 0x59}};
inline constexpr EFI_GUID kMorGuid = {
    0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
inline constexpr EFI_GUID kMemoryTypeGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
inline constexpr EFI_GUID kGraphicsPresentGuid = {
    0x714B6EE4, 0x16CC, 0x454E, {0x8D, 0x98, 0x1A, 0x74, 0x6D, 0x3F, 0x60, 0x09}};

// A test-only option record: the built-in bytes with some changed.
struct Options {
  // Each record starts from its own copy of the built-in bytes, so a Set call changes one test's
  // options and leaves BuiltInSetupDefaults as it is.
  std::vector<uint8_t> setup =
      std::vector<uint8_t>(BuiltInSetupDefaults.Bytes, BuiltInSetupDefaults.Bytes + kBuiltInSetupDefaultsSize);
  uint8_t block9_enable = 0;
  // With this mask the step's message level comes out as 3; the MessageLevel test runs through
  // other values.
  uint32_t message_mask = 0x80080006;
  // Writes the value low byte first, so Set(3, 0x1234, 2) puts 0x34 at 3 and 0x12 at 4. at()
  // throws when a byte would fall past the end of the record. The returned reference lets calls be
  // chained, even on a temporary, but the result must be copied if it is to outlive that
  // temporary.
  Options& Set(unsigned offset, uint32_t value, unsigned width = 1) {
    for (unsigned i = 0; i < width; ++i) setup.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
};

class MemoryRig {
 public:
  // The platform is made right here, so a processor has to be chosen in the machine settings
  // before the rig exists.
  explicit MemoryRig(const sim::MachineConfig& machine = {}, const sim::FoundationConfig& foundation = {})
      : p(MakePlatform(machine, foundation)) {}

  sim::VariableStore& Variables() { return p->foundation.Variables(); }
  void WithVariablePpi() { p->foundation.InstallVariablePpi(); }
  // Call before Run. The record kept here later shows how often the step asked the guard and what
  // it requested.
  void WithGuard(uint8_t answer) {
    guard = sim::InstallSettingsGuardPpi(p->foundation, {true, answer});
  }
  void WithBoard(uint16_t board_id) {
    PlatformInfo info{};
    info.BoardId = board_id;
    ASSERT_NE(BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info), nullptr);
  }
  // Builds the table (as the policy builder does) and runs the step on it.
  void Run(const std::optional<Options>& options = std::nullopt) {
    ASSERT_EQ(BuildPolicyBlockTable(&table), EFI_SUCCESS);
    // Taken after the build and before the step, so a test can tell a kept default from a value
    // the step wrote.
    before = Snapshot();
    if (options) {
      // The set borrows the setup bytes by pointer, so the options must stay alive until the step
      // returns.
      const MemoryOptionSet set = {options->setup.data(), options->block9_enable, options->message_mask};
      EXPECT_EQ(MemoryConfigStepWithOptions(table, &set), EFI_SUCCESS);
    } else {
      EXPECT_EQ(MemoryConfigStep(table), EFI_SUCCESS);
    }
  }
  uint8_t* Block(uint16_t id) {
    void* block = nullptr;
    EXPECT_EQ(GetPolicyBlock(table, id, &block), EFI_SUCCESS);
    return static_cast<uint8_t*>(block);
  }
  // Joins up to 4 bytes, low byte first: A0, A2, A4, A6 in the table read as 0xA6A4A2A0. Going
  // byte by byte makes the field's alignment irrelevant.
  uint32_t Field(uint16_t id, unsigned offset, unsigned width = 4) {
    uint32_t v = 0;
    const uint8_t* b = Block(id);
    for (unsigned i = 0; i < width; ++i) v |= uint32_t(b[offset + i]) << (8 * i);
    return v;
  }
  uint64_t Field64(uint16_t id, unsigned offset) {
    return uint64_t(Field(id, offset + 4)) << 32 | Field(id, offset);
  }
  std::vector<uint8_t> Bytes(uint16_t id, unsigned offset, unsigned size) {
    const uint8_t* b = Block(id);
    return std::vector<uint8_t>(b + offset, b + offset + size);
  }
  // One of the call table's buffers (its address at the given block 5 offset).
  std::vector<uint8_t> Buffer(unsigned pointer_offset, unsigned size) {
    // Block 5 holds a 32-bit address in the simulated memory, not a host pointer, so the bytes are
    // fetched through the platform.
    return p->memory.ReadBytes(Field(5, pointer_offset), size);
  }
  std::vector<uint8_t> Snapshot() {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table);
    // In this copy block 4 begins at byte 709, which is how CustomSettings looks up a default.
    return std::vector<uint8_t>(bytes, bytes + 1305);
  }
  // The GUID HOB's data, or nothing.
  std::optional<std::vector<uint8_t>> GuidHob(const EFI_GUID& guid) {
    const void* hob = GetFirstGuidHob(&guid);
    if (hob == nullptr) return std::nullopt;
    const uint8_t* data = static_cast<const uint8_t*>(GetGuidHobData(hob));
    return std::vector<uint8_t>(data, data + GetGuidHobDataSize(hob));
  }

  std::unique_ptr<sim::host::HostPlatform> p;
  // Stays null until WithGuard is called, so a test that may run without a guard checks it first.
  std::shared_ptr<sim::SettingsGuardRecord> guard;
  PolicyBlockTable* table = nullptr;
  std::vector<uint8_t> before;

};

// Turns words into the byte order of the raw buffers, low byte first: 200 becomes C8 00, so three
// words give 6 bytes.
inline std::vector<uint8_t> Le16s(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace memory_support
