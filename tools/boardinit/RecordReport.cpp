// The "records" section: every record the module published as a PPI and
// every buffer those records point to, as bytes and field by field.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "tools/boardinit/RecordLayout.h"
#include "tools/boardinit/ReportSection.h"
#include "tools/boardinit/ReportText.h"

namespace boardinit {

using nlohmann::json;

namespace {

// Records are decoded at depth 0 and each buffer one deeper, so four levels of buffers are shown
// and pointers in the fourth are not followed. The bound also ends the recursion when buffers
// point to each other in a circle.
constexpr unsigned kBufferDepth = 4;  // records -> buffers -> buffers ...
// 24 bytes, then room for 64 block offsets of 4 bytes: 24 + 4 * 64 = 280. Blocks relies on this to
// read offsets without a check for each.
constexpr uint32_t kTableHeaderSize = 280;

// Does no bounds check: the caller makes sure that offset + width lies within `bytes` and that
// width is at most 8. Bytes 34 12 with width 2 give 0x1234.
uint64_t ReadLe(const std::vector<uint8_t>& bytes, uint32_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= uint64_t(bytes[offset + i]) << (8 * i);
  return value;
}

// Widens char by char without decoding, which is right for ASCII names only.
std::u16string Wide(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

// Decodes records and the buffers they point to by recursion: Decode calls Fields, Fields calls
// Value for each element, and Value hands an address to Follow, which decodes its target in turn.
// Nested buffers all land in the one flat `buffers` array of the record. The decoder keeps a
// reference to the boot, which has to outlive it.
class Decoder {
 public:
  explicit Decoder(const BootRecord& boot)
      : boot_(boot), heap_begin_(boot.foundation.HobList()), heap_end_(heap_begin_ + boot.foundation.HeapSize()) {}

  // A record or buffer of `layout` at `address`; buffers it points to are
  // appended to `buffers`. `path` names it in the buffers' "field".
  json Decode(const RecordLayout& layout, const std::vector<uint8_t>& bytes, const std::string& path, json& buffers,
              unsigned depth) {
    json out = {{"name", layout.name}, {"size", bytes.size()}};
    std::vector<uint32_t> address_offsets;
    // Has to run before `address_offsets` is looked at, because Fields fills that list as it meets
    // addresses.
    json fields = Fields(layout, bytes, 0, path, buffers, depth, address_offsets);
    out["bytes"] = BytesHex(bytes);
    if (!fields.empty()) out["fields"] = std::move(fields);
    if (!address_offsets.empty()) out["address_offsets"] = address_offsets;
    return out;
  }

  // Fields of `layout` over bytes[base ..]; offsets in the result are the
  // layout's own, address offsets are relative to bytes[0].
  json Fields(const RecordLayout& layout, const std::vector<uint8_t>& bytes, uint32_t base, const std::string& path,
              json& buffers, unsigned depth, std::vector<uint32_t>& address_offsets, uint32_t limit = UINT32_MAX) {
    json fields = json::array();
    // The sum is made in 64 bits because the default limit of UINT32_MAX would wrap with a nonzero
    // base. For a policy block the limit is the block's size, so its fields cannot run into the
    // next block.
    const uint32_t end = std::min<uint64_t>(bytes.size(), uint64_t(base) + limit);
    for (size_t r = 0; r < layout.field_count; ++r) {
      const FieldLayout& f = layout.fields[r];
      unsigned count = f.count;
      const bool counted = f.count_at >= 0;
      // A count byte outside the data counts as 0, and one larger than the row's `count` is cut to
      // it: with count 4, a byte of 9 gives 4 elements.
      if (counted) count = base + f.count_at < end ? std::min<unsigned>(bytes[base + f.count_at], f.count) : 0;
      json values = json::array();
      for (unsigned i = 0; i < count; ++i) {
        const uint64_t at = uint64_t(base) + f.offset + uint64_t(i) * f.stride;
        // Offsets do not fall from one element to the next, so once one does not fit, the later
        // ones do not either. An element is never shown in part.
        if (at + f.width > end) break;
        values.push_back(Value(f, bytes, static_cast<uint32_t>(at), path, buffers, depth, address_offsets));
      }
      // A fixed field that lies past the end is left out altogether, while a counted field stays
      // with count 0, so an empty list is still visible.
      if (values.empty() && !counted) continue;
      json field = {{"name", f.name}, {"offset", f.offset}, {"width", f.width}};
      if (f.bits != 0) {
        field["bit"] = f.bit;
        field["bits"] = f.bits;
      }
      const bool address = f.kind == FieldKind::Address || f.kind == FieldKind::Service;
      const char* key = address ? "value_address" : "value";
      // A counted field is written as a list even when it can hold just one element. Here `values`
      // cannot be empty, since that case was skipped above, so values[0] exists.
      if (f.count == 1 && !counted) {
        json& v = values[0];
        if (v.is_object()) {
          field[key] = v["value"];
          if (v.contains("service")) field["service"] = v["service"];
        } else {
          field[key] = v;
        }
      } else {
        // The number of elements actually read, which can be lower than the row's `count` when the
        // data ends early.
        field["count"] = values.size();
        field["stride"] = f.stride;
        json list = json::array();
        json services = json::array();
        for (json& v : values) {
          list.push_back(v.is_object() ? v["value"] : v);
          // One entry for each element, null where there is no service, so the list stays parallel
          // to the addresses.
          if (v.is_object()) services.push_back(v.value("service", json(nullptr)));
        }
        field[key] = std::move(list);
        if (f.kind == FieldKind::Service) field["service"] = std::move(services);
      }
      fields.push_back(std::move(field));
    }
    return fields;
  }

  // A buffer a record points to, when it lies in foundation memory.
  void Follow(const RecordLayout& target, uint32_t address, const std::string& field, json& buffers,
              unsigned depth) {
    // A null pointer makes no buffer entry; its field still shows the zero address.
    if (address == 0 || depth >= kBufferDepth) return;
    uint32_t size = target.size;
    // When the GUID does not parse or the variable is not found, the size stays 0 and the buffer
    // is still listed, with that size.
    if (size == 0 && target.size_from.name != nullptr) {
      if (auto guid = sim::ParseGuid(target.size_from.guid)) {
        if (const sim::Variable* v = boot_.foundation.Variables().Find(Wide(target.size_from.name), *guid)) {
          size = static_cast<uint32_t>(v->data.size());
        }
      }
    }
    json buffer = {{"name", target.name}, {"field", field}, {"buffer_address", Hex(address, 8)}};
    if (!InHeap(address, size)) {
      // Not foundation memory: the report does not read it.
      buffer["size"] = size;
      buffer["readable"] = false;
      buffers.push_back(std::move(buffer));
      return;
    }
    const std::vector<uint8_t> bytes = boot_.memory.ReadBytes(address, size);
    // An index and not a reference, because decoding the target can append to the same array and
    // move its elements.
    const size_t slot = buffers.size();
    buffers.push_back(nullptr);  // keeps a buffer ahead of those it points to
    // The target's own name starts the new path, so a nested buffer's "field" names the buffer
    // that holds the pointer, not the whole chain from the record.
    json decoded = Decode(target, bytes, target.name, buffers, depth + 1);
    for (auto& [k, v] : decoded.items()) buffer[k] = v;
    buffer["readable"] = true;
    buffers[slot] = std::move(buffer);
  }

  bool InHeap(uint32_t address, uint32_t size) const {
    // Widening the sum keeps an address close to 4 GiB from wrapping to a small value and passing
    // the test.
    return address >= heap_begin_ && uint64_t(address) + size <= heap_end_;
  }

  std::string ServiceName(uint32_t address, const char* slot) const {
    // The emulated image names its functions from the link map; the host
    // build does not know them, so the slot's service stands in.
    const std::string named = boot_.foundation.Calls().NameOf(address);
    // A name that starts with "0x" is taken as a bare address, that is, as no name.
    if (!named.empty() && named.rfind("0x", 0) != 0) return named;
    return slot != nullptr ? slot : "";
  }

 private:
  json Value(const FieldLayout& f, const std::vector<uint8_t>& bytes, uint32_t at, const std::string& path,
             json& buffers, unsigned depth, std::vector<uint32_t>& address_offsets) {
    switch (f.kind) {
      case FieldKind::Bytes:
        return BytesHex(bytes.data() + at, f.width);
      case FieldKind::Unsigned: {
        uint64_t v = ReadLe(bytes, at, f.width);
        // Example: 0xB5 with bit 4 and bits 3 gives (0xB5 >> 4) & 7 = 3. A shift by 64 would be
        // undefined, so for 64 bits the mask is made as 0 - 1, all ones.
        if (f.bits != 0) v = (v >> f.bit) & ((f.bits >= 64 ? 0 : (uint64_t{1} << f.bits)) - 1);
        return v;
      }
      case FieldKind::Address:
      case FieldKind::Service: {
        // Four bytes are read whatever the row says, while Fields checks the end against f.width.
        // Address and Service rows therefore need width 4, which Pointer() and Service() set.
        const uint32_t v = static_cast<uint32_t>(ReadLe(bytes, at, 4));
        // Null addresses are noted as well: the list tells where address fields lie, not which of
        // them are in use.
        address_offsets.push_back(at);
        json out = {{"value", Hex(v, 8)}};
        if (f.kind == FieldKind::Service) {
          out["service"] = v != 0 ? json(ServiceName(v, f.service)) : json(nullptr);
        } else if (f.target != nullptr) {
          Follow(*f.target, v, path + "." + f.name, buffers, depth);
        }
        return out;
      }
    }
    return nullptr;
  }

  const BootRecord& boot_;
  // Declared ahead of heap_end_, whose initialiser reads it; members are initialised in order of
  // declaration.
  uint32_t heap_begin_;
  uint64_t heap_end_;
};

// Matches on the id alone; the revision and size in the row are not compared with the block.
// Returns null for an id without a row.
const BlockLayout* BlockById(uint16_t id) {
  for (size_t i = 0; i < kPolicyBlockCount; ++i) {
    if (kPolicyBlocks[i].id == id) return &kPolicyBlocks[i];
  }
  return nullptr;
}

// The blocks of a policy-block table, found through its header.
json Blocks(Decoder& decoder, const std::vector<uint8_t>& table, json& buffers, std::vector<uint32_t>& address_offsets) {
  json blocks = json::array();
  if (table.size() < kTableHeaderSize) return blocks;
  // The cap keeps the offset reads inside the header: the last one, i = 63, covers bytes 276 to
  // 279.
  const unsigned count = std::min<unsigned>(table[17], 64);
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t offset = static_cast<uint32_t>(ReadLe(table, 24 + 4 * i, 4));
    // The 6 bytes are the block's own header: id, revision and size, 2 bytes each.
    if (uint64_t(offset) + 6 > table.size()) break;
    const uint16_t id = static_cast<uint16_t>(ReadLe(table, offset, 2));
    const uint16_t revision = static_cast<uint16_t>(ReadLe(table, offset + 2, 2));
    const uint16_t size = static_cast<uint16_t>(ReadLe(table, offset + 4, 2));
    // The size includes the 6-byte header. A block that does not fit ends the walk, and those
    // decoded before it are kept.
    if (size < 6 || uint64_t(offset) + size > table.size()) break;
    const BlockLayout* known = BlockById(id);
    json block = {{"id", id}, {"revision", revision}, {"size", size}, {"offset", offset},
                  {"name", known ? known->layout->name : "unknown"},
                  {"bytes", BytesHex(table.data() + offset, size)}};
    if (known != nullptr) {
      std::vector<uint32_t> own;
      json fields = decoder.Fields(*known->layout, table, offset, known->layout->name, buffers, 0, own, size);
      // Fields reports offsets from the start of the table. The record's list takes them as they
      // are, the block's own list gets them relative to the block: for a block at 300 with an
      // address at its byte 8, the two are 308 and 8.
      for (uint32_t& at : own) {
        address_offsets.push_back(at);
        at -= offset;
      }
      if (!fields.empty()) block["fields"] = std::move(fields);
      if (!own.empty()) block["address_offsets"] = own;
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

json BuildRecords(const BootRecord& boot) {
  Decoder decoder(boot);
  json records = json::array();
  for (const sim::PpiRecord& ppi : boot.foundation.Ppis()) {
    // Leaves out PPIs the module did not install and those with a null interface, which have no
    // record to read.
    if (!ppi.by_module || ppi.ppi == 0) continue;
    const std::string guid = sim::FormatGuid(ppi.guid);
    const PublishedRecord* published = nullptr;
    for (size_t i = 0; i < kPublishedRecordCount; ++i) {
      // Compares text, so GUIDs in the table must be spelled exactly as FormatGuid writes them. If
      // two rows share a GUID, the later one wins.
      if (guid == kPublishedRecords[i].guid) published = &kPublishedRecords[i];
    }
    if (published == nullptr) continue;
    const RecordLayout& layout = *published->layout;
    // The size is taken straight from the layout; `size_from` is not consulted for a record, only
    // for buffers.
    const std::vector<uint8_t> bytes = boot.memory.ReadBytes(ppi.ppi, layout.size);
    json buffers = json::array();
    json record = {{"ppi", sim::KnownGuidName(ppi.guid)}, {"guid", guid}, {"record_address", Hex(ppi.ppi, 8)}};
    // With no bytes to decode, the record is still listed with its name and expected size, but
    // without fields or blocks.
    if (bytes.empty()) {
      record["name"] = layout.name;
      record["size"] = layout.size;
      record["bytes"] = "";
    } else {
      json decoded = decoder.Decode(layout, bytes, layout.name, buffers, 0);
      for (auto& [k, v] : decoded.items()) record[k] = v;
      if (published->block_table) {
        // Starts from the addresses in the table header; Blocks appends those of the blocks.
        // Blocks may lie in any order, hence the sort afterwards.
        std::vector<uint32_t> offsets = record.value("address_offsets", std::vector<uint32_t>{});
        record["blocks"] = Blocks(decoder, bytes, buffers, offsets);
        std::sort(offsets.begin(), offsets.end());
        if (!offsets.empty()) record["address_offsets"] = offsets;
      }
    }
    record["buffers"] = std::move(buffers);
    records.push_back(std::move(record));
  }
  return records;
}

// ---- human form ----

std::string FieldValueText(const json& v, int digits) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return Hex(v.get<uint64_t>(), digits);
  return v.dump();
}

// Values of an array field, runs of equal values folded.
std::vector<std::string> FoldedValues(const json& values, int digits) {
  // Only neighbours are folded: 0, 0, 0, 5, 0 becomes three items, the first marked (x3).
  std::vector<std::string> out;
  for (size_t i = 0; i < values.size();) {
    size_t j = i + 1;
    while (j < values.size() && values[j] == values[i]) ++j;
    out.push_back(FieldValueText(values[i], digits) + (j - i > 1 ? " (x" + std::to_string(j - i) + ")" : ""));
    i = j;
  }
  // FormatFields calls back() on the list, so it must not be empty.
  if (out.empty()) out.push_back("(none)");
  return out;
}

void FormatFields(const json& fields, std::ostream& out, const std::string& indent) {
  char line[64];
  for (const json& f : fields) {
    std::string name = f["name"].get<std::string>();
    if (f.contains("count")) name += "[" + std::to_string(f["count"].get<unsigned>()) + "]";
    const json& value = f.contains("value_address") ? f["value_address"] : f["value"];
    // Whole values show all their digits; bit groups as they are.
    const int digits = f.contains("bits") ? 0 : 2 * f["width"].get<int>();
    std::vector<std::string> items =
        value.is_array() ? FoldedValues(value, digits) : std::vector<std::string>{FieldValueText(value, digits)};
    // A service named other than its slot (the link map knows better) says so.
    if (f.contains("service") && f["service"].is_string() && f["service"] != f["name"]) {
      items.back() += "  " + f["service"].get<std::string>();
    }
    std::snprintf(line, sizeof line, "%-36s ", name.c_str());
    WriteWrapped(out, indent + line, items);
  }
}

// A block's own name, or its number when the table does not know it.
std::string BlockTitle(const json& b) {
  const std::string number = "block " + std::to_string(b["id"].get<unsigned>());
  const std::string name = b["name"].get<std::string>();
  // An id of 7 whose layout is itself called "block 7" prints as "block 7 (unnamed)" and does not
  // repeat the number.
  return name == "unknown" || name == number ? number + " (unnamed)" : number + " " + name;
}

void FormatRecords(const json& records, const FormatOptions& options, std::ostream& out) {
  out << "\nRecords (" << records.size() << ")" << (options.bytes ? "" : ": named fields; --bytes adds the bytes")
      << "\n";
  for (const json& r : records) {
    out << "  " << r["ppi"].get<std::string>();
    if (r["ppi"] != r["name"]) out << " (" << r["name"].get<std::string>() << ")";
    out << "  " << r["size"].get<size_t>() << " bytes at " << r["record_address"].get<std::string>() << "\n";
    if (r.contains("fields")) FormatFields(r["fields"], out, "    ");
    const bool table = r.contains("blocks");
    // For a block table only the header is dumped here, since each block dumps its own bytes
    // below; SIZE_MAX means no limit.
    if (options.bytes) FormatHexDump(r["bytes"].get<std::string>(), out, "      ", table ? kTableHeaderSize : SIZE_MAX);
    if (table) {
      for (const json& b : r["blocks"]) {
        out << "    " << BlockTitle(b) << ", revision " << b["revision"].get<unsigned>() << ", "
            << b["size"].get<unsigned>() << " bytes at offset " << b["offset"].get<unsigned>() << "\n";
        if (b.contains("fields")) FormatFields(b["fields"], out, "      ");
        if (options.bytes) FormatHexDump(b["bytes"].get<std::string>(), out, "        ");
      }
    }
    for (const json& b : r["buffers"]) {
      out << "    buffer " << b["field"].get<std::string>() << "  " << b["size"].get<size_t>() << " bytes at "
          << b["buffer_address"].get<std::string>() << "\n";
      if (b.contains("fields")) FormatFields(b["fields"], out, "      ");
      // A buffer outside the foundation's heap has no "bytes", so there is nothing to dump.
      if (options.bytes && b.contains("bytes")) FormatHexDump(b["bytes"].get<std::string>(), out, "        ");
    }
  }
}

}  // namespace

const ReportSection kRecordsSection = {"records", BuildRecords, FormatRecords};

}  // namespace boardinit
