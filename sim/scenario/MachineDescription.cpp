/*
 * Reads a TOML machine description into a Scenario, and applies a Scenario to a built machine and
 * its foundation. Parsing starts from DefaultScenario, and the section readers overwrite only what
 * the text gives, so an absent key keeps its default. A Reader checks types, ranges and key names,
 * and throws on the first problem; ParseMachineDescription turns that into a DescriptionError, so
 * no half-filled Scenario gets out. Some readers depend on earlier ones: the SPD devices need the
 * board, and the default store follows the volumes. ApplyScenario then handles what needs live
 * objects, such as presets, CMOS, named faults, variables and HOBs.
 */
#include "sim/scenario/MachineDescription.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "frame/DefaultStore.h"
#include "sim/machine/devices/BoardController.h"
#include "sim/machine/devices/MeFunction.h"
#include "sim/machine/devices/RtcCmos.h"
#include "sim/foundation/Guid.h"
#include "sim/foundation/ModulePpiCalls.h"
#include "sim/foundation/VariableStoreImage.h"
#include "image/Files.h"
#include "image/FirmwareVolume.h"

namespace sim::scenario {

namespace {

// Carries an error from Reader::Fail through the nested section readers up to
// ParseMachineDescription, which catches it by this type. It does not derive from std::exception,
// so a handler for that base would not see it.
struct Failure {
  DescriptionError error;
};

// Walks one description, remembering the file for error messages.
class Reader {
 public:
  // The file name serves error messages only; the base directory is what FileBytes resolves the
  // file names inside the description against.
  Reader(std::string file, std::string base_dir) : file_(std::move(file)), base_dir_(std::move(base_dir)) {}

  [[noreturn]] void Fail(const toml::node* node, const std::string& key, const std::string& message) const {
    const uint32_t line = node != nullptr ? node->source().begin.line : 0;
    throw Failure{{file_, line, key, message}};
  }

  // Rejects keys of a table that are not in the allowed list.
  void Keys(const toml::table& table, const std::string& path, std::initializer_list<const char*> allowed) const {
    // An unknown key is an error rather than ignored, since a misspelled key would otherwise leave
    // the default in force unnoticed. Only this table's own keys are tested; nested tables need
    // their own call. A key added to a section reader must also be added to the list it passes
    // here.
    for (const auto& [key, node] : table) {
      bool known = false;
      for (const char* a : allowed) known = known || key.str() == a;
      if (!known) Fail(&node, Join(path, std::string(key.str())), "unknown key");
    }
  }

  // The root table has the empty path, so "pch" stays "pch", while "boot" and "mode" give
  // "boot.mode".
  static std::string Join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

  // Null means only that the key is absent; a value of another type fails. Section readers can
  // therefore return on null and leave the defaults alone. The pointer leads into the parsed tree
  // and is valid only as long as the root table in ParseMachineDescription.
  const toml::table* Table(const toml::table& parent, const std::string& path, const char* key) const {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return nullptr;
    if (!node->is_table()) Fail(node, Join(path, key), "expected a table");
    return node->as_table();
  }

  // Like Table, returns null only for an absent key. The elements are not checked here; callers
  // pass each one through TableItem or test its type themselves.
  const toml::array* Array(const toml::table& parent, const std::string& path, const char* key) const {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return nullptr;
    if (!node->is_array()) Fail(node, Join(path, key), "expected an array");
    return node->as_array();
  }

  // Checks one array element. The path carries no index, so it is the element's line number that
  // tells the reader of a message which entry is meant.
  const toml::table& TableItem(const toml::node& node, const std::string& path) const {
    if (!node.is_table()) Fail(&node, path, "expected a table");
    return *node.as_table();
  }

  // Leaves out untouched and returns false when the key is absent, which is how defaults survive
  // and how callers detect a missing mandatory key. The maximum must fit T, because the final cast
  // would otherwise cut the value silently. With a maximum of 0xFF, 0x1FF is refused instead of
  // becoming 0xFF. There is no lower limit but zero, so callers test any other themselves.
  template <class T>
  bool Uint(const toml::table& t, const std::string& path, const char* key, T& out, uint64_t max) const {
    const toml::node* node = t.get(key);
    if (node == nullptr) return false;
    if (!node->is_integer()) Fail(node, Join(path, key), "expected an integer");
    const int64_t v = node->as_integer()->get();
    if (v < 0 || static_cast<uint64_t>(v) > max) Fail(node, Join(path, key), "value out of range");
    out = static_cast<T>(v);
    return true;
  }

  // 64-bit values: integers up to 2^63-1, or hex strings for the rest.
  bool U64(const toml::table& t, const std::string& path, const char* key, uint64_t& out) const {
    const toml::node* node = t.get(key);
    if (node == nullptr) return false;
    if (node->is_integer() && node->as_integer()->get() >= 0) {
      out = static_cast<uint64_t>(node->as_integer()->get());
      return true;
    }
    if (node->is_string()) {
      const std::string s = node->as_string()->get();
      char* end = nullptr;
      // strtoull reports overflow only through errno and does not clear it on success, so a value
      // left by an earlier call would make a good number look bad. Base 0 takes the base from the
      // prefix: "0x10" is 16, "10" is ten and "010" is eight.
      errno = 0;
      out = std::strtoull(s.c_str(), &end, 0);
      // For an empty string strtoull returns 0 and leaves end on the terminator, which would pass
      // as a valid zero without the first test. The test of *end refuses trailing text such as
      // "0x10 Hz".
      if (!s.empty() && end != nullptr && *end == 0 && errno == 0) return true;
    }
    // Reached for a value of another type, for a negative integer and for a string that did not
    // convert. In the last case out has already been written, which does not matter, as the throw
    // discards the Scenario being filled.
    Fail(node, Join(path, key), "expected a non-negative integer or a hex string");
  }

  bool Bool(const toml::table& t, const std::string& path, const char* key, bool& out) const {
    const toml::node* node = t.get(key);
    if (node == nullptr) return false;
    if (!node->is_boolean()) Fail(node, Join(path, key), "expected true or false");
    out = node->as_boolean()->get();
    return true;
  }

  bool String(const toml::table& t, const std::string& path, const char* key, std::string& out) const {
    const toml::node* node = t.get(key);
    if (node == nullptr) return false;
    if (!node->is_string()) Fail(node, Join(path, key), "expected a string");
    out = node->as_string()->get();
    return true;
  }

  // A missing key has no node of its own, so the error points at the table that should hold it. An
  // empty string counts as given.
  std::string RequireString(const toml::table& t, const std::string& path, const char* key) const {
    std::string out;
    if (!String(t, path, key, out)) Fail(&t, Join(path, key), "missing");
    return out;
  }

  EFI_GUID Guid(const toml::table& t, const std::string& path, const char* key) const {
    const std::string text = RequireString(t, path, key);
    auto guid = ParseGuid(text);
    if (!guid) Fail(t.get(key), Join(path, key), "not a GUID: \"" + text + "\"");
    return *guid;
  }

  // Bytes from `data` (hex string or array of bytes) or from `data_file`.
  std::vector<uint8_t> Bytes(const toml::table& t, const std::string& path, bool required,
                             const char* data_key = "data", const char* file_key = "data_file") const {
    // Returns an empty vector when neither key is present and the data is optional. An empty
    // string or array gives the same result, so a caller that must tell the cases apart looks the
    // keys up itself, as ReadSpdDevices does.
    const toml::node* data = t.get(data_key);
    const toml::node* file = t.get(file_key);
    if (data != nullptr && file != nullptr) {
      Fail(file, Join(path, file_key), std::string("give ") + data_key + " or " + file_key + ", not both");
    }
    if (file != nullptr) return FileBytes(t, path, file_key);
    if (data == nullptr) {
      if (required) Fail(&t, Join(path, data_key), "missing");
      return {};
    }
    std::vector<uint8_t> bytes;
    if (data->is_string()) {
      std::istringstream in(data->as_string()->get());
      std::string token;
      // Spaced ("01 A0 FF") or run together as xxd -p writes it ("01A0FF").
      while (in >> token) {
        // The digits are checked before std::stoul sees them, because it would accept a sign and
        // throws its own exception on text it cannot convert, which ParseMachineDescription does
        // not catch. The cast matters since isxdigit is undefined for negative char values. "01A0
        // FF" gives 01, A0, FF; "01A" fails for its odd length.
        const bool hex = std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
        if (token.size() % 2 != 0 || !hex) {
          Fail(data, Join(path, data_key), "expected hex bytes such as \"01 A0 FF\" or \"01A0FF\"");
        }
        for (size_t i = 0; i < token.size(); i += 2) {
          bytes.push_back(static_cast<uint8_t>(std::stoul(token.substr(i, 2), nullptr, 16)));
        }
      }
    } else if (data->is_array()) {
      for (const auto& item : *data->as_array()) {
        if (!item.is_integer() || item.as_integer()->get() < 0 || item.as_integer()->get() > 255) {
          Fail(&item, Join(path, data_key), "expected bytes 0-255");
        }
        bytes.push_back(static_cast<uint8_t>(item.as_integer()->get()));
      }
    } else {
      Fail(data, Join(path, data_key), "expected a hex string or an array of bytes");
    }
    return bytes;
  }

