/*
 * Builds the bytes of a variable store and of the sectioned file that carries it.
 * BuildVariableStore lays out a header, the variables and free space; DefaultStoreSections puts
 * that store into a first section and each patch's delta records into a further one;
 * DefaultStoreFileData joins the section bodies. Sizes are computed from the contents unless the
 * caller supplies one, and a supplied size changes just the field written, not the bytes laid out.
 */
#include "sim/foundation/VariableStoreImage.h"

#include <cstring>

#include "frame/DefaultStore.h"

namespace sim {

namespace {

// Little-endian, like Put32, and written in place: the vector must already reach past the field.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutGuid(std::vector<uint8_t>& out, size_t at, const EFI_GUID& g) { std::memcpy(out.data() + at, &g, sizeof g); }

// Rounds up so that the final address, not the offset in the image, is a multiple of 4. Offset 29
// with phase 2 is address 31, which rounds to 32 and gives offset 30. The result is never below
// the offset passed in.
size_t AlignFrom(size_t offset, uint32_t phase) {
  const size_t address = offset + phase;
  return ((address + 3) & ~size_t{3}) - phase;
}

}  // namespace

StoreImage BuildVariableStore(const StoreSpec& spec, uint32_t address_phase) {
  const bool authenticated = spec.format == StoreFormat::Authenticated;
  const size_t header_size = authenticated ? sizeof(AuthenticatedVariableHeader) : sizeof(PlainVariableHeader);
  StoreImage image;
  std::vector<uint8_t>& out = image.bytes;
  out.assign(sizeof(VariableStoreHeader), 0);
  size_t end = sizeof(VariableStoreHeader);
  for (size_t index = 0; index < spec.variables.size(); ++index) {
    const StoreVariable& v = spec.variables[index];
    const size_t at = AlignFrom(end, address_phase & 3);
    std::vector<uint8_t> name;
    for (char16_t c : v.name) {
      name.push_back(static_cast<uint8_t>(c));
      name.push_back(static_cast<uint8_t>(c >> 8));
    }
    // The two-byte terminator is part of the name and of its computed size: "AB" takes 6 bytes.
    name.push_back(0);
    name.push_back(0);
    out.resize(at + header_size, 0xFF);  // the alignment gap stays erased
    // The resize filled both the gap and the header with 0xFF; this clears the header alone,
    // before its fields are written.
    std::fill(out.begin() + static_cast<long>(at), out.end(), 0);
    Put16(out, at, v.start_id);
    out[at + 2] = v.state;
    out[at + 3] = 0;
    Put32(out, at + 4, v.attributes);
    const uint32_t name_size = v.name_size.value_or(static_cast<uint32_t>(name.size()));
    const uint32_t data_size = v.data_size.value_or(static_cast<uint32_t>(v.data.size()));
    if (authenticated) {
      // Counter, time stamp and key index: a recognisable pattern, never interpreted.
      for (size_t i = 8; i < 36; ++i) out[at + i] = static_cast<uint8_t>(0xC0 + i);
      Put32(out, at + 36, name_size);
      Put32(out, at + 40, data_size);
      PutGuid(out, at + 44, v.guid);
    } else {
      Put32(out, at + 8, name_size);
      Put32(out, at + 12, data_size);
      PutGuid(out, at + 16, v.guid);
    }
    image.header_offsets.push_back(static_cast<uint32_t>(at));
    image.name_offsets.push_back(static_cast<uint32_t>(at + header_size));
    // Uses the real name length, even when name_size claims another. For a header_only variable
    // neither name nor data follows, so both offsets point at or beyond the header's end.
    image.data_offsets.push_back(static_cast<uint32_t>(at + header_size + name.size()));
    if (!v.header_only) {
      out.insert(out.end(), name.begin(), name.end());
      out.insert(out.end(), v.data.begin(), v.data.end());
    }
    end = out.size();
  }
  out.resize(out.size() + spec.free_bytes, 0xFF);
  // The store header is filled last, because its size field covers the variables and the free
  // space, whose total is known just now.
  PutGuid(out, 0, spec.signature.value_or(authenticated ? AuthenticatedStoreGuid : PlainStoreGuid));
  Put32(out, 16, spec.size.value_or(static_cast<uint32_t>(out.size())));
  out[20] = spec.format_byte;
  out[21] = spec.state_byte;
  return image;
}

std::vector<uint8_t> DefaultSectionBody(const SectionEntries& entries, const std::vector<uint8_t>& data,
                                        std::optional<uint16_t> header_length) {
  // A 2-byte length, then 4 bytes for each entry: two entries make 10, the default length, which
  // is also where the data starts.
  std::vector<uint8_t> body(2 + 4 * entries.size());
  Put16(body, 0, header_length.value_or(static_cast<uint16_t>(body.size())));
  for (size_t i = 0; i < entries.size(); ++i) {
    Put16(body, 2 + 4 * i, entries[i].first);
    Put16(body, 4 + 4 * i, entries[i].second);
  }
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

// Packs each record into 3 bytes without padding, the offset low byte first: offset 0x0123 with
// value 0x7F becomes 23 01 7F.
std::vector<uint8_t> DeltaRecords(const std::vector<std::pair<uint16_t, uint8_t>>& records) {
  std::vector<uint8_t> out;
  for (const auto& [offset, value] : records) {
    out.push_back(static_cast<uint8_t>(offset));
    out.push_back(static_cast<uint8_t>(offset >> 8));
    out.push_back(value);
  }
  return out;
}

std::vector<std::vector<uint8_t>> DefaultStoreSections(const StoreSpec& store, const SectionEntries& first_entries,
                                                       const std::vector<DefaultStorePatch>& patches) {
  std::vector<std::vector<uint8_t>> sections;
  // The store's variables are aligned by address, so its position must be settled before it is
  // built. The entry table shifts it: with one entry it lies 4 + 2 + 4 = 10 bytes after the start
  // of its section.
  const StoreImage image = BuildVariableStore(store, FirstSectionStorePhase(first_entries.size()));
  sections.push_back(DefaultSectionBody(first_entries, image.bytes));
  for (const auto& patch : patches) sections.push_back(DefaultSectionBody(patch.entries, DeltaRecords(patch.records)));
  return sections;
}

std::vector<uint8_t> DefaultStoreFileData(const std::vector<std::vector<uint8_t>>& bodies,
                                          const std::vector<std::optional<uint32_t>>& claimed_sizes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Pads before a section, so none follows the last one, and the padding is not counted in any
    // computed size. A 5-byte body gives size 9, and the next section starts at 12.
    out.resize((out.size() + 3) & ~size_t{3}, 0);
    const size_t at = out.size();
    uint32_t size = static_cast<uint32_t>(4 + bodies[i].size());
    // The list may be shorter than bodies, and an empty element keeps the computed size.
    if (i < claimed_sizes.size() && claimed_sizes[i]) size = *claimed_sizes[i];
    out.resize(at + 4);
    // The size field has three bytes, so bits above the low 24 are dropped; the fourth byte is the
    // section type.
    out[at] = static_cast<uint8_t>(size);
    out[at + 1] = static_cast<uint8_t>(size >> 8);
    out[at + 2] = static_cast<uint8_t>(size >> 16);
    out[at + 3] = 0x19;  // raw
    out.insert(out.end(), bodies[i].begin(), bodies[i].end());
  }
  return out;
}

}  // namespace sim
