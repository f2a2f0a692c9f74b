// Shared by the PCH policy record tests: a platform with a chosen PCH and
// board, the record as it stands after each of the two builder steps, and
// little-endian reads at the offsets the record's consumers use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/PlatformInfo.h"
#include "pch/PchInit.h"
#include "platform/FirmwareServices.h"
#include "policy/PchConfig.h"
#include "policy/PcieRootPorts.h"
#include "support/Fixture.h"

namespace pch_config_test {

struct PchPart {
  const char* name;
  uint16_t lpc_device_id;
  uint8_t revision;
};
// Stepping 3 (H, revision 0x30) and 4 (0x31) are the ones HSIO tuning runs on.
constexpr PchPart kH = {"H", 0xA145, 0x31};
constexpr PchPart kLp = {"LP", 0x9D48, 0x21};
constexpr PchPart kOther = {"Other", 0xA14C, 0x31};

struct Board {
  const char* name;
  uint16_t id;
  uint8_t family;
};
constexpr Board kFallback = {"Fallback", 0x42, 1};
constexpr Board kTesselX0 = {"TesselX0", 0x54, 2};
constexpr Board kTesselUlt = {"TesselUlt", 0x56, 2};
constexpr Board kAmberQuarry = {"AmberQuarry", 0x58, 1};

struct Record {
  std::vector<uint8_t> bytes;
  uint8_t U8(size_t offset) const { return bytes.at(offset); }
  uint16_t U16(size_t offset) const { return uint16_t(U8(offset) | U8(offset + 1) << 8); }
  uint32_t U32(size_t offset) const { return uint32_t(U16(offset)) | uint32_t(U16(offset + 2)) << 16; }
  std::vector<uint8_t> Span(size_t offset, size_t size) const {
    return {bytes.begin() + offset, bytes.begin() + offset + size};
  }
  // Offset of the last byte that is not zero, or -1.
  long LastNonZero() const {
    for (long i = long(bytes.size()) - 1; i >= 0; --i) {
      if (bytes[size_t(i)] != 0) return i;
    }
    return -1;
  }
};

inline uint32_t RootPort(unsigned port) { return 0x018 + 0x64 * port; }
inline uint32_t SataPort(unsigned port) { return 0x858 + 8 * port; }
inline uint32_t Usb2Port(unsigned port) { return 0x8D4 + 0x10 * port; }
inline uint32_t Usb3Port(unsigned port) { return 0x9D4 + 0x10 * port; }
inline uint32_t SataLaneTuning(unsigned port) { return 0xD6C + 0x2C * port; }
inline uint32_t RootPortLaneTuning(unsigned port) { return 0xEEC + 0x40 * port; }

// A lane lookup: the lane when expected >= 0, else EFI_UNSUPPORTED with the output untouched.
template <class Lookup>
void ExpectLane(Lookup lookup, int expected) {
  UINT8 lane = 0xEE;
  const EFI_STATUS status = lookup(&lane);
  if (expected < 0) {
    EXPECT_EQ(status, EFI_UNSUPPORTED);
    EXPECT_EQ(lane, 0xEE);
  } else {
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(lane, expected);
  }
}

inline sim::MachineConfig Machine(const PchPart& pch) {
  sim::MachineConfig config;
  config.lpc_device_id = pch.lpc_device_id;
  config.lpc_revision = pch.revision;
  return config;
}

struct PchRun {
  std::unique_ptr<sim::host::HostPlatform> platform;
  EFI_STATUS build_status = EFI_SUCCESS;
  EFI_STATUS complete_status = EFI_SUCCESS;
  Record defaults;
  Record record;
};

struct PchSetup {
  sim::MachineConfig machine;
  std::optional<Board> board = kTesselX0;
  bool variable_ppi = true;
  // PchSetup variables under the PCI Express vendor GUID: name, bytes.
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> variables;
  uint32_t variable_fail_status = 0;  // reads of those variables fail with it
  sim::FoundationConfig foundation;
};

inline Record ReadRecord(sim::host::HostPlatform& p, void* record) {
  return {p.memory.ReadBytes(sim::GuestAddr(reinterpret_cast<uintptr_t>(record)), kPchConfigSize)};
}

// The early PCH stage runs first, as at the module's entry; then the board
// record is published and both steps run.
inline PchRun BuildAndComplete(const PchSetup& setup) {
  PchRun run;
  run.platform = testing_support::MakePlatform(setup.machine, setup.foundation);
  auto& p = *run.platform;
  for (const auto& [name, data] : setup.variables) {
    p.foundation.Variables().Set(name, PcieSetupVariableGuid, data);
    p.foundation.Variables().Find(name, PcieSetupVariableGuid)->fail_status = setup.variable_fail_status;
  }
  if (setup.variable_ppi) p.foundation.InstallVariablePpi();
  EarlyPchInit();
  if (setup.board) {
    PlatformInfo info{};
    info.Revision = 1;
    info.BoardId = setup.board->id;
    info.BoardFamily = setup.board->family;
    BuildGuidDataHob(&PlatformInfoHobGuid, &info, sizeof info);
  }
  void* record = nullptr;
  run.build_status = BuildPchConfig(&record);
  if (record == nullptr) return run;
  run.defaults = ReadRecord(p, record);
  run.complete_status = CompletePchConfig(record);
  run.record = ReadRecord(p, record);
  return run;
}

}  // namespace pch_config_test