  // Joins the name to the base directory; by the rules of std::filesystem, an absolute name
  // replaces the base instead. No size limit applies here, so callers with a limited target, such
  // as the FRU EEPROM, check the size afterwards.
  std::vector<uint8_t> FileBytes(const toml::table& t, const std::string& path, const char* key) const {
    const std::string name = RequireString(t, path, key);
    const std::filesystem::path full = std::filesystem::path(base_dir_) / name;
    std::string why;
    auto bytes = image::ReadFileBytes(full.string(), &why);
    if (!bytes) Fail(t.get(key), Join(path, key), "cannot read file \"" + full.string() + "\": " + why);
    return std::move(*bytes);
  }

 private:
  std::string file_;
  std::string base_dir_;
};

// Built on first use and shared by later calls. The names are those of the EFI constants; ReadBoot
// also takes a plain integer for a mode that is not listed.
const std::map<std::string, EFI_BOOT_MODE>& BootModeNames() {
  static const std::map<std::string, EFI_BOOT_MODE> names = {
      {"BOOT_WITH_FULL_CONFIGURATION", BOOT_WITH_FULL_CONFIGURATION},
      {"BOOT_WITH_MINIMAL_CONFIGURATION", BOOT_WITH_MINIMAL_CONFIGURATION},
      {"BOOT_ASSUMING_NO_CONFIGURATION_CHANGES", BOOT_ASSUMING_NO_CONFIGURATION_CHANGES},
      {"BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS", BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS},
      {"BOOT_WITH_DEFAULT_SETTINGS", BOOT_WITH_DEFAULT_SETTINGS},
      {"BOOT_ON_S4_RESUME", BOOT_ON_S4_RESUME},
      {"BOOT_ON_S5_RESUME", BOOT_ON_S5_RESUME},
      {"BOOT_WITH_MFG_MODE_SETTINGS", BOOT_WITH_MFG_MODE_SETTINGS},
      {"BOOT_ON_S2_RESUME", BOOT_ON_S2_RESUME},
      {"BOOT_ON_S3_RESUME", BOOT_ON_S3_RESUME},
      {"BOOT_ON_FLASH_UPDATE", BOOT_ON_FLASH_UPDATE},
      {"BOOT_IN_RECOVERY_MODE", BOOT_IN_RECOVERY_MODE},
  };
  return names;
}

// Each section's reader below stays a function of its own: inlined, they
// made ParseMachineDescription one huge function, slow to compile under the
// sanitizers.
[[gnu::noinline]] void ReadPch(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "pch");
  if (t == nullptr) return;
  r.Keys(*t, "pch", {"series", "device_id", "revision", "dmi_locked", "sideband_window_open", "smbus_present",
                     "tco_locked", "tco_never_expires", "tco1_status", "tco2_status"});
  std::string series;
  // String returns true only if the key was given, so without a series the default device id and
  // revision stay.
  if (r.String(*t, "pch", "series", series)) {
    if (series == "H") {
      s.machine.lpc_device_id = 0xA145;
      s.machine.lpc_revision = 0x31;
    } else if (series == "LP") {
      s.machine.lpc_device_id = 0x9D48;
      s.machine.lpc_revision = 0x21;
    } else {
      r.Fail(t->get("series"), "pch.series", "expected \"H\" or \"LP\"");
    }
  }
  // Read after the series so that explicit ids win over the pair it chose. With series "LP" and
  // revision 0x31, the device id is 0x9D48 but the revision 0x31 rather than 0x21.
  r.Uint(*t, "pch", "device_id", s.machine.lpc_device_id, 0xFFFF);
  r.Uint(*t, "pch", "revision", s.machine.lpc_revision, 0xFF);
  PchMachineConfig& pch = s.machine.pch;
  r.Bool(*t, "pch", "dmi_locked", pch.dmi_locked);
  r.Bool(*t, "pch", "sideband_window_open", pch.sideband_window_open);
  r.Bool(*t, "pch", "smbus_present", pch.smbus_present);
  r.Bool(*t, "pch", "tco_locked", pch.tco_locked);
  r.Bool(*t, "pch", "tco_never_expires", pch.tco_never_expires);
  r.Uint(*t, "pch", "tco1_status", pch.tco1_status, 0xFFFF);
  r.Uint(*t, "pch", "tco2_status", pch.tco2_status, 0xFFFF);
}

// The board: its FRU EEPROM on the SMBus, and the SMBus host's faults.
[[gnu::noinline]] void ReadBoard(const Reader& r, const toml::table& root, Scenario& s) {
  if (const toml::table* t = r.Table(root, "", "board")) {
    r.Keys(*t, "board", {"fru", "product_name", "manufacturer", "fru_file"});
    // Stays empty when the key is absent, which the code below uses to tell "not stated" from a
    // stated "absent".
    std::string fru;
    if (r.String(*t, "board", "fru", fru)) {
      if (fru == "present") {
        s.machine.fru.present = true;
      } else if (fru == "absent") {
        s.machine.fru.present = false;
      } else if (fru == "no-ack") {
        // The device must be present to refuse: absence and a missing acknowledge are separate
        // settings in the configuration.
        s.machine.fru.present = true;
        s.machine.fru.no_acknowledge = true;
      } else {
        r.Fail(t->get("fru"), "board.fru", "expected \"present\", \"absent\" or \"no-ack\"");
      }
    }
    const bool named = r.String(*t, "board", "product_name", s.machine.fru.fields.product_name);
    const bool maker = r.String(*t, "board", "manufacturer", s.machine.fru.fields.manufacturer);
    // Naming the board's contents puts an EEPROM there unless fru says otherwise.
    if ((named || maker) && fru.empty()) s.machine.fru.present = true;
    // A whole image and a product name would both determine the name field, so the pair is
    // refused. The image also puts the EEPROM there whatever fru says, and its size is checked
    // here because FileBytes reads files of any length.
    if (t->get("fru_file") != nullptr) {
      if (named) r.Fail(t->get("fru_file"), "board.fru_file", "give product_name or fru_file, not both");
      s.machine.fru.image = r.FileBytes(*t, "board", "fru_file");
      if (s.machine.fru.image.size() > kFruEepromSize) r.Fail(t->get("fru_file"), "board.fru_file", "larger than 256 bytes");
      s.machine.fru.present = true;
    }
    for (const char* key : {"product_name", "manufacturer"}) {
      const toml::node* node = t->get(key);
      // The FRU type/length byte has six bits for the length, hence at most 63. Length 1 is
      // excluded because with the text type it makes 0xC1, the format's mark for the end of the
      // fields. as_string() cannot be null here: the String calls above have already refused other
      // types.
      if (node != nullptr && (node->as_string()->get().size() > 63 || node->as_string()->get().size() == 1)) {
        r.Fail(node, std::string("board.") + key, "a FRU field holds 0 or 2 to 63 bytes");
      }
    }
  }
  if (const toml::table* t = r.Table(root, "", "smbus")) {
    // These flags go into the configuration the machine is built from. A [[fault]] entry for the
    // same host is different: ApplyScenario enters it on the finished device.
    r.Keys(*t, "smbus", {"stuck_busy", "bus_error", "never_completes", "crc_error", "in_use"});
    r.Bool(*t, "smbus", "stuck_busy", s.machine.smbus_host.stuck_busy);
    r.Bool(*t, "smbus", "bus_error", s.machine.smbus_host.bus_error);
    r.Bool(*t, "smbus", "never_completes", s.machine.smbus_host.never_completes);
    r.Bool(*t, "smbus", "crc_error", s.machine.smbus_host.crc_error);
    r.Bool(*t, "smbus", "in_use", s.machine.smbus_host.in_use);
  }
}

// SPD EEPROMs of the memory modules on the SMBus; after the board, whose FRU
// EEPROM holds 0xAE.
[[gnu::noinline]] void ReadSpdDevices(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::array* a = r.Array(root, "", "spd");
  if (a == nullptr) return;
  // Addresses seen so far; insert reports false in its second member for a repeat, which is how
  // two devices at one address are caught.
  std::set<uint8_t> taken;
  for (const auto& node : *a) {
    const toml::table& e = r.TableItem(node, "spd");
    r.Keys(e, "spd", {"address", "type", "profile", "file", "bytes", "set", "pec", "wrong_pec", "no_ack"});
    SpdDeviceConfig d;
    if (!r.Uint(e, "spd", "address", d.address, 0xFE)) r.Fail(&e, "spd.address", "missing");
    const toml::node* at = e.get("address");
    // The address is the whole byte sent on the bus, whose lowest bit is the read/write flag. 0xA0
    // therefore stands for the 7-bit address 0x50, and an odd value would name no device of its
    // own.
    if (d.address & 1) r.Fail(at, "spd.address", "expected an even slave address byte such as 0xA0");
    if (d.address == 0x6C || d.address == 0x6E) r.Fail(at, "spd.address", "0x6C and 0x6E select DDR4 SPD pages");
    // Relies on ReadBoard having run, as it settles whether the FRU EEPROM is there. On the
    // default machine it is not, and an SPD device may then take 0xAE.
    if (d.address == 0xAE && s.machine.fru.present) r.Fail(at, "spd.address", "0xAE is the board's FRU EEPROM");
    if (!taken.insert(d.address).second) r.Fail(at, "spd.address", "two SPD devices at one address");

    const std::string type = r.RequireString(e, "spd", "type");
    if (type == "ddr3") {
      d.type = SpdType::Ddr3;
    } else if (type == "ddr4") {
      d.type = SpdType::Ddr4;
    } else if (type == "lpddr3") {
      d.type = SpdType::Lpddr3;
    } else {
      r.Fail(e.get("type"), "spd.type", "expected \"ddr3\", \"ddr4\" or \"lpddr3\"");
    }
    const size_t capacity = SpdCapacity(d.type);
    d.bytes = r.Bytes(e, "spd", false, "bytes", "file");
    // The node the contents came from, or null if neither key was given. Bytes has already refused
    // both together, so choosing file first hides nothing. Null later means "build an image", and
    // otherwise the node gives errors their line.
    const toml::node* given = e.get("file") != nullptr ? e.get("file") : e.get("bytes");
    if (d.bytes.size() > capacity) {
      r.Fail(given, given == e.get("file") ? "spd.file" : "spd.bytes",
             "larger than the " + std::to_string(capacity) + " bytes of a " + type + " SPD");
    }
    bool profile = true;
    // Bool returns true when the key is present, whatever its value, so even "profile = false" is
    // refused next to given bytes: the flag only steers BuildSpdImage.
    if (r.Bool(e, "spd", "profile", profile) && given != nullptr) {
      r.Fail(e.get("profile"), "spd.profile", "applies to the built image, not to given bytes");
    }
    if (given == nullptr) d.bytes = BuildSpdImage(d.type, profile);
    // An empty file or byte string is an error rather than a request for the built image; only
    // leaving out both keys asks for that.
    if (given != nullptr && d.bytes.empty()) r.Fail(given, given == e.get("file") ? "spd.file" : "spd.bytes", "empty");
    // The edits come after the contents are settled, so they work on built and given images alike.
    // They apply in the order written, and a later entry for the same offset wins.
    if (const toml::array* set = r.Array(e, "spd", "set")) {
      for (const auto& item : *set) {
        const toml::table& b = r.TableItem(item, "spd.set");
        r.Keys(b, "spd.set", {"offset", "value"});
        uint16_t offset = 0;
        uint8_t value = 0;
        if (!r.Uint(b, "spd.set", "offset", offset, capacity - 1)) r.Fail(&b, "spd.set.offset", "missing");
        if (!r.Uint(b, "spd.set", "value", value, 0xFF)) r.Fail(&b, "spd.set.value", "missing");
        // Given bytes may be shorter than the device. If 128 bytes were given and the type's
        // capacity allows offset 300, the image grows to 301 bytes: 128 to 299 read 0xFF and 300
        // takes the value. The limit passed to Uint keeps the result within the capacity.
        if (offset >= d.bytes.size()) d.bytes.resize(offset + 1u, 0xFF);  // erased up to it
        d.bytes[offset] = value;
      }
    }
    r.Bool(e, "spd", "pec", d.pec);
    r.Bool(e, "spd", "wrong_pec", d.wrong_pec);
    r.Bool(e, "spd", "no_ack", d.no_acknowledge);
    s.machine.spd_devices.push_back(std::move(d));
  }
}

// What the PCH policy probes: HSIO lane owners, the LAN's lane and its two other probes.
[[gnu::noinline]] void ReadHsio(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "hsio");
  if (t == nullptr) return;
  r.Keys(*t, "hsio", {"lane_owners", "lan_lane", "lan_disabled_in_pmc", "spi_bar", "lan_region"});
  if (const toml::array* a = r.Array(*t, "hsio", "lane_owners")) {
    // The size must be exact because the loop below indexes four elements without further checks.
    // The registers are four bytes apart: element 0 is offset 0x250 and element 3 is 0x25C.
    if (a->size() != 4) r.Fail(a, "hsio.lane_owners", "expected four 32-bit registers (0xCF:0x250-0x25C)");
    for (size_t index = 0; index < 4; ++index) {
      const toml::node& node = *a->get(index);
      if (!node.is_integer() || node.as_integer()->get() < 0 || node.as_integer()->get() > 0xFFFFFFFFll) {
        r.Fail(&node, "hsio.lane_owners", "expected an integer 0-0xFFFFFFFF");
      }
      s.machine.hsio.lane_owners[index] = uint32_t(node.as_integer()->get());
    }
  }
  r.Uint(*t, "hsio", "lan_lane", s.machine.hsio.lan_lane, 0xFFFFFFFF);
  r.Bool(*t, "hsio", "lan_disabled_in_pmc", s.machine.hsio.lan_disabled_in_pmc);
  r.Uint(*t, "hsio", "spi_bar", s.machine.hsio.spi_bar, 0xFFFFFFFF);
  r.Uint(*t, "hsio", "lan_region", s.machine.hsio.lan_region, 0xFFFFFFFF);
}

