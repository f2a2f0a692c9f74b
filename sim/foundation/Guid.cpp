/*
 * Turns GUIDs into text and back, compares them, and keeps one process-wide table from GUID to
 * readable name. The string form of FormatGuid wraps the buffer form, and ParseGuid reads the same
 * layout back. The comparison operators work on raw bytes, and the name table is sorted by them.
 * That table is built on its first use by parsing its own text entries; lookups and
 * RegisterGuidName then share it, so a name registered at one point is seen by later lookups.
 */
#include "sim/foundation/Guid.h"

#include <cctype>
#include <cstring>
#include <map>

#include "platform/PiPeiServices.h"

namespace sim {

std::string FormatGuid(const EFI_GUID& g) {
  std::string text(kGuidTextLength, '-');
  FormatGuid(g, text.data());
  return text;
}

void FormatGuid(const EFI_GUID& g, char* text) {
  // 8-4-4-4-12 upper-case hex digits; service-call logs format GUIDs often.
  size_t at = 0;
  // Writes the most significant digit first and keeps leading zeros, so 0x2DD in 4 digits gives
  // "02DD". The bare ++at steps between the calls leave room for the hyphens.
  auto put = [&](uint64_t value, unsigned digits) {
    for (unsigned i = digits; i-- > 0;) text[at++] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  };
  put(g.Data1, 8);
  ++at;
  put(g.Data2, 4);
  ++at;
  put(g.Data3, 4);
  ++at;
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  ++at;
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  // The buffer overload may be handed uninitialised characters, so the hyphens are written here
  // and not taken from the string overload's fill. These are the four places skipped above: 8,
  // then 9 + 4 = 13, 14 + 4 = 18 and 19 + 4 = 23.
  text[8] = text[13] = text[18] = text[23] = '-';
}

std::optional<EFI_GUID> ParseGuid(const std::string& input) {
  std::string text = input;
  // 38 characters are the 36 of the plain form plus two braces; a lone brace fails the length
  // check below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::string hex;
  for (char c : text) {
    if (c == '-') continue;
    // The cast matters because isxdigit is undefined for a negative char, which a non-ASCII byte
    // can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(c);
  }
  // Offsets count hex digits with the hyphens removed. For "F5621AF5-F70B-4360-84F3-...", Data1 is
  // 0xF5621AF5, Data2 at 8 is 0xF70B, Data3 at 12 is 0x4360, and Data4 starts at 16 with 0x84,
  // 0xF3.
  auto field = [&](size_t at, size_t len) { return std::stoull(hex.substr(at, len), nullptr, 16); };
  EFI_GUID g{};
  g.Data1 = static_cast<uint32_t>(field(0, 8));
  g.Data2 = static_cast<uint16_t>(field(8, 4));
  g.Data3 = static_cast<uint16_t>(field(12, 4));
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return g;
}

bool operator==(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Memory order, which need not be the order of the text: on a little-endian host a Data1 of 0x100
// sorts before a Data1 of 1. It is enough for a map key.
bool operator<(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

namespace {
// Keyed by the GUID itself: service calls name GUIDs on every call.
struct GuidLess {
  bool operator()(const EFI_GUID& a, const EFI_GUID& b) const { return a < b; }
};
using NameMap = std::map<EFI_GUID, std::string, GuidLess>;

NameMap& Names() {
  static NameMap names = [] {
    const std::pair<const char*, const char*> text[] = {
      {"F5621AF5-F70B-4360-84F3-C2CF5143CDB8", "EarlySiliconPolicy"},
      {"AEBFFA01-7EDC-49FF-8D88-CB848C5E8670", "EarlyResourcePolicy"},
      {"33551CC0-C0F6-4219-9452-C630333615C2", "PchConfig"},
      {"F8D5438E-26E1-481D-B63C-30D6EFF4A420", "CpuPolicy"},
      {"1C46D34A-4163-02DD-5669-2DA7CA93EBF3", "FlagsPolicy"},
      {"2549016D-2B17-4D00-B5A4-1D443A0138F8", "MePolicy"},
      {"54C61C94-287D-4DC5-99D5-D38D1A53AE6B", "PlatformInfo"},
      {"DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687", "TscFrequency"},
      {"667EF084-74EF-4707-90B3-75145920B39C", "NonS3BootPpi"},
      {"09BE4BC2-790E-4DEA-8BDC-380516983944", "CachePpi"},
      {"06E81C58-4AD7-44BC-8390-F10265F72480", "PcdPpi"},
      {"F38D1338-AF7A-4FB6-91DB-1A9C2183570D", "SettingsGuardPpi"},
      {"433E0F9F-05AE-410A-A0C3-BF298ECB25AC", "SgxStateChangePpi"},
      {"3ACF33EE-D892-40F4-A2FC-3854D2E1323D", "EFI_PEI_CAPSULE_PPI"},
      {"003E7B41-98A2-4BE2-B27A-6C30C7655225", "DefaultStoreFile"},
      {"AAF32C78-947B-439A-A180-2E144EC37792", "AuthenticatedStore"},
      {"DDCF3616-3275-4164-98B6-FE85707FFE7D", "PlainStore"},
      // Memory configuration.
      {"4C19049F-4137-4DD3-9C10-8B97A83FFDFA", "MemoryTypeInformation"},
      {"714B6EE4-16CC-454E-8D98-1A746D3F6009", "GraphicsPresentHob"},
    };
    NameMap map = {
        {gEfiPeiReadOnlyVariable2PpiGuid, "EFI_PEI_READ_ONLY_VARIABLE2_PPI"},
        {gEfiPeiMemoryDiscoveredPpiGuid, "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"},
        {gEfiPeiResetPpiGuid, "EFI_PEI_RESET_PPI"},
        {gEfiPeiMasterBootModePpiGuid, "EFI_PEI_MASTER_BOOT_MODE_PPI"},
    };
    // The parse result is dereferenced unchecked, so each row above must hold a well-formed GUID.
    // emplace keeps an existing entry, so the PPI constants win over a row with the same GUID.
    for (const auto& [guid, name] : text) map.emplace(*ParseGuid(guid), name);
    return map;
  }();
  return names;
}
}  // namespace

std::string KnownGuidName(const EFI_GUID& guid) {
  auto it = Names().find(guid);
  return it == Names().end() ? std::string() : it->second;
}

// Unlike the emplace that fills the table, this replaces a name already there, built-in ones
// included.
void RegisterGuidName(const EFI_GUID& guid, const std::string& name) { Names()[guid] = name; }

}  // namespace sim
