// Layouts of the records the module publishes, as data: which bytes carry
// which named field. The report decodes every record and buffer with one
// walker over these tables; bytes no row names are shown as bytes only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boardinit {

enum class FieldKind : uint8_t {
  Unsigned,  // little-endian number of 1, 2, 4 or 8 bytes
  Bytes,     // shown as bytes
  Address,   // 32-bit address of a buffer; `target` describes it
  Service,   // 32-bit address of a function; `service` names the slot
};

struct RecordLayout;

// Where a buffer's size comes from when it is not fixed: the UEFI variable
// whose contents the module copied into it.
struct SizeFromVariable {
  const char* name;
  const char* guid;
};

struct FieldLayout {
  const char* name;
  uint32_t offset;
  uint8_t width;  // bytes
  FieldKind kind = FieldKind::Unsigned;
  uint16_t count = 1;  // array elements, `stride` bytes apart
  uint16_t stride = 0;
  // A bit group of the value: bits [bit, bit + bits); bits 0 means the whole value.
  uint8_t bit = 0;
  uint8_t bits = 0;
  // When set, the element count is the byte at this offset, at most `count`.
  int32_t count_at = -1;
  const RecordLayout* target = nullptr;  // Address fields
  const char* service = nullptr;         // Service fields: the slot's service
};

struct RecordLayout {
  const char* name;
  uint32_t size;  // 0: taken from `size_from`
  const FieldLayout* fields;
  size_t field_count;
  SizeFromVariable size_from = {nullptr, nullptr};
};

// A policy block of the policy-block table, recognised by its header's id.
struct BlockLayout {
  uint16_t id;
  uint16_t revision;
  uint16_t size;
  const RecordLayout* layout;
};

// A record published as a PPI, found by the PPI's GUID.
struct PublishedRecord {
  const char* guid;
  const RecordLayout* layout;
  // The policy-block table: blocks follow the header and are decoded by id
  // with kPolicyBlocks.
  bool block_table = false;
};

// Table rows, so a layout reads as (name, offset, width).
constexpr FieldLayout U(const char* name, uint32_t offset, uint8_t width, uint16_t count = 1, uint16_t stride = 0) {
  FieldLayout f{name, offset, width};
  f.count = count;
  f.stride = stride;
  return f;
}
constexpr FieldLayout Bytes(const char* name, uint32_t offset, uint8_t width, uint16_t count = 1,
                            uint16_t stride = 0) {
  FieldLayout f = U(name, offset, width, count, stride);
  f.kind = FieldKind::Bytes;
  return f;
}
constexpr FieldLayout Bits(const char* name, uint32_t offset, uint8_t width, uint8_t bit, uint8_t bits,
                           uint16_t count = 1, uint16_t stride = 0) {
  FieldLayout f = U(name, offset, width, count, stride);
  f.bit = bit;
  f.bits = bits;
  return f;
}
constexpr FieldLayout Pointer(const char* name, uint32_t offset, const RecordLayout* target) {
  FieldLayout f{name, offset, 4, FieldKind::Address};
  f.target = target;
  return f;
}
constexpr FieldLayout Service(const char* name, uint32_t offset) {
  FieldLayout f{name, offset, 4, FieldKind::Service};
  f.service = name;
  return f;
}
constexpr FieldLayout CountedBy(FieldLayout f, int32_t count_at) {
  f.count_at = count_at;
  return f;
}

template <size_t N>
constexpr RecordLayout Layout(const char* name, uint32_t size, const FieldLayout (&fields)[N]) {
  return {name, size, fields, N, {nullptr, nullptr}};
}
template <size_t N>
constexpr RecordLayout Layout(const char* name, SizeFromVariable size_from, const FieldLayout (&fields)[N]) {
  return {name, 0, fields, N, size_from};
}
// A buffer with no named field.
constexpr RecordLayout Opaque(const char* name, uint32_t size) { return {name, size, nullptr, 0, {nullptr, nullptr}}; }
constexpr RecordLayout Opaque(const char* name, SizeFromVariable size_from) { return {name, 0, nullptr, 0, size_from}; }

// The record families, one file each.
extern const RecordLayout kEarlyResourcePolicyLayout;
extern const RecordLayout kFlagsPolicyLayout;
extern const RecordLayout kMePolicyLayout;
extern const RecordLayout kResetPpiLayout;
extern const RecordLayout kCpuPolicyLayout;
extern const RecordLayout kPchConfigLayout;
extern const RecordLayout kPolicyBlockTableLayout;
extern const BlockLayout kPolicyBlocks[];
extern const size_t kPolicyBlockCount;

// Every published record the report decodes, by PPI GUID.
extern const PublishedRecord kPublishedRecords[];
extern const size_t kPublishedRecordCount;

}  // namespace boardinit