[[gnu::noinline]] void ReadProcessor(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "processor");
  if (t == nullptr) return;
  r.Keys(*t, "processor", {"tsc_hz", "cpuid", "msr", "getsec_capabilities", "random_failures", "random_broken"});
  r.Uint(*t, "processor", "random_failures", s.machine.random_fail_first, 0xFFFFFFFF);
  r.Bool(*t, "processor", "random_broken", s.machine.random_always_fail);
  r.Uint(*t, "processor", "tsc_hz", s.machine.tsc_hz, 8000000000ull);
  r.Uint(*t, "processor", "getsec_capabilities", s.machine.getsec_capabilities, 0xFFFFFFFF);
  // Uint has only an upper limit, so zero needs its own test. VirtualTimeBudgetNs divides by this
  // frequency, and a zero would make that division undefined.
  if (s.machine.tsc_hz == 0) r.Fail(t->get("tsc_hz"), "processor.tsc_hz", "value out of range");
  if (const toml::array* a = r.Array(*t, "processor", "cpuid")) {
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "processor.cpuid");
      r.Keys(e, "processor.cpuid", {"leaf", "eax", "ebx", "ecx", "edx"});
      uint32_t leaf = 0;
      if (!r.Uint(e, "processor.cpuid", "leaf", leaf, 0xFFFFFFFF)) r.Fail(&e, "processor.cpuid.leaf", "missing");
      // Registers the entry leaves out keep CpuIdResult's initial values. The four are stored as
      // one result for the leaf, and ApplyScenario hands them over in the order of the list.
      CpuIdResult result;
      r.Uint(e, "processor.cpuid", "eax", result.eax, 0xFFFFFFFF);
      r.Uint(e, "processor.cpuid", "ebx", result.ebx, 0xFFFFFFFF);
      r.Uint(e, "processor.cpuid", "ecx", result.ecx, 0xFFFFFFFF);
      r.Uint(e, "processor.cpuid", "edx", result.edx, 0xFFFFFFFF);
      s.cpuid.emplace_back(leaf, result);
    }
  }
  if (const toml::array* a = r.Array(*t, "processor", "msr")) {
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "processor.msr");
      r.Keys(e, "processor.msr", {"index", "value"});
      uint32_t index = 0;
      uint64_t value = 0;
      if (!r.Uint(e, "processor.msr", "index", index, 0xFFFFFFFF)) r.Fail(&e, "processor.msr.index", "missing");
      // U64 rather than Uint, because an MSR value can have bit 63 set, which a TOML integer
      // cannot express; such a value is written as a hex string.
      if (!r.U64(e, "processor.msr", "value", value)) r.Fail(&e, "processor.msr.value", "missing");
      s.msrs.emplace_back(index, value);
    }
  }
}

// The board controller the module reads the board revision from.
[[gnu::noinline]] void ReadBoardController(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "board_controller");
  if (t == nullptr) return;
  BoardControllerConfig& c = s.machine.board_controller;
  r.Keys(*t, "board_controller", {"present", "revision", "ready_after_reads", "never_ready", "home_page", "registers"});
  r.Bool(*t, "board_controller", "present", c.present);
  r.Uint(*t, "board_controller", "revision", c.revision_code, 0xFF);
  r.Uint(*t, "board_controller", "ready_after_reads", c.ready_after_reads, 0xFFFFFFFF);
  r.Bool(*t, "board_controller", "never_ready", c.never_ready);
  r.Uint(*t, "board_controller", "home_page", c.home_page, 0xFF);
  if (const toml::array* a = r.Array(*t, "board_controller", "registers")) {
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "board_controller.registers");
      r.Keys(e, "board_controller.registers", {"page", "port", "value"});
      uint8_t page = 0, value = 0;
      uint16_t port = 0;
      if (!r.Uint(e, "board_controller.registers", "page", page, 0xFF)) {
        r.Fail(&e, "board_controller.registers.page", "missing");
      }
      if (!r.Uint(e, "board_controller.registers", "port", port, BoardController::kLastPort)) {
        r.Fail(&e, "board_controller.registers.port", "missing");
      }
      // Uint has checked only the upper end, kLastPort. This adds the lower end and refuses the
      // two ports that handle the page selection itself, which are not stored per page.
      if (port < BoardController::kFirstPort || port == BoardController::kPageSelect ||
          port == BoardController::kHomePage) {
        r.Fail(e.get("port"), "board_controller.registers.port",
               "value out of range: 0x900-0xA02, not 0x9FF (page select)");
      }
      if (!r.Uint(e, "board_controller.registers", "value", value, 0xFF)) {
        r.Fail(&e, "board_controller.registers.value", "missing");
      }
      // Page and port share one key, with the port in the low 16 bits: page 2, port 0x950 gives
      // 0x20950. The port always fits those bits, so different pairs cannot collide, and a
      // repeated pair overwrites the earlier value.
      c.registers[uint32_t(page) << 16 | port] = value;
    }
  }
}

