// The runner's JSON report as a tool reads it, and lookups into its
// records, blocks, buffers and fields.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/Command.h"

namespace report_support {

// The memory-init call table's slots 0-43, in the order the training code
// indexes them.
inline constexpr const char* kCallTableServices[44] = {
    "IoRead8",           "IoRead16",         "IoRead32",       "IoWrite8",         "IoWrite16",      "IoWrite32",
    "MmioRead8",         "MmioRead16",       "MmioRead32",     "MmioRead64",       "MmioWrite8",     "MmioWrite16",
    "MmioWrite32",       "MmioWrite64",      "SmbusReadByte",  "SmbusReadWord",    "SmbusWriteByte", "SmbusWriteWord",
    "PciCf8Address",     "PciExpressOffset", "ReadRtcTime",    "ReadCpuTimeMs",    "CopyBytes",      "FillBytes",
    "FillWords16",       "FillWords32",      "ShiftLeft64",    "ShiftRight64",     "Multiply64By32", "Divide64By64",
    "ReadSpd",           "GetRandom32",      "CpuMailboxRead", "CpuMailboxWrite",  "PassValueHook",  "PassRequestHook",
    "TrainingEventHook", "ReportCheckpoint", "DebugMessage",   "CmosRead",         "ReadMsr64",      "WriteMsr64",
    "IoDelay",           "SetPmcConfigBit26",
};

// `boardinit boot --json` of a machine description given as text; empty
// text boots the built-in default machine.
inline nlohmann::json BootJson(const std::string& toml, const std::string& name = "machine.toml") {
  std::string args = " boot --json";
  if (!toml.empty()) {
    const std::string path = testing_support::UniqueTempPath(name);
    std::ofstream(path) << toml;
    args += " " + path;
  }
  const testing_support::CommandResult run = testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + args);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.status == 0 ? nlohmann::json::parse(run.out) : nlohmann::json::object();
}

inline nlohmann::json BootScenarioJson(const std::string& scenario) {
  const testing_support::CommandResult run = testing_support::RunCommand(
      std::string(BOARDINIT_RUNNER) + " boot --json " + BOARDINIT_SOURCE_DIR + "/scenarios/" + scenario);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.status == 0 ? nlohmann::json::parse(run.out) : nlohmann::json::object();
}

// The first element of `list` whose `key` equals `value`; null when none.
template <class T>
nlohmann::json Find(const nlohmann::json& list, const char* key, const T& value) {
  if (list.is_array()) {
    for (const auto& item : list) {
      if (item.contains(key) && item[key] == value) return item;
    }
  }
  return nullptr;
}

inline nlohmann::json Record(const nlohmann::json& report, const std::string& name) {
  return Find(report.value("records", nlohmann::json::array()), "name", name);
}
inline nlohmann::json Block(const nlohmann::json& report, unsigned id) {
  const nlohmann::json table = Record(report, "PolicyBlockTable");
  return table.is_null() ? table : Find(table["blocks"], "id", id);
}
inline nlohmann::json Field(const nlohmann::json& owner, const std::string& name) {
  return owner.is_null() ? owner : Find(owner.value("fields", nlohmann::json::array()), "name", name);
}
// A buffer of a record by the field that points to it ("Record.Field").
inline nlohmann::json Buffer(const nlohmann::json& record, const std::string& field) {
  return record.is_null() ? record : Find(record["buffers"], "field", field);
}
// Byte `index` of a report byte string ("0A 1B ...").
inline unsigned ByteAt(const nlohmann::json& owner, size_t index) {
  const std::string hex = owner.value("bytes", std::string());
  return 3 * index + 2 <= hex.size() ? std::stoul(hex.substr(3 * index, 2), nullptr, 16) : 0x100;
}

}  // namespace report_support
