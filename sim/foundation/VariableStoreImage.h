// Builders for variable stores as flash holds them, in the authenticated
// and the plain variable format, and for the sections of a default-store
// file: (default set, SKU) entries followed by a store or by delta records.
// Damaged layouts are built by overriding the fields that carry sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PiBase.h"

namespace sim {

enum class StoreFormat { Authenticated, Plain };

constexpr uint8_t kLiveVariable = 0x3F;

struct StoreVariable {
  std::u16string name;  // stored NUL-terminated, as UTF-16
  EFI_GUID guid{};
  uint32_t attributes = 0x7;
  std::vector<uint8_t> data;
  uint8_t state = kLiveVariable;
  uint16_t start_id = 0x55AA;
  // Header values that differ from the real name and data sizes.
  std::optional<uint32_t> name_size;
  std::optional<uint32_t> data_size;
  // Only the header is stored: whatever follows it is the next variable.
  bool header_only = false;
};

struct StoreSpec {
  StoreFormat format = StoreFormat::Authenticated;
  std::optional<EFI_GUID> signature;  // default: the format's GUID
  uint8_t format_byte = 0x5A;
  uint8_t state_byte = 0xFE;
  std::vector<StoreVariable> variables;
  uint32_t free_bytes = 0;        // erased (0xFF) space after the last variable
  std::optional<uint32_t> size;   // header Size; default: the bytes built
};

struct StoreImage {
  std::vector<uint8_t> bytes;
  // Per variable: offsets from the store's start of its header, name and data.
  std::vector<uint32_t> header_offsets;
  std::vector<uint32_t> name_offsets;
  std::vector<uint32_t> data_offsets;
};

// Variables start at the first 4-byte-aligned address after the 28-byte
// header and each starts 4-byte aligned; address_phase is the store's
// address modulo 4 where it will lie.
StoreImage BuildVariableStore(const StoreSpec& spec, uint32_t address_phase = 0);

// The (DefaultId, SkuId) pairs a section serves.
using SectionEntries = std::vector<std::pair<uint16_t, uint16_t>>;

// A section body: HeaderLength, the entries, then data (a store or records).
// header_length overrides the computed HeaderLength.
std::vector<uint8_t> DefaultSectionBody(const SectionEntries& entries, const std::vector<uint8_t>& data,
                                        std::optional<uint16_t> header_length = std::nullopt);

// Packed 3-byte delta records: (offset in the store as it lies in the first section, value).
std::vector<uint8_t> DeltaRecords(const std::vector<std::pair<uint16_t, uint8_t>>& records);

// A store placed in a first section with this many entries, in a file whose
// sections start 4-byte aligned, lies at this address phase.
constexpr uint32_t FirstSectionStorePhase(size_t entries) { return static_cast<uint32_t>((4 + 2 + 4 * entries) % 4); }

// A whole default-store file as sections: the store in the first, then one
// section of records per patch. Each element is a section body.
struct DefaultStorePatch {
  SectionEntries entries;
  std::vector<std::pair<uint16_t, uint8_t>> records;
};
std::vector<std::vector<uint8_t>> DefaultStoreSections(const StoreSpec& store, const SectionEntries& first_entries,
                                                       const std::vector<DefaultStorePatch>& patches);

// The data of a default-store file: each body behind a 4-byte section header
// (type raw), each section starting 4-byte aligned. claimed_sizes overrides
// the size field of the section at the same index (header included).
std::vector<uint8_t> DefaultStoreFileData(const std::vector<std::vector<uint8_t>>& bodies,
                                          const std::vector<std::optional<uint32_t>>& claimed_sizes = {});

}  // namespace sim