[[gnu::noinline]] void ReadChipset(const Reader& r, const toml::table& root, Scenario& s) {
  if (const toml::table* t = r.Table(root, "", "host_bridge")) {
    r.Keys(*t, "host_bridge", {"device_id"});
    r.Uint(*t, "host_bridge", "device_id", s.machine.host_bridge_device_id, 0xFFFF);
  }
  if (const toml::table* t = r.Table(root, "", "pmc")) {
    r.Keys(*t, "pmc", {"present", "a4", "a5"});
    r.Bool(*t, "pmc", "present", s.machine.pmc_present);
    r.Uint(*t, "pmc", "a4", s.machine.pmc_a4, 0xFF);
    r.Uint(*t, "pmc", "a5", s.machine.pmc_a5, 0xFF);
  }
  if (const toml::array* a = r.Array(root, "", "me_function")) {
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "me_function");
      r.Keys(e, "me_function", {"function", "device_id", "present", "bar", "low_power", "busy", "never_completes",
                                "transition_ns", "keep_alone"});
      uint8_t function = 0;
      // The limit of 4 is also the bounds check for the three arrays indexed by function below, so
      // it must not exceed their last index. Two entries for one function are accepted and merge,
      // the later one winning for the keys it gives.
      if (!r.Uint(e, "me_function", "function", function, 4)) r.Fail(&e, "me_function.function", "missing");
      r.Uint(e, "me_function", "device_id", s.machine.me_device_ids[function], 0xFFFF);
      r.Bool(e, "me_function", "present", s.machine.me_present[function]);
      MeFunctionBehaviour& me = s.machine.pch.me[function];
      std::string bar;
      // Without this key the function keeps its default BAR form; an unknown name is refused
      // instead of falling back to that default.
      if (r.String(e, "me_function", "bar", bar)) {
        static const std::map<std::string, MeBarForm> forms = {{"memory32", MeBarForm::Memory32},
                                                               {"memory64", MeBarForm::Memory64},
                                                               {"zero", MeBarForm::Zero},
                                                               {"all-ones-32", MeBarForm::AllOnes32},
                                                               {"all-ones-64", MeBarForm::AllOnes64}};
        const auto it = forms.find(bar);
        if (it == forms.end()) {
          r.Fail(e.get("bar"), "me_function.bar",
                 "expected \"memory32\", \"memory64\", \"zero\", \"all-ones-32\" or \"all-ones-64\"");
        }
        me.bar = it->second;
      }
      r.Bool(e, "me_function", "low_power", me.low_power_at_reset);
      r.Bool(e, "me_function", "busy", me.busy_at_reset);
      r.Bool(e, "me_function", "never_completes", me.never_completes);
      r.Uint(e, "me_function", "transition_ns", me.transition_ns, 1000000000);
      r.Uint(e, "me_function", "keep_alone", me.register_a0, 0xFFFFFFFF);
    }
  }
}

// The two I/O expanders on the I2C bus and how each fails on the wire.
[[gnu::noinline]] void ReadExpanders(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::array* a = r.Array(root, "", "expander");
  if (a == nullptr) return;
  std::set<uint8_t> seen;
  for (const auto& node : *a) {
    const toml::table& e = r.TableItem(node, "expander");
    r.Keys(e, "expander", {"address", "fault"});
    uint8_t address = 0;
    if (!r.Uint(e, "expander", "address", address, 0x7F)) r.Fail(&e, "expander.address", "missing");
    // Only these two addresses are valid, and the subtraction of 0x22 further down relies on it to
    // stay within the two elements of expander_present.
    if (address != 0x22 && address != 0x23) {
      r.Fail(e.get("address"), "expander.address", "expected 0x22 (expander 0) or 0x23 (expander 1)");
    }
    if (!seen.insert(address).second) r.Fail(e.get("address"), "expander.address", "given twice");
    // "absent" shares None with "none" because a missing chip is not a fault on the wire; it is
    // recorded in expander_present instead.
    static const std::map<std::string, I2cTargetFault> faults = {{"none", I2cTargetFault::None},
                                                                 {"absent", I2cTargetFault::None},
                                                                 {"no-ack", I2cTargetFault::NoAck},
                                                                 {"data-no-ack", I2cTargetFault::DataNoAck},
                                                                 {"stuck", I2cTargetFault::HoldsClock}};
    const std::string fault = r.RequireString(e, "expander", "fault");
    const auto it = faults.find(fault);
    if (it == faults.end()) {
      r.Fail(e.get("fault"), "expander.fault",
             "expected \"none\", \"absent\", \"no-ack\", \"data-no-ack\" or \"stuck\"");
    }
    // Address 0x22 is index 0 and 0x23 index 1. Any fault but "absent" marks the chip as present,
    // since only a chip that is there can refuse or hold the clock.
    s.machine.expander_present[address - 0x22] = fault != "absent";
    // The map holds entries for real faults only, so None removes one rather than storing it.
    if (it->second == I2cTargetFault::None) {
      s.machine.i2c.target_faults.erase(address);
    } else {
      s.machine.i2c.target_faults[address] = it->second;
    }
  }
}

// The processor's mailboxes, which the call table's mailbox services poll.
[[gnu::noinline]] void ReadMailboxes(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::array* a = r.Array(root, "", "mailbox");
  if (a == nullptr) return;
  std::set<unsigned> seen;
  for (const auto& node : *a) {
    const toml::table& e = r.TableItem(node, "mailbox");
    r.Keys(e, "mailbox", {"type", "stuck_busy", "busy_at_start_ns", "latency_ns", "unstable", "completion"});
    unsigned type = 0;
    if (!r.Uint(e, "mailbox", "type", type, 3)) r.Fail(&e, "mailbox.type", "missing");
    // Types count from 1 while the array counts from 0. Zero must be refused before the
    // subtraction below, where the unsigned value would wrap to a huge index.
    if (type == 0) r.Fail(e.get("type"), "mailbox.type", "expected 1 (memory-mapped), 2 (MSR 0x150) or 3 (MSRs 0x607/0x608)");
    if (!seen.insert(type).second) r.Fail(e.get("type"), "mailbox.type", "given twice");
    MailboxBehaviour& m = s.machine.mailboxes[type - 1];
    r.Bool(e, "mailbox", "stuck_busy", m.stuck_busy);
    r.Uint(e, "mailbox", "busy_at_start_ns", m.busy_at_start_ns, 1000000000);
    r.Uint(e, "mailbox", "latency_ns", m.latency_ns, 1000000000);
    r.Bool(e, "mailbox", "unstable", m.unstable);
    r.Uint(e, "mailbox", "completion", m.completion, 0xFF);
  }
}

// The real-time clock the call table's clock service reads.
[[gnu::noinline]] void ReadRtc(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "rtc");
  if (t == nullptr) return;
  r.Keys(*t, "rtc", {"time", "update_in_progress_reads", "update_stuck"});
  std::string time;
  if (r.String(*t, "rtc", "time", time)) {
    unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    char end = 0;
    // The final %c exists to catch trailing text: a clean string converts six fields, while one
    // more character after the seconds makes the result 7 and fails the test. The field widths
    // keep each number short, and too few fields give a count below 6.
    const int n = std::sscanf(time.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month, &day, &hours, &minutes,
                              &seconds, &end);
    if (n != 6 || year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 ||
        minutes > 59 || seconds > 59) {
      r.Fail(t->get("time"), "rtc.time", "expected \"YYYY-MM-DD hh:mm:ss\" with a year 2000-2099");
    }
    // Seconds come first and the year last, stored as its distance from 2000: 2037 becomes 37. The
    // range check above ensures that each part fits its byte.
    s.machine.rtc_time = {uint8_t(seconds), uint8_t(minutes), uint8_t(hours), uint8_t(day), uint8_t(month),
                          uint8_t(year - 2000)};
  }
  r.Uint(*t, "rtc", "update_in_progress_reads", s.machine.rtc_update_reads, 0xFFFFFFFF);
  r.Bool(*t, "rtc", "update_stuck", s.machine.rtc_update_stuck);
}

// The memory-training code's calls, scripted: each a call-table service and
// its arguments, checked here against what the service touches.
[[gnu::noinline]] void ReadMemoryInitCalls(const Reader& r, const toml::table& root, Scenario& s) {
  using training::ScriptedArgument;
  const toml::array* a = r.Array(root, "", "memory_init_call");
  if (a == nullptr) return;
  const std::string path = "memory_init_call";
  constexpr size_t kMaxCalls = 256;
  constexpr size_t kMaxBufferBytes = 0x10000;
  if (a->size() > kMaxCalls) r.Fail(a, path, "at most 256 calls");
  for (const auto& node : *a) {
    const toml::table& e = r.TableItem(node, path);
    r.Keys(e, path, {"service", "arguments"});
    training::ScriptedCall call;
    call.service = r.RequireString(e, path, "service");
    // Kept with the call because the line can no longer be found once the parsed tree is gone.
    call.line = e.source().begin.line;
    // Looked up before the arguments are read, because ResolveScriptedCall checks them against the
    // service and takes it by reference.
    const training::CallTableService* service = training::FindCallTableService(call.service);
    if (service == nullptr) {
      r.Fail(e.get("service"), path + ".service",
             "no call-table service \"" + call.service + "\" (IoRead8 ... SetPmcConfigBit26, as named in the report)");
    }
    const std::string at = path + ".arguments";
    if (const toml::array* args = r.Array(e, path, "arguments")) {
      for (const auto& item : *args) {
        ScriptedArgument x;
        if (item.is_integer()) {
          if (item.as_integer()->get() < 0) r.Fail(&item, at, "value out of range");
          x.value = static_cast<uint64_t>(item.as_integer()->get());
        } else if (item.is_string()) {
          // 64-bit values beyond a TOML integer.
          const std::string text = item.as_string()->get();
          char* end = nullptr;
          errno = 0;
          x.value = std::strtoull(text.c_str(), &end, 0);
          // strtoull accepts a minus sign and wraps, so "-1" would turn into 0xFFFFFFFFFFFFFFFF
          // without the last test. The others refuse empty text, trailing characters and values
          // beyond 64 bits.
          if (text.empty() || *end != 0 || errno != 0 || text[0] == '-') {
            r.Fail(&item, at, "expected an integer, a hex string such as \"0xFFFFFFFF00000000\" or a buffer");
          }
        } else if (item.is_table()) {
          const toml::table& b = *item.as_table();
          r.Keys(b, at, {"bytes", "size", "text", "argument", "offset"});
          // The argument key alone decides the form: with it the table points into another
          // argument's buffer, without it the table describes a new buffer. The keys of the other
          // form are then refused, so a mixed table is not read halfway.
          if (b.get("argument") != nullptr) {
            x.form = ScriptedArgument::Form::Reference;
            if (b.get("bytes") != nullptr || b.get("size") != nullptr || b.get("text") != nullptr) {
              r.Fail(&b, at, "a reference to another argument's buffer takes only argument and offset");
            }
            r.Uint(b, at, "argument", x.argument, 64);
            // The description counts arguments from 1 and the stored index from 0, so "argument =
            // 2" is stored as 1. Zero must go first, as the subtraction would wrap. Whether the
            // argument exists is not tested here, since later ones are still unread; the complete
            // list goes to ResolveScriptedCall.
            if (x.argument == 0) r.Fail(b.get("argument"), at + ".argument", "arguments count from 1");
            x.argument -= 1;
            r.Uint(b, at, "offset", x.offset, kMaxBufferBytes);
          } else {
            x.form = ScriptedArgument::Form::Buffer;
            if (b.get("offset") != nullptr) r.Fail(b.get("offset"), at + ".offset", "offset goes with argument");
            std::string text;
            if (r.String(b, at, "text", text)) {
              if (b.get("bytes") != nullptr) r.Fail(b.get("text"), at + ".text", "give bytes or text, not both");
              x.bytes.assign(text.begin(), text.end());
              // The terminating zero belongs to the buffer and counts towards its size: text "AB"
              // takes three bytes, so a size of 2 with it is refused. It also makes an empty text
              // a valid one-byte buffer.
              x.bytes.push_back(0);
            } else {
              x.bytes = r.Bytes(b, at, false, "bytes", "bytes_file");
            }
            uint32_t size = 0;
            // The size can only extend the contents, never cut them. Bytes "00 11" with size 16
            // give those two bytes and 14 zeros; a size alone gives a buffer of zeros.
            if (r.Uint(b, at, "size", size, kMaxBufferBytes)) {
              if (size < x.bytes.size()) r.Fail(b.get("size"), at + ".size", "smaller than the bytes given");
              x.bytes.resize(size, 0);
            }
            if (x.bytes.empty()) r.Fail(&b, at, "a buffer needs bytes, text or a size");
            // Needed besides the limit on size, because bytes, text and files may be given without
            // one.
            if (x.bytes.size() > kMaxBufferBytes) r.Fail(&b, at, "larger than 65536 bytes");
          }
        } else {
          r.Fail(&item, at, "expected an integer, a hex string or a buffer such as { bytes = \"00 00\" }");
        }
        call.arguments.push_back(std::move(x));
      }
    }
    // Runs once the list is complete, as a reference may name an argument that comes later. An
    // empty string means the call is accepted; otherwise the text becomes the error message.
    const std::string problem = training::ResolveScriptedCall(*service, call.arguments);
    if (!problem.empty()) r.Fail(e.get("arguments") != nullptr ? e.get("arguments") : &e, at, problem);
    s.plan.memory_init_calls.push_back(std::move(call));
  }
}

// Services of the module's PPIs that later firmware calls once the boot is done.
[[gnu::noinline]] void ReadAfterBoot(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::array* a = r.Array(root, "", "after_boot");
  if (a == nullptr) return;
  for (const auto& node : *a) {
    const toml::table& e = r.TableItem(node, "after_boot");
    r.Keys(e, "after_boot", {"call"});
    const std::string call = r.RequireString(e, "after_boot", "call");
    const auto& names = ModulePpiCallNames();
    // Names are checked at parse time, so a wrong one fails with its line rather than after a
    // whole boot. Repeats are allowed, and the calls keep the order of the description.
    if (std::find(names.begin(), names.end(), call) == names.end()) {
      // The other PPIs the module publishes hold records, not services.
      r.Fail(e.get("call"), "after_boot.call",
             "expected \"reset\" (EFI_PEI_RESET_PPI's ResetSystem); the module's other PPIs publish records, and "
             "the call table's services are called with [[memory_init_call]]");
    }
    s.plan.after_boot.push_back(call);
  }
}

// An absent type means system memory. The three names cover the common cases, and an integer
// passes through unchanged for the rest. A value that is neither string nor integer fails inside
// RequireString.
uint32_t ResourceType(const Reader& r, const toml::table& e, const std::string& path) {
  const toml::node* node = e.get("type");
  if (node == nullptr) return EFI_RESOURCE_SYSTEM_MEMORY;
  if (node->is_integer()) {
    uint32_t type = 0;
    r.Uint(e, path, "type", type, 0xFFFFFFFF);
    return type;
  }
  const std::string name = r.RequireString(e, path, "type");
  if (name == "system") return EFI_RESOURCE_SYSTEM_MEMORY;
  if (name == "reserved") return EFI_RESOURCE_MEMORY_RESERVED;
  if (name == "mmio") return EFI_RESOURCE_MEMORY_MAPPED_IO;
  r.Fail(node, path + ".type", "expected \"system\", \"reserved\", \"mmio\" or a number");
}

[[gnu::noinline]] void ReadBoot(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "boot");
  if (t == nullptr) return;
  r.Keys(*t, "boot", {"mode", "wake_status", "sleep_type", "variable_service", "permanent_memory", "memory",
                      "heap_size", "acpi_timer_stopped", "ignore_resets", "memory_training"});
  if (const toml::node* mode = t->get("mode")) {
    if (mode->is_integer()) {
      r.Uint(*t, "boot", "mode", s.foundation.boot_mode, 0xFFFFFFFF);
    } else {
      const std::string name = r.RequireString(*t, "boot", "mode");
      auto it = BootModeNames().find(name);
      if (it == BootModeNames().end()) r.Fail(mode, "boot.mode", "unknown boot mode \"" + name + "\"");
      s.foundation.boot_mode = it->second;
    }
  }
  r.Bool(*t, "boot", "wake_status", s.machine.wake_status);
  if (const toml::node* sleep = t->get("sleep_type")) {
    if (sleep->is_string()) {
      const std::string name = sleep->as_string()->get();
      // The names map to sleep-type codes, not to the number in the name: S3 is 5, S4 is 6 and S5
      // is 7. An integer in the description is taken as the code itself, so 3 does not mean S3.
      const std::map<std::string, uint32_t> states = {{"S0", 0}, {"S3", 5}, {"S4", 6}, {"S5", 7}};
      auto it = states.find(name);
      if (it == states.end()) r.Fail(sleep, "boot.sleep_type", "expected \"S0\", \"S3\", \"S4\", \"S5\" or 0-7");
      s.machine.sleep_type = it->second;
    } else {
      r.Uint(*t, "boot", "sleep_type", s.machine.sleep_type, 7);
    }
  }
  std::string service;
  if (r.String(*t, "boot", "variable_service", service)) {
    if (service == "at-entry") {
      s.plan.variables = VariableService::AtEntry;
    } else if (service == "after-entry") {
      s.plan.variables = VariableService::AfterEntry;
    } else if (service == "never") {
      s.plan.variables = VariableService::Never;
    } else {
      r.Fail(t->get("variable_service"), "boot.variable_service", "expected \"at-entry\", \"after-entry\" or \"never\"");
    }
  }
  r.Bool(*t, "boot", "permanent_memory", s.plan.permanent_memory);
  r.Uint(*t, "boot", "heap_size", s.foundation.heap_size, kMaxHeapSize);
  // Completes the range, as Uint checks only the upper end. If the key is absent, get() returns
  // null and Fail copes with that.
  if (s.foundation.heap_size < 0x100) r.Fail(t->get("heap_size"), "boot.heap_size", "value out of range");
  r.Bool(*t, "boot", "acpi_timer_stopped", s.machine.acpi_timer_stopped);
  r.Bool(*t, "boot", "ignore_resets", s.machine.ignore_resets);
  r.Bool(*t, "boot", "memory_training", s.plan.run_memory_training);
  if (const toml::array* a = r.Array(*t, "boot", "memory")) {
    // A memory list replaces the default resources rather than adding to them, so an empty array
    // leaves none. Without the key the defaults stay.
    s.plan.resources.clear();
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "boot.memory");
      r.Keys(e, "boot.memory", {"type", "attributes", "base", "length"});
      uint32_t attributes = 0x3C07;
      uint64_t base = 0, length = 0;
      r.Uint(e, "boot.memory", "attributes", attributes, 0xFFFFFFFF);
      if (!r.U64(e, "boot.memory", "base", base)) r.Fail(&e, "boot.memory.base", "missing");
      if (!r.U64(e, "boot.memory", "length", length)) r.Fail(&e, "boot.memory.length", "missing");
      // Adds one descriptor per entry, in the order given. Base and length are read with U64 and
      // have no defaults, while the type falls back to system memory in ResourceType.
      s.plan.resources.push_back(ResourceDescriptor(ResourceType(r, e, "boot.memory"), attributes, base, length));
    }
  }
}

// The PPIs other modules provide before this one runs.
[[gnu::noinline]] void ReadOutsidePpis(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "ppis");
  if (t == nullptr) return;
  r.Keys(*t, "ppis", {"capsule", "cache", "sgx_state_change", "settings_guard", "pcd"});
  std::string capsule;
  if (r.String(*t, "ppis", "capsule", capsule)) {
    if (capsule != "absent" && capsule != "none" && capsule != "pending") {
      r.Fail(t->get("capsule"), "ppis.capsule", "expected \"absent\", \"none\" or \"pending\"");
    }
    // Splits one word into two flags: "absent" gives neither, "none" a PPI with no capsule
    // waiting, and "pending" both.
    s.plan.capsule.present = capsule != "absent";
    s.plan.capsule.pending = capsule == "pending";
  }
  r.Bool(*t, "ppis", "cache", s.plan.cache.present);
  r.Bool(*t, "ppis", "sgx_state_change", s.plan.sgx_state_change.present);
  r.Bool(*t, "ppis", "pcd", s.plan.pcd.present);
  // The settings guard: present when its answer is given.
  if (r.Uint(*t, "ppis", "settings_guard", s.plan.settings_guard.answer, 0xFF)) s.plan.settings_guard.present = true;
}

// Memory configuration: the integrated graphics device.
[[gnu::noinline]] void ReadMemoryConfiguration(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "integrated_graphics");
  if (t == nullptr) return;
  r.Keys(*t, "integrated_graphics", {"present", "vendor_id", "device_id"});
  r.Bool(*t, "integrated_graphics", "present", s.machine.graphics.present);
  r.Uint(*t, "integrated_graphics", "vendor_id", s.machine.graphics.vendor_id, 0xFFFF);
  r.Uint(*t, "integrated_graphics", "device_id", s.machine.graphics.device_id, 0xFFFF);
}

// A patch names the SKUs it serves; the store's own section serves SKU 0 unless told otherwise.
std::vector<uint16_t> Skus(const Reader& r, const toml::table& t, const std::string& path, bool required) {
  std::vector<uint16_t> skus;
  const toml::array* a = r.Array(t, path, "skus");
  // Only a missing key yields the default SKU 0; an empty array is taken literally and gives an
  // empty list. For patches the key is required, because a patch without SKUs would not say whom
  // it serves.
  if (a == nullptr && !required) return {0};
  if (a == nullptr) r.Fail(&t, path + ".skus", "missing");
  for (const auto& item : *a) {
    if (!item.is_integer() || item.as_integer()->get() < 0 || item.as_integer()->get() > 0xFFFF) {
      r.Fail(&item, path + ".skus", "expected SKU ids 0-0xFFFF");
    }
    skus.push_back(static_cast<uint16_t>(item.as_integer()->get()));
  }
  return skus;
}

// Pairs the standard default set with each SKU, in order: SKUs 0 and 3 give two entries that share
// one section.
SectionEntries Entries(const std::vector<uint16_t>& skus) {
  SectionEntries entries;
  for (uint16_t sku : skus) entries.emplace_back(kDefaultSetStandard, sku);
  return entries;
}

// The board's default variable store, built into a firmware volume of its
// own that follows the [[volume]] files.
[[gnu::noinline]] void ReadDefaultStore(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "default_store");
  if (t == nullptr) return;
  const std::string path = "default_store";
  r.Keys(*t, path, {"format", "skus", "variable", "patch"});
  StoreSpec store;
  std::string format = "authenticated";
  r.String(*t, path, "format", format);
  if (format != "authenticated" && format != "plain") {
    r.Fail(t->get("format"), path + ".format", "expected \"authenticated\" or \"plain\"");
  }
  store.format = format == "plain" ? StoreFormat::Plain : StoreFormat::Authenticated;
  // Settled before the store is laid out, because the number of entries in the first section goes
  // into the layout calculation below.
  const SectionEntries first = Entries(Skus(r, *t, path, false));
  // The names as written in the description, index for index with store.variables. Patch records
  // search this list, which avoids converting names back from UTF-16.
  std::vector<std::string> names;
  if (const toml::array* a = r.Array(*t, path, "variable")) {
    for (const auto& node : *a) {
      const std::string at = path + ".variable";
      const toml::table& e = r.TableItem(node, at);
      r.Keys(e, at, {"name", "guid", "attributes", "state", "data", "data_file"});
      StoreVariable v;
      names.push_back(r.RequireString(e, at, "name"));
      v.name = ToUtf16(names.back());
      v.guid = r.Guid(e, at, "guid");
      r.Uint(e, at, "attributes", v.attributes, 0xFFFFFFFF);
      r.Uint(e, at, "state", v.state, 0xFF);
      v.data = r.Bytes(e, at, false);
      store.variables.push_back(std::move(v));
    }
  }
  // Built here only to learn where each variable's data lands, so that patch records can name a
  // variable instead of an offset. It must follow the loop above, as one more variable would
  // change the layout, and it uses the same store and entry count as DefaultStoreSections below.
  const StoreImage layout = BuildVariableStore(store, FirstSectionStorePhase(first.size()));
  std::vector<DefaultStorePatch> patches;
  if (const toml::array* a = r.Array(*t, path, "patch")) {
    for (const auto& node : *a) {
      const std::string at = path + ".patch";
      const toml::table& e = r.TableItem(node, at);
      r.Keys(e, at, {"skus", "records"});
      DefaultStorePatch patch;
      patch.entries = Entries(Skus(r, e, at, true));
      if (const toml::array* records = r.Array(e, at, "records")) {
        for (const auto& item : *records) {
          const std::string rec = at + ".records";
          const toml::table& record = r.TableItem(item, rec);
          r.Keys(record, rec, {"offset", "variable", "byte", "value"});
          uint16_t offset = 0;
          uint8_t value = 0;
          if (!r.Uint(record, rec, "value", value, 0xFF)) r.Fail(&record, rec + ".value", "missing");
          std::string variable;
          if (r.String(record, rec, "variable", variable)) {
            // A byte of a named variable's data, wherever the store puts it.
            size_t index = 0;
            while (index < names.size() && names[index] != variable) ++index;
            // The search compares names only, so of two variables with one name under different
            // GUIDs, the first listed is taken.
            if (index == names.size()) r.Fail(record.get("variable"), rec + ".variable", "no such variable");
            uint32_t byte = 0;
            r.Uint(record, rec, "byte", byte, 0xFFFF);
            // The byte defaults to 0, so a record for a variable without data fails here too,
            // instead of reaching whatever follows it in the store.
            if (byte >= store.variables[index].data.size()) r.Fail(&record, rec + ".byte", "beyond the variable's data");
            // Turns a position within the variable into one within the store: if the data starts
            // at 0x120, byte 4 becomes offset 0x124.
            offset = static_cast<uint16_t>(layout.data_offsets[index] + byte);
          } else if (!r.Uint(record, rec, "offset", offset, 0xFFFF)) {
            r.Fail(&record, rec + ".offset", "missing (give offset, or variable and byte)");
          }
          patch.records.emplace_back(offset, value);
        }
      }
      patches.push_back(std::move(patch));
    }
  }
  // Each section body becomes a raw section of a single freeform file, and that file is the whole
  // content of the volume. The order of the sections is the one DefaultStoreSections returns.
  image::FileSpec file;
  file.name = DefaultStoreFileGuid;
  file.type = EFI_FV_FILETYPE_FREEFORM;
  for (auto& body : DefaultStoreSections(store, first, patches)) file.sections.push_back(image::RawSection(body));
  std::string error;
  auto volume = image::BuildVolume({}, {file}, &error);
  if (!volume) r.Fail(t, path, error);
  // Appended last, so it follows the [[volume]] files only because ReadData runs before this
  // reader.
  s.volumes.push_back(std::move(*volume));
}

[[gnu::noinline]] void ReadData(const Reader& r, const toml::table& root, Scenario& s) {
  if (const toml::array* a = r.Array(root, "", "variable")) {
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "variable");
      r.Keys(e, "variable", {"name", "guid", "attributes", "data", "data_file", "fail_status"});
      VariableSpec v;
      v.name = ToUtf16(r.RequireString(e, "variable", "name"));
      v.guid = r.Guid(e, "variable", "guid");
      v.attributes = kDefaultVariableAttributes;
      r.Uint(e, "variable", "attributes", v.attributes, 0xFFFFFFFF);
      r.Uint(e, "variable", "fail_status", v.fail_status, 0xFFFFFFFF);
      // Data may be left out only when the variable is set to report a failure, so fail_status has
      // to be read first. An ordinary variable without data is an error.
      v.data = r.Bytes(e, "variable", v.fail_status == 0);
      s.variables.push_back(std::move(v));
    }
  }
  if (const toml::array* a = r.Array(root, "", "hob")) {
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "hob");
      r.Keys(e, "hob", {"guid", "data", "data_file"});
      HobSpec h{r.Guid(e, "hob", "guid"), r.Bytes(e, "hob", false)};
      // A HOB's length field has 16 bits and is a multiple of 8, so 0xFFF8 is the most. The 24
      // bytes are the 8-byte header and the 16-byte GUID, which leaves 65504 for data. The 16-bit
      // cast in ApplyScenario depends on this limit.
      if (h.data.size() > 0xFFF8 - 24) r.Fail(&e, "hob.data", "too large for a HOB");
      s.hobs.push_back(std::move(h));
    }
  }
  if (const toml::array* a = r.Array(root, "", "volume")) {
    for (const auto& node : *a) {
      const toml::table& e = r.TableItem(node, "volume");
      r.Keys(e, "volume", {"file"});
      s.volumes.push_back(r.FileBytes(e, "volume", "file"));
    }
  }
}

[[gnu::noinline]] void ReadRegisters(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "registers");
  if (t == nullptr) return;
  r.Keys(*t, "registers", {"pci", "io", "mmio", "sideband", "msr"});
  // Shared loop over one kind of register entry. It checks the keys itself instead of calling Keys
  // so that "at" is accepted for every kind. The body must append exactly one preset, because the
  // timing is afterwards written into the last element of s.presets.
  auto each = [&](const char* key, std::initializer_list<const char*> keys, auto&& body) {
    if (const toml::array* a = r.Array(*t, "registers", key)) {
      const std::string path = std::string("registers.") + key;
      for (const auto& node : *a) {
        const toml::table& e = r.TableItem(node, path);
        for (const auto& entry : e) {
          const std::string name(entry.first.str());
          const bool known =
              name == "at" || std::any_of(keys.begin(), keys.end(), [&name](const char* k) { return name == k; });
          if (!known) r.Fail(&entry.second, path + "." + name, "unknown key");
        }
        body(e, path);
        // When it takes the value: at power-on, or just before a later phase.
        std::string at = "power-on";
        if (r.String(e, path, "at", at) && at != "power-on") {
          static const char* const moments[] = {"variable-service", "memory-training", "memory-init-calls",
                                                "permanent-memory", "after-boot"};
          if (std::find(std::begin(moments), std::end(moments), at) == std::end(moments)) {
            r.Fail(e.get("at"), path + ".at",
                   "expected \"power-on\", \"variable-service\", \"memory-training\", \"memory-init-calls\", "
                   "\"permanent-memory\" or \"after-boot\"");
          }
        }
        // An empty "at" stands for power-on. This is the mark by which ApplyScenario and
        // ParseMachineDescription divide the presets, so an explicit "power-on" is not stored.
        if (at != "power-on") s.presets.back().at = at;
      }
    }
  };
  // Reads the width, 4 bytes if absent, and then the value, which must fit it: with width 1, 0x1FF
  // shifted right by 8 leaves 1 and is refused. The test for width 8 has to come first, as a shift
  // by 64 bits would be undefined.
  auto width_value = [&](const toml::table& e, const std::string& path, unsigned& width, uint64_t& value) {
    width = 4;
    r.Uint(e, path, "width", width, 8);
    if (width != 1 && width != 2 && width != 4 && width != 8) r.Fail(e.get("width"), path + ".width", "expected 1, 2, 4 or 8");
    if (!r.U64(e, path, "value", value)) r.Fail(&e, path + ".value", "missing");
    if (width < 8 && value >> (8 * width) != 0) r.Fail(e.get("value"), path + ".value", "value out of range");
  };
  each("pci", {"bus", "device", "function", "offset", "width", "value"}, [&](const toml::table& e, const std::string& path) {
    uint8_t bus = 0, device = 0, function = 0;
    uint16_t offset = 0;
    r.Uint(e, path, "bus", bus, 255);
    r.Uint(e, path, "device", device, 31);
    r.Uint(e, path, "function", function, 7);
    r.Uint(e, path, "offset", offset, 0xFFF);
    RegisterPreset p{Space::Pci, 0, 0, 0, e.source().begin.line, {}};
    width_value(e, path, p.width, p.value);
    // Keeps the whole access within the function's 4 KB of configuration space. Offset 0xFFE with
    // width 4 would end at 0x1002, in the next function's registers.
    if (offset + p.width > 0x1000) r.Fail(e.get("offset"), path + ".offset", "value out of range");
    // Packs the location into the memory-mapped configuration layout: bus from bit 20, device from
    // bit 15, function from bit 12. Bus 0, device 31, function 3, offset 0x40 gives 0xFB040 above
    // the window base. Parts left out of the entry count as 0.
    p.address = Machine::kPciWindowBase + (uint64_t(bus) << 20 | uint64_t(device) << 15 | uint64_t(function) << 12 | offset);
    s.presets.push_back(p);
  });
  each("io", {"port", "width", "value"}, [&](const toml::table& e, const std::string& path) {
    RegisterPreset p{Space::Io, 0, 0, 0, e.source().begin.line, {}};
    if (!r.Uint(e, path, "port", p.address, 0xFFFF)) r.Fail(&e, path + ".port", "missing");
    width_value(e, path, p.width, p.value);
    s.presets.push_back(p);
  });
  each("mmio", {"address", "width", "value"}, [&](const toml::table& e, const std::string& path) {
    RegisterPreset p{Space::Mmio, 0, 0, 0, e.source().begin.line, {}};
    if (!r.Uint(e, path, "address", p.address, 0xFFFFFFFF)) r.Fail(&e, path + ".address", "missing");
    width_value(e, path, p.width, p.value);
    s.presets.push_back(p);
  });
  each("sideband", {"port", "offset", "width", "value"}, [&](const toml::table& e, const std::string& path) {
    uint8_t port = 0;
    uint16_t offset = 0;
    if (!r.Uint(e, path, "port", port, 0xFF)) r.Fail(&e, path + ".port", "missing");
    if (!r.Uint(e, path, "offset", offset, 0xFFFF)) r.Fail(&e, path + ".offset", "missing");
    // Sideband registers are preset through their memory-mapped window, with the port in bits 16
    // to 23 and the offset below. Port 0xC5 with offset 0x0404 becomes 0xFDC50404, the same preset
    // an mmio entry with that address would make.
    RegisterPreset p{Space::Mmio, 0xFD000000u | uint32_t(port) << 16 | offset, 0, 0, e.source().begin.line, {}};
    width_value(e, path, p.width, p.value);
    s.presets.push_back(p);
  });
  each("msr", {"index", "value"}, [&](const toml::table& e, const std::string& path) {
    // MSRs are always 8 bytes wide, so the width is fixed here and the entry has no width key; any
    // 64-bit value fits.
    RegisterPreset p{Space::Msr, 0, 8, 0, e.source().begin.line, {}};
    if (!r.Uint(e, path, "index", p.address, 0xFFFFFFFF)) r.Fail(&e, path + ".index", "missing");
    if (!r.U64(e, path, "value", p.value)) r.Fail(&e, path + ".value", "missing");
    s.presets.push_back(p);
  });
}

// Clock registers 0x00-0x0D belong to the clock model; only RAM is preset.
[[gnu::noinline]] void ReadCmos(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::table* t = r.Table(root, "", "cmos");
  if (t == nullptr) return;
  r.Keys(*t, "cmos", {"bytes"});
  const toml::array* a = r.Array(*t, "cmos", "bytes");
  if (a == nullptr) return;
  for (const auto& node : *a) {
    const toml::table& e = r.TableItem(node, "cmos.bytes");
    r.Keys(e, "cmos.bytes", {"index", "value"});
    uint8_t index = 0, value = 0;
    if (!r.Uint(e, "cmos.bytes", "index", index, 0x7F)) r.Fail(&e, "cmos.bytes.index", "missing");
    if (index < 0x0E) r.Fail(e.get("index"), "cmos.bytes.index", "value out of range: 0x0E-0x7F (0x00-0x0D are the clock)");
    if (!r.Uint(e, "cmos.bytes", "value", value, 0xFF)) r.Fail(&e, "cmos.bytes.value", "missing");
    // Only collected here; ApplyScenario writes the bytes once the machine exists, using the index
    // unchecked. It relies on the range 0x0E to 0x7F enforced above.
    s.cmos.emplace_back(index, value);
  }
}

[[gnu::noinline]] void ReadFaults(const Reader& r, const toml::table& root, Scenario& s) {
  const toml::array* a = r.Array(root, "", "fault");
  if (a == nullptr) return;
  for (const auto& node : *a) {
    const toml::table& e = r.TableItem(node, "fault");
    r.Keys(e, "fault", {"device", "mode"});
    // Device and mode are not checked here, because only the built machine knows its devices and
    // their modes. The line is kept so that ApplyScenario can still point at the entry.
    // VirtualTimeBudgetNs compares the same strings exactly.
    s.faults.push_back({r.RequireString(e, "fault", "device"), r.RequireString(e, "fault", "mode"), e.source().begin.line});
  }
}

}  // namespace

// Leaves out the parts that are empty: a full error reads like "box.toml:12: boot.mode: unknown
// boot mode", and one about the whole file has only the name and the message.
std::string DescriptionError::Format() const {
  std::ostringstream out;
  // Line 0: the error is about the file as a whole.
  out << file;
  if (line != 0) out << ":" << line;
  out << ": ";
  if (!key.empty()) out << key << ": ";
  out << message;
  return out.str();
}

// Also the starting point of each parsed description, so a change here alters the machines of
// descriptions that leave the setting out. The description text stays as well unless the file
// gives its own.
Scenario DefaultScenario() {
  Scenario s;
  s.file = "(built-in default machine)";
  s.description = "the fallback board on an H-series PCH, cold boot";
  s.machine.fru.present = false;  // no FRU EEPROM answers: the fallback board
  return s;
}

LoadResult ParseMachineDescription(const std::string& text, const std::string& file, const std::string& base_dir) {
  Scenario s = DefaultScenario();
  s.file = file;
  try {
    const toml::table root = toml::parse(text, file);
    Reader r(file, base_dir);
    // The sections known at the top level. A new section reader needs its name here as well as its
    // call below, or descriptions that use it are refused.
    r.Keys(root, "", {"description", "board", "smbus", "pch", "processor", "host_bridge", "pmc", "me_function", "boot",
                      "variable", "hob", "volume", "registers", "fault", "ppis", "default_store", "hsio",
                      "integrated_graphics", "cmos", "spd", "board_controller", "expander", "mailbox", "rtc",
                    "memory_init_call", "after_boot"});
    r.String(root, "", "description", s.description);
    ReadPch(r, root, s);
    ReadBoard(r, root, s);
    ReadBoardController(r, root, s);
    // After ReadBoard, because it must know whether the FRU EEPROM occupies 0xAE.
    ReadSpdDevices(r, root, s);
    ReadProcessor(r, root, s);
    ReadChipset(r, root, s);
    ReadExpanders(r, root, s);
    ReadMailboxes(r, root, s);
    ReadRtc(r, root, s);
    ReadHsio(r, root, s);
    ReadBoot(r, root, s);
    ReadMemoryInitCalls(r, root, s);
    ReadAfterBoot(r, root, s);
    ReadOutsidePpis(r, root, s);
    ReadMemoryConfiguration(r, root, s);
    ReadData(r, root, s);
    // After ReadData, so that the built volume ends up behind the volumes from files.
    ReadDefaultStore(r, root, s);
    ReadRegisters(r, root, s);
    // Must follow ReadRegisters, which fills the presets. Those with a phase are copied out for
    // the hook; the rest wait for ApplyScenario.
    std::vector<RegisterPreset> later;
    for (const auto& p : s.presets) {
      if (!p.at.empty()) later.push_back(p);
    }
    if (!later.empty()) {
      // The list is captured by value, since the hook runs during the boot, long after this
      // function's locals are gone. With no later presets the hook is not set at all.
      s.plan.before_phase = [later](Machine& machine, const std::string& phase) {
        for (const auto& p : later) {
          if (p.at == phase && !machine.Preset(p.space, p.address, p.width, p.value)) {
            char address[24];
            std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(p.address));
            // During a boot there is no caller to return a DescriptionError to, so a preset that
            // matches no register stops the machine with a fault naming the address and phase.
            machine.Stop(StopReason::Fault, std::string("registers: no modelled register at ") + address + " at " + phase);
          }
        }
      };
    }
    ReadFaults(r, root, s);
    ReadCmos(r, root, s);
  } catch (const toml::parse_error& error) {
    // A syntax error has no key path, so the key stays empty and only file and line locate it.
    return DescriptionError{file, static_cast<uint32_t>(error.source().begin.line), "",
                            std::string(error.description())};
  } catch (const Failure& failure) {
    return failure.error;
  }
  return s;
}

LoadResult LoadMachineDescription(const std::string& path) {
  std::string why;
  const auto bytes = image::ReadFileBytes(path, &why);
  if (!bytes) return DescriptionError{path, 0, "", "cannot read the machine description: " + why};
  const std::string base = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path; "." then makes files named in the description
  // resolve against the current directory.
  return ParseMachineDescription(std::string(bytes->begin(), bytes->end()), path, base.empty() ? "." : base);
}

// Applies the parts that need a live machine or foundation; it does not look at s.machine,
// s.foundation or s.plan. It stops at the first problem and returns it without undoing earlier
// steps, so after an error both objects are partly set up.
std::variant<std::monostate, DescriptionError> ApplyScenario(const Scenario& s, Machine& machine,
                                                             Foundation& foundation) {
  for (const auto& [leaf, result] : s.cpuid) machine.SetCpuId(leaf, result);
  for (const auto& [index, value] : s.msrs) machine.SetMsr(index, value);
  for (const auto& p : s.presets) {
    if (!p.at.empty()) continue;  // BootPlan::before_phase sets it later
    if (!machine.Preset(p.space, p.address, p.width, p.value)) {
      char address[24];
      std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(p.address));
      return DescriptionError{s.file, p.line, "registers", std::string("no modelled register at ") + address};
    }
  }
  if (!s.cmos.empty()) {
    RtcCmos* rtc = machine.FindAs<RtcCmos>("rtc-cmos");
    if (rtc == nullptr) return DescriptionError{s.file, 0, "cmos", "the machine has no CMOS"};
    for (const auto& [index, value] : s.cmos) rtc->Lower()[index] = value;
  }
  for (const auto& f : s.faults) {
    Device* device = machine.Find(f.device);
    if (device == nullptr) return DescriptionError{s.file, f.line, "fault.device", "no device \"" + f.device + "\""};
    if (!device->SetFault(f.mode)) {
      return DescriptionError{s.file, f.line, "fault.mode", "device \"" + f.device + "\" has no fault mode \"" + f.mode + "\""};
    }
  }
  for (const auto& v : s.variables) {
    foundation.Variables().Set(v.name, v.guid, v.data, v.attributes);
    // fail_status is not a parameter of Set, so it is stored through a second lookup. The pointer
    // is used without a check, which depends on Set having just entered the variable under the
    // same name and GUID.
    foundation.Variables().Find(v.name, v.guid)->fail_status = v.fail_status;
  }
  for (const auto& h : s.hobs) {
    // The body is the GUID followed by the data; the HOB header is not part of it. With the limit
    // in ReadData it is at most 16 + 65504 = 65520 bytes, which fits the 16-bit length passed on.
    std::vector<uint8_t> body(sizeof(EFI_GUID) + h.data.size());
    std::memcpy(body.data(), &h.guid, sizeof(EFI_GUID));
    std::copy(h.data.begin(), h.data.end(), body.begin() + sizeof(EFI_GUID));
    if (foundation.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, body.data(), static_cast<uint16_t>(body.size())) == 0) {
      return DescriptionError{s.file, 0, "hob", "the HOB list has no room for the given HOBs"};
    }
  }
  // Added in list order, so the volumes from files come first and the built default store, if
  // there is one, last.
  for (const auto& v : s.volumes) foundation.AddFirmwareVolume(v);
  return std::monostate{};
}

}  // namespace sim::scenario
