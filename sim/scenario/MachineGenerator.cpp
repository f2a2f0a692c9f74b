/*
 * Turns a stream of choices into the TOML text of a machine description. GenerateMachine picks the
 * default machine or a text read by LoadScenarioLibrary, parses it into one table, lets
 * Generator::Run edit that table in place and prints the result. Decisions are drawn from the
 * single Choices object in program order, so adding, removing or moving a draw changes what later
 * choices mean. The sections share the table too: some add to what the base holds, others replace
 * it. Filters for slow or unwanted inputs run around them, and sections left empty are dropped
 * last.
 */
#include "sim/scenario/MachineGenerator.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "board/PlatformInfo.h"
#include "frame/DefaultStore.h"
#include "platform/FirmwareServices.h"
#include "sim/foundation/Guid.h"

namespace sim::scenario {

// Draws as few bytes as the range needs, by remainder: none for n of 0 or 1, one up to 0x100, two
// up to 0x10000, else four. With n = 5 a byte of 13 gives 3. The result is below n, except that n
// = 0 gives 0, so a caller indexing a list must make sure it isn't empty.
uint32_t Choices::Below(uint32_t n) {
  if (n <= 1) return 0;
  if (n <= 0x100) return Byte() % n;
  if (n <= 0x10000) return U16() % n;
  return U32() % n;
}

uint16_t Choices::U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
uint32_t Choices::U32() { return U16() | uint32_t(U16()) << 16; }
uint64_t Choices::U64() { return U32() | uint64_t(U32()) << 32; }

std::vector<uint8_t> Choices::Bytes(size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = Byte();
  return out;
}

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Each entry needs at least one size: VariablesOf indexes the list with Below(), which
// returns 0 even for an empty one.
const std::vector<ModuleVariable>& ModuleVariables() {
  static const std::vector<ModuleVariable> variables = {
      {"BootState", "60B5E939-0FCF-4227-BA83-6BBED45BC0E3", {1}},
      {"MemoryConfig", "C94F8C4D-9B9A-45FE-8A55-238B67302643", {16, 256, 1024, 4096}},
      {"SaPegData", "B414CAF8-8225-4D6F-B918-CDE5CB84CF0B", {16, 64, 256}},
      {"S3MemoryVariable", "973218B9-1697-432A-8B34-4884B5DFB359", {24}},
      {"MemoryOverwriteRequestControl", "E20939BE-32D4-41BE-A150-897F85D49829", {1}},
      {"IntelTechnologiesOptions", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", {12}},
      {"PciePwrMgmt", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", {1}},
      {"MemoryTypeInformation", "4C19049F-4137-4DD3-9C10-8B97A83FFDFA", {8, 64, 128, 136}},
      {"Quorin_EarlyPcie", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", {1}},
      {"SoftwareGuardTech", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", {5}},
      {"SgxSwPrmrr", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", {4}},
      {"EPCSW", "D69A279B-58EB-45D1-A148-771BB9EB5251", {4}},
      {"MeOptions", "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", {42}},
      {"MeBiosExtensionSetup", "AF013532-C828-4FBD-20AE-FEE6AFBEDD4E", {26}},
  };
  return variables;
}

std::vector<BaseDescription> LoadScenarioLibrary(const std::string& folder) {
  // The set sorts the paths. Directory order is unspecified, and GenerateMachine picks a base by
  // its index, so without sorting the same choices could start from another base on another
  // machine.
  std::set<std::filesystem::path> files;
  std::error_code error;
  // Subfolders aren't searched. If the folder can't be opened, the error code form of the iterator
  // starts at its end, so the library is empty and GenerateMachine has just the default machine to
  // start from.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".toml") files.insert(entry.path());
  }
  std::vector<BaseDescription> library;
  for (const auto& path : files) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    library.push_back({path.filename().string(), text.str()});
  }
  return library;
}

namespace {

struct NamedGuid {
  const char* name;
  const char* guid;
};


// One device and mode pair that a description's fault list can name. long_wait marks a fault that
// StripLongWaits removes and that FaultsOf adds only when long waits are allowed.
struct FaultChoice {
  const char* device;
  const char* mode;
  bool long_wait;
};

// StripLongWaits finds entries by comparing device and mode as text with this list, so a slow
// fault missing here, or listed with false, stays in a base even when long waits are off.
const std::vector<FaultChoice>& Faults() {
  static const std::vector<FaultChoice> faults = {
      {"smbus-host", "stuck-busy", true},        {"smbus-host", "bus-error", false},
      {"smbus-host", "lost-byte-done", true},    {"smbus-host", "never-completes", true},
      {"smbus-host", "crc-error", false},        {"smbus-host", "in-use", false},
      {"smbus", "absent", true},                 {"lpc", "absent", false},
      {"pmc", "absent", false},                  {"spi", "absent", false},
      {"sideband-bridge", "absent", false},      {"sideband-bridge", "message-stuck-busy", false},
      {"sideband-bridge", "message-never-completes", false}, {"sideband-bridge", "message-error", false},
      {"host-bridge", "absent", false},          {"integrated-graphics", "absent", false},
      {"tco", "never-expires", false},           {"board-controller", "absent", false},
      {"board-controller", "never-ready", false}, {"i2c", "absent", false},
      {"i2c", "no-controller", false},           {"i2c", "hang", true},
      {"i2c", "enable-never-sets", true},        {"i2c", "disable-never-completes", true},
      {"me0", "absent", false},                  {"me0", "stuck-busy", false},
      {"me0", "bar-zero", false},                {"me0", "bar-all-ones", false},
      {"me1", "absent", false},                  {"me1", "stuck-busy", false},
      {"me2", "absent", false},                  {"me3", "bar-zero", false},
      {"me4", "stuck-busy", false},
  };
  return faults;
}

// Some names are the beginning of others ("Tessel", "Tessel A", "Tessel A0"), and one differs from
// another just in case. Arbitrary text would hardly ever hit such close neighbours.
const char* const kBoardNames[] = {"mini Tessel ULT", "Tessel ULT", "Tessel A0", "Tessel X0", "AmberQuarry",
                                   "Tessel",          "Tessel A",   "AmberQuarry2", "tessel a0"};
const char* const kBootModes[] = {"BOOT_WITH_FULL_CONFIGURATION", "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES",
                                  "BOOT_WITH_DEFAULT_SETTINGS",   "BOOT_ON_S4_RESUME",
                                  "BOOT_ON_S5_RESUME",            "BOOT_WITH_MFG_MODE_SETTINGS",
                                  "BOOT_ON_S3_RESUME",            "BOOT_ON_FLASH_UPDATE",
                                  "BOOT_IN_RECOVERY_MODE"};

// Two upper-case digits per byte with single spaces between: {1, 0xAB} becomes "01 AB". No bytes
// give an empty string, so callers whose data can be empty handle that case themselves.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

// At 1 MHz a tick lasts exactly one microsecond. Run compares with a strict "less than" and uses
// this value as the default too, so a description without tsc_hz doesn't count as slow; 500000,
// with its ticks of two microseconds, does.
constexpr int64_t kSlowTscHz = 1000000;

// Builds the changes into a TOML table over the base's.
class Generator {
 public:
  // Keeps references only, so choices, options and table must outlive the object. The edits are
  // made directly in the caller's table.
  Generator(Choices& c, const GeneratorOptions& o, toml::table& root) : c_(c), o_(o), root_(root) {}

  void Run() {
    // Clears what the base brought along. Running it before the sections is enough, because they
    // test long_waits themselves before adding a slow setting.
    if (!o_.long_waits) StripLongWaits();
    if (Change()) Pch();
    if (Change()) Board();
    if (Change()) Smbus();
    if (OneIn(2 * o_.change_one_in)) Spd();
    if (Change()) Processor();
    if (Change()) Chipset();
    if (OneIn(2 * o_.change_one_in)) Hsio();
    if (Change()) Boot();
    if (Change()) VariablesOf();
    if (Change()) Hobs();
    // Has to come after Boot: it may set boot.mode to one that publishes the store, and Boot could
    // overwrite that if it ran later.
    if (OneIn(2 * o_.change_one_in)) DefaultStore();
    if (Change()) Ppis();
    if (Change()) FaultsOf();
    if (OneIn(2 * o_.change_one_in)) Cmos();
    if (OneIn(2 * o_.change_one_in)) Graphics();
    // Unlike the long waits, these inputs are added by the sections without looking at the option,
    // so the filter must run after them to catch both the base's and the new ones.
    if (!o_.open_findings) StripOpenFindings();
    // A TSC tick longer than a microsecond makes every delay spin to its
    // bound, some 200 times its length: a long wait on top is hours of boot.
    if (const toml::table* p = root_["processor"].as_table(); p != nullptr && (*p)["tsc_hz"].value_or(int64_t(kSlowTscHz)) < kSlowTscHz) {
      StripLongWaits();
    }
    // Keys are collected first and erased afterwards, since erasing during the loop would
    // invalidate its iterator. Table() and the array helpers create a section before anything is
    // known to go in it, and the filters can empty one. Only top-level sections are dropped: an
    // empty list inside one, such as boot.memory, stays.
    std::vector<std::string> empty;
    for (const auto& [key, node] : root_) {
      if ((node.is_table() && node.as_table()->empty()) || (node.is_array() && node.as_array()->empty())) {
        empty.emplace_back(key.str());
      }
    }
    for (const auto& key : empty) root_.erase(key);
  }

 private:
  bool Change() { return c_.OneIn(o_.change_one_in); }
  bool OneIn(uint32_t n) { return c_.OneIn(n); }
  // The element type is deduced from the braces, so all entries must have the same type; this is
  // why lists with values above 0x7FFFFFFF put a u suffix on each number.
  template <class T, size_t N>
  T Pick(const T (&list)[N]) {
    return list[c_.Below(N)];
  }
  // Returns the base's section if there is one, so keys that aren't assigned keep the base's
  // values. A value of another type under that name is replaced by an empty table.
  toml::table& Table(const char* name) {
    if (!root_[name].is_table()) root_.insert_or_assign(name, toml::table{});
    return *root_[name].as_table();
  }
  // Throws away the base's list, for sections whose entries are meant to be described afresh.
  // Array() below keeps it and lets the caller append.
  toml::array& FreshArray(const char* name) {
    root_.insert_or_assign(name, toml::array{});
    return *root_[name].as_array();
  }
  toml::array& Array(const char* name) {
    if (!root_[name].is_array()) root_.insert_or_assign(name, toml::array{});
    return *root_[name].as_array();
  }
  // TOML integers are signed 64-bit. 32-bit values stay positive through this cast, 0xFFFFFFFF
  // becoming 4294967295, but one with bit 63 set would turn negative, so Processor writes its MSR
  // values as strings.
  static int64_t I(uint64_t v) { return static_cast<int64_t>(v); }
  // A 32-bit value: a small one, a boundary or any.
  uint32_t Value32() {
    // Cases 2 and 3 both fall to the default, so half the draws are arbitrary, a quarter are below
    // 0x100 and a quarter are boundaries.
    switch (c_.Below(4)) {
      case 0: return c_.Byte();
      case 1: return Pick({0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu});
      default: return c_.U32();
    }
  }

  // Erases the keys whatever their value, so smbus_present goes even if it is true. Run may call
  // this a second time, after the sections, when the clock is slow; then it also removes what they
  // added.
  void StripLongWaits() {
    if (toml::table* t = root_["smbus"].as_table()) {
      t->erase("stuck_busy");
      t->erase("never_completes");
    }
    if (toml::table* t = root_["boot"].as_table()) t->erase("acpi_timer_stopped");
    if (toml::table* t = root_["pch"].as_table()) t->erase("smbus_present");
    // A clock stuck in update and a broken random source wait out bounds of a second and more.
    if (toml::table* t = root_["rtc"].as_table()) t->erase("update_stuck");
    if (toml::table* t = root_["processor"].as_table()) t->erase("random_broken");
    if (toml::array* a = root_["fault"].as_array()) {
      // Walks backwards, so that erasing an entry moves only those already visited.
      for (size_t i = a->size(); i-- > 0;) {
        const toml::table* f = (*a)[i].as_table();
        for (const FaultChoice& c : Faults()) {
          if (c.long_wait && f != nullptr && (*f)["device"].value_or(std::string()) == c.device &&
              (*f)["mode"].value_or(std::string()) == c.mode) {
            // f points into the entry erased here, so the inner loop has to end before its
            // condition reads f again.
            a->erase(a->begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
      }
    }
  }

  // Removes the inputs that are let through only with open_findings: two keys, the faults of the
  // spi device in any mode, and HOBs that carry the TSC frequency GUID.
  void StripOpenFindings() {
    if (toml::table* t = root_["pch"].as_table()) t->erase("dmi_locked");
    if (toml::table* t = root_["hsio"].as_table()) t->erase("spi_bar");
    if (toml::array* a = root_["fault"].as_array()) {
      for (size_t i = a->size(); i-- > 0;) {
        const toml::table* f = (*a)[i].as_table();
        if (f != nullptr && (*f)["device"].value_or(std::string()) == "spi") a->erase(a->begin() + std::ptrdiff_t(i));
      }
      if (a->empty()) root_.erase("fault");
    }
    if (toml::array* a = root_["hob"].as_array()) {
      // The comparison is on text, in the spelling FormatGuid produces, which is also how Hobs
      // writes the GUID.
      const std::string tsc = FormatGuid(TscFrequencyHobGuid);
      for (size_t i = a->size(); i-- > 0;) {
        const toml::table* h = (*a)[i].as_table();
        if (h != nullptr && (*h)["guid"].value_or(std::string()) == tsc) a->erase(a->begin() + std::ptrdiff_t(i));
      }
      if (a->empty()) root_.erase("hob");
    }
  }

  // Each section's generator below stays a function of its own: inlined,
  // they made Run() one huge function, slow to compile under the sanitizers.
  [[gnu::noinline]] void Pch() {
    toml::table& t = Table("pch");
    // Case 0 leaves the identity as the base has it. The others set a series, one of the listed
    // device IDs or any 16-bit ID.
    switch (c_.Below(4)) {
      case 1: t.insert_or_assign("series", OneIn(2) ? "H" : "LP"); break;
      case 2: t.insert_or_assign("device_id", I(Pick({0xA145, 0xA14C, 0x9D48, 0x9D44, 0xA140, 0x9D4E, 0xA143})));
              break;
      case 3: t.insert_or_assign("device_id", I(c_.U16())); break;
      default: break;
    }
    if (OneIn(2)) t.insert_or_assign("revision", I(OneIn(2) ? Pick({0x21, 0x31, 0x00, 0x10}) : c_.Byte()));
    for (const char* key : {"dmi_locked", "sideband_window_open", "tco_locked", "tco_never_expires"}) {
      if (OneIn(4)) t.insert_or_assign(key, OneIn(2));
    }
    // Without the SMBus function the host status reads busy: identification waits out its bounds.
    if (o_.long_waits && OneIn(8)) t.insert_or_assign("smbus_present", false);
    if (OneIn(4)) t.insert_or_assign("tco1_status", I(OneIn(2) ? 0x0004 : c_.U16()));
    if (OneIn(4)) t.insert_or_assign("tco2_status", I(c_.U16()));
  }

  // Gives 0 to max characters from 0x20 to 0x7E, thus printable ASCII: 0x20 plus at most 0x5E.
  std::string Text(size_t max) {
    std::string s;
    const size_t n = c_.Below(uint32_t(max + 1));
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(0x20 + c_.Below(0x5F));
    return s;
  }

  [[gnu::noinline]] void Board() {
    toml::table& t = Table("board");
    // The base's FRU file is dropped whenever this section is changed, even if none of the
    // settings below is drawn.
    t.erase("fru_file");
    switch (c_.Below(4)) {
      case 1: t.insert_or_assign("fru", "absent"); break;
      case 2: t.insert_or_assign("fru", "no-ack"); break;
      case 3: t.insert_or_assign("fru", "present"); break;
      default: break;
    }
    // A FRU field holds 0 or 2-63 bytes.
    auto field = [&](const char* key, bool name) {
      // A product name comes from the board list three times in four, else it is free text; a
      // manufacturer is free text every time.
      std::string v = name && !OneIn(4) ? std::string(Pick(kBoardNames)) : Text(63);
      if (v.size() == 1) v += 'x';
      t.insert_or_assign(key, v);
    };
    if (OneIn(2)) field("product_name", true);
    if (OneIn(3)) field("manufacturer", false);
  }

  [[gnu::noinline]] void Smbus() {
    toml::table& t = Table("smbus");
    if (o_.long_waits && OneIn(8)) t.insert_or_assign("stuck_busy", true);
    if (o_.long_waits && OneIn(8)) t.insert_or_assign("never_completes", true);
    if (OneIn(3)) t.insert_or_assign("bus_error", true);
    if (OneIn(3)) t.insert_or_assign("crc_error", true);
    if (OneIn(3)) t.insert_or_assign("in_use", true);
  }

  [[gnu::noinline]] void Spd() {
    toml::array& a = FreshArray("spd");
    const uint32_t count = c_.Below(5);
    std::set<uint32_t> taken;
    for (uint32_t i = 0; i < count; ++i) {
      // Mostly one of the four addresses 0xA0, 0xA2, 0xA4 and 0xA6; otherwise any even byte, bit 0
      // being masked off.
      uint32_t address = OneIn(4) ? (c_.Byte() & 0xFE) : 0xA0 + 2 * c_.Below(4);
      // Three addresses are kept out, and each address is used once. A rejected draw isn't
      // repeated, so the list can be shorter than count, but the loop is bounded.
      if (address == 0x6C || address == 0x6E || address == 0xAE || !taken.insert(address).second) continue;
      toml::table d;
      d.insert_or_assign("address", I(address));
      const char* types[] = {"ddr3", "ddr4", "lpddr3"};
      const uint32_t type = c_.Below(3);
      d.insert_or_assign("type", types[type]);
      // Type 1 is ddr4, with 512 bytes; the other two have 256. The capacity limits both the raw
      // contents (1 to capacity bytes) and the offsets patched below.
      const uint32_t capacity = type == 1 ? 512 : 256;
      if (OneIn(6)) {
        d.insert_or_assign("bytes", HexBytes(c_.Bytes(1 + c_.Below(capacity))));
      } else {
        d.insert_or_assign("profile", !OneIn(3));
      }
      if (OneIn(2)) {
        toml::array set;
        const uint32_t n = 1 + c_.Below(6);
        for (uint32_t k = 0; k < n; ++k) {
          // Near the profile headers and the ranges the training code reads, or anywhere.
          const uint32_t offset = OneIn(2) ? Pick({2, 176, 179, 384, 387, 448, 503, 336}) % capacity : c_.Below(capacity);
          set.push_back(toml::table{{"offset", I(offset)}, {"value", I(c_.Byte())}});
        }
        d.insert_or_assign("set", set);
      }
      if (OneIn(4)) {
        d.insert_or_assign("pec", true);
        // wrong_pec is written only together with pec.
        if (OneIn(2)) d.insert_or_assign("wrong_pec", true);
      }
      if (OneIn(8)) d.insert_or_assign("no_ack", true);
      a.push_back(d);
    }
  }

  [[gnu::noinline]] void Processor() {
    toml::table& t = Table("processor");
    // These clocks are all well above kSlowTscHz, so a slow one can only come from the base. The
    // draw can also replace a slow base clock, which is why Run tests the speed after this
    // section.
    if (OneIn(4)) t.insert_or_assign("tsc_hz", I(Pick({100000000u, 1000000000u, 2400000000u, 3000000000u, 4000000000u})));
    if (OneIn(4)) t.insert_or_assign("getsec_capabilities", I(Value32()));
    if (OneIn(2)) {
      toml::array cpuid;
      for (uint32_t leaf : {0u, 1u, 6u, 7u, 0x12u, 0x80000000u, 0x80000008u}) {
        if (!OneIn(3)) continue;
        toml::table e{{"leaf", I(leaf)}};
        if (leaf == 1 && OneIn(2)) {
          e.insert_or_assign("eax", I(Pick({0x906EA, 0x806E9, 0x506E3, 0x906E9, 0x806EA})));
          e.insert_or_assign("ecx", I(OneIn(2) ? 0x40u : Value32()));
        } else {
          for (const char* r : {"eax", "ebx", "ecx", "edx"}) {
            if (OneIn(2)) e.insert_or_assign(r, I(Value32()));
          }
        }
        cpuid.push_back(e);
      }
      // Replaces the base's list as a whole, even if no leaf was drawn and the new one is empty.
      // The msr list below works the same way.
      t.insert_or_assign("cpuid", cpuid);
    }
    if (OneIn(2)) {
      toml::array msr;
      for (uint32_t index : {0x17u, 0x35u, 0x3Au, 0xCEu, 0xFEu, 0x150u, 0x1FBu, 0x1A0u, 0x607u, 0x608u}) {
        if (!OneIn(3)) continue;
        // The eight bytes are drawn even when a listed value then replaces them. Half the time the
        // special indexes keep the arbitrary value.
        uint64_t value = c_.U64();
        if (index == 0x3A && OneIn(2)) value = Pick({0x40001, 0x1, 0x0, 0x40000});
        if (index == 0xFE && OneIn(2)) value = 0x1D0A;
        if (index == 0x1FB && OneIn(2)) value = Pick({0xE1, 0x1, 0x80, 0x0});
        // TOML integers are signed 64-bit: larger values go as strings.
        char text[24];
        // At most 0x and 16 digits, 19 characters with the terminator, so the buffer of 24 is
        // enough.
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
        msr.push_back(toml::table{{"index", I(index)}, {"value", std::string(text)}});
      }
      t.insert_or_assign("msr", msr);
    }
  }

  // Three independent parts. A pmc table that receives no key, or an me_function list without
  // entries, is removed at the end of Run.
  [[gnu::noinline]] void Chipset() {
    if (OneIn(3)) Table("host_bridge").insert_or_assign("device_id", I(OneIn(2) ? Pick({0x1910, 0x191F, 0x5910, 0x3E30}) : c_.U16()));
    if (OneIn(2)) {
      toml::table& t = Table("pmc");
      if (OneIn(4)) t.insert_or_assign("present", OneIn(2));
      if (OneIn(2)) t.insert_or_assign("a4", I(OneIn(2) ? Pick({0x04, 0x02, 0x01, 0x00}) : c_.Byte()));
      if (OneIn(2)) t.insert_or_assign("a5", I(OneIn(2) ? Pick({0x02, 0x40, 0x42}) : c_.Byte()));
    }
    if (OneIn(3)) {
      toml::array& a = FreshArray("me_function");
      // Going through the numbers 0 to 4 in order lists each function at most once.
      for (uint32_t f = 0; f < 5; ++f) {
        if (!OneIn(3)) continue;
        toml::table e{{"function", I(f)}};
        if (OneIn(2)) e.insert_or_assign("present", OneIn(2));
        if (OneIn(2)) e.insert_or_assign("device_id", I(c_.U16()));
        a.push_back(e);
      }
    }
  }

  [[gnu::noinline]] void Hsio() {
    toml::table& t = Table("hsio");
    if (OneIn(2)) t.insert_or_assign("lane_owners", toml::array{I(Value32()), I(Value32()), I(Value32()), I(Value32())});
    // The shift binds before the OR, so bit 31 is always set and the draw fills bits 28 to 30: a 3
    // gives 0xB0000000.
    if (OneIn(2)) t.insert_or_assign("lan_lane", I(OneIn(2) ? (0x80000000u | c_.Below(8) << 28) : Value32()));
    if (OneIn(3)) t.insert_or_assign("lan_disabled_in_pmc", OneIn(2));
    // Earlier firmware may place the window anywhere, below 2 GiB too; 0
    // and all-ones are unplaced.
    if (OneIn(3)) {
      // The mask applies only to the drawn address, which it aligns to 4 KiB: 0x12345678 becomes
      // 0x12345000. The listed values pass unmasked, so all-ones survives.
      t.insert_or_assign("spi_bar", I(OneIn(2) ? Pick({0xFE010000u, 0u, 0xFFFFFFFFu}) : c_.U32() & 0xFFFFF000u));
    }
    if (OneIn(3)) t.insert_or_assign("lan_region", I(OneIn(2) ? Pick({0x00030003u, 0x00007FFFu, 0u}) : Value32()));
  }

  [[gnu::noinline]] void Boot() {
    toml::table& t = Table("boot");
    if (OneIn(2)) {
      if (OneIn(8)) {
        // A raw number can be a mode that has no name in kBootModes.
        t.insert_or_assign("mode", I(c_.Byte()));
      } else {
        t.insert_or_assign("mode", Pick(kBootModes));
      }
    }
    if (OneIn(3)) t.insert_or_assign("wake_status", OneIn(2));
    if (OneIn(3)) {
      if (OneIn(2)) {
        t.insert_or_assign("sleep_type", Pick({"S0", "S3", "S4", "S5"}));
      } else {
        t.insert_or_assign("sleep_type", I(c_.Below(8)));
      }
    }
    if (OneIn(4)) {
      const char* services[] = {"at-entry", "after-entry", "never"};
      t.insert_or_assign("variable_service", Pick(services));
    }
    if (OneIn(4)) t.insert_or_assign("permanent_memory", !OneIn(3));
    if (OneIn(4)) t.insert_or_assign("heap_size", I(Pick({0x100, 0x1000, 0x4000, 0x10000, 0x40000})));
    if (o_.long_waits && OneIn(16)) t.insert_or_assign("acpi_timer_stopped", true);
    if (OneIn(8)) t.insert_or_assign("ignore_resets", true);
    if (OneIn(3)) t.insert_or_assign("memory_training", OneIn(2));
    if (OneIn(3)) {
      toml::array memory;
      const uint32_t n = c_.Below(6);
      uint64_t base = OneIn(2) ? 0 : 0x100000;
      for (uint32_t i = 0; i < n; ++i) {
        const char* types[] = {"system", "reserved", "mmio"};
        // Usually whole megabytes, from 1 MiB up to 2 GiB (0x800 << 20). The other draw is any
        // 32-bit length, including 0 and lengths that aren't page-aligned.
        const uint64_t length = OneIn(4) ? c_.U32() : uint64_t(1 + c_.Below(0x800)) << 20;
        toml::table e{{"type", Pick(types)}, {"base", I(base)}, {"length", I(length)}};
        if (OneIn(3)) e.insert_or_assign("attributes", I(Pick({0x3C07, 0x3C03, 0x0, 0x7})));
        memory.push_back(e);
        // One time in four the base stays put, so the next range overlaps this one.
        base += OneIn(4) ? 0 : length;
        // Jumps to 4 GiB, leaving a hole if the base was below it. If it was already above, the
        // jump goes back and can make ranges overlap as well.
        if (OneIn(6)) base = 0x100000000ull;
      }
      t.insert_or_assign("memory", memory);
    }
  }

  // Adds entries after those of the base. An entry carries either a fail_status or data, not both.
  [[gnu::noinline]] void VariablesOf() {
    toml::array& a = Array("variable");
    for (const auto& v : ModuleVariables()) {
      if (!OneIn(3)) continue;
      toml::table e{{"name", v.name}, {"guid", v.guid}};
      if (OneIn(8)) {
        e.insert_or_assign("fail_status", I(Pick({0x80000007u, 0x8000000Eu, 0x80000005u, 0x80000002u})));
      } else {
        uint32_t size = v.sizes[c_.Below(uint32_t(v.sizes.size()))];
        // Yields 0 to 2 * size + 1 bytes, so empty, short and overlong values all occur: a
        // one-byte variable gets 0 to 3.
        if (OneIn(4)) size = c_.Below(2 * size + 2);
        std::vector<uint8_t> data = c_.Bytes(size);
        // Small values matter most: a mode byte, a flag.
        if (!data.empty() && OneIn(2)) data[std::min<size_t>(1, data.size() - 1)] = uint8_t(c_.Below(4));
        if (data.empty()) {
          e.insert_or_assign("data", toml::array{});
        } else {
          e.insert_or_assign("data", HexBytes(data));
        }
      }
      if (OneIn(8)) e.insert_or_assign("attributes", I(c_.Below(8)));
      a.push_back(e);
    }
  }

  // Appends one to three records to the base's list. Lengths are often not the usual ones, so that
  // short and empty records occur too.
  [[gnu::noinline]] void Hobs() {
    toml::array& a = Array("hob");
    const uint32_t n = 1 + c_.Below(3);
    for (uint32_t i = 0; i < n; ++i) {
      std::vector<uint8_t> data;
      EFI_GUID guid = PlatformInfoHobGuid;
      switch (c_.Below(4)) {
        case 0: {
          // A PlatformInfo record from an earlier module; its BoardId picks the expander table.
          data = c_.Bytes(OneIn(4) ? c_.Below(16) : 10);
          if (data.size() >= 4 && OneIn(2)) {
            // Bytes 2 and 3 become a listed ID with the low byte first, which needs at least four
            // bytes of data.
            data[2] = uint8_t(Pick({0x42, 0x54, 0x55, 0x56, 0x57, 0x58, 4, 10, 0}));
            data[3] = 0;
          }
          break;
        }
        case 1: guid = ProductIdRecordGuid; data = c_.Bytes(c_.Below(24)); break;
        case 2: guid = TscFrequencyHobGuid; data = c_.Bytes(OneIn(3) ? c_.Below(8) : 8); break;
        default: guid = AuthenticatedStoreGuid; data = c_.Bytes(c_.Below(64)); break;
      }
      toml::table e{{"guid", FormatGuid(guid)}};
      // Empty data leaves the key out, whereas VariablesOf writes an empty array.
      if (!data.empty()) e.insert_or_assign("data", HexBytes(data));
      a.push_back(e);
    }
  }

  // Builds the whole table aside and then replaces the base's store, so nothing of an earlier
  // store is mixed in.
  [[gnu::noinline]] void DefaultStore() {
    toml::table t;
    t.insert_or_assign("format", OneIn(3) ? "plain" : "authenticated");
    const uint16_t skus[] = {0x0, 0x10, 0x42, 0x54, 0x55, 0x56, 0x57, 0x58};
    toml::array first;
    const uint32_t nskus = 1 + c_.Below(3);
    for (uint32_t i = 0; i < nskus; ++i) first.push_back(I(OneIn(4) ? c_.U16() : skus[c_.Below(8)]));
    t.insert_or_assign("skus", first);
    toml::array variables;
    std::vector<std::pair<std::string, size_t>> names;
    const uint32_t nvars = c_.Below(4);
    const char* store_names[] = {"Setup", "OldSetup", "PlatformLang", "MeOptions", "SaSetup"};
    for (uint32_t i = 0; i < nvars; ++i) {
      // The index is appended from the second variable on (Setup, then Setup1 or MeOptions1),
      // which keeps names unique, so a patch record refers to exactly one variable.
      const std::string name = std::string(Pick(store_names)) + (i ? std::to_string(i) : "");
      std::vector<uint8_t> data = c_.Bytes(1 + c_.Below(48));
      toml::table v{{"name", name}, {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}, {"data", HexBytes(data)}};
      if (OneIn(4)) v.insert_or_assign("state", I(Pick({0x3F, 0x3C, 0x3D, 0x7F})));
      if (OneIn(6)) v.insert_or_assign("attributes", I(c_.Below(8)));
      variables.push_back(v);
      // The length is remembered so that a patch record can choose a byte inside the variable.
      // Data has at least one byte, so Below(size) is in range.
      names.emplace_back(name, data.size());
    }
    if (!variables.empty()) t.insert_or_assign("variable", variables);
    if (OneIn(2)) {
      toml::array patches;
      const uint32_t npatches = 1 + c_.Below(2);
      for (uint32_t p = 0; p < npatches; ++p) {
        toml::array records;
        const uint32_t nrec = c_.Below(4);
        for (uint32_t r = 0; r < nrec; ++r) {
          // Without variables there is nothing to name, so the record falls back to a plain offset
          // below 0x200.
          if (!names.empty() && !OneIn(4)) {
            const auto& [name, size] = names[c_.Below(uint32_t(names.size()))];
            records.push_back(toml::table{{"variable", name}, {"byte", I(c_.Below(uint32_t(size)))}, {"value", I(c_.Byte())}});
          } else {
            records.push_back(toml::table{{"offset", I(c_.Below(0x200))}, {"value", I(c_.Byte())}});
          }
        }
        patches.push_back(toml::table{{"skus", toml::array{I(skus[c_.Below(8)])}}, {"records", records}});
      }
      t.insert_or_assign("patch", patches);
    }
    root_.insert_or_assign("default_store", t);
    // The store is published on recovery and default-settings boots.
    if (OneIn(2)) Table("boot").insert_or_assign("mode", OneIn(2) ? "BOOT_IN_RECOVERY_MODE" : "BOOT_WITH_DEFAULT_SETTINGS");
  }

  [[gnu::noinline]] void Ppis() {
    toml::table& t = Table("ppis");
    if (OneIn(2)) {
      const char* capsule[] = {"absent", "none", "pending"};
      t.insert_or_assign("capsule", Pick(capsule));
    }
    for (const char* key : {"cache", "sgx_state_change", "pcd"}) {
      if (OneIn(2)) t.insert_or_assign(key, OneIn(3) ? false : true);
    }
    if (OneIn(3)) t.insert_or_assign("settings_guard", I(OneIn(2) ? Pick({0, 1, 0xFF}) : c_.Byte()));
  }

  // Adds up to three faults to the base's. The set starts with the pairs already present, so no
  // pair is added twice; a skipped draw isn't repeated.
  [[gnu::noinline]] void FaultsOf() {
    toml::array& a = Array("fault");
    const uint32_t n = 1 + c_.Below(3);
    std::set<std::pair<std::string, std::string>> taken;
    for (const auto& e : a) {
      if (const toml::table* f = e.as_table()) {
        taken.emplace((*f)["device"].value_or(std::string()), (*f)["mode"].value_or(std::string()));
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      const FaultChoice& f = Faults()[c_.Below(uint32_t(Faults().size()))];
      // Slow faults are thinned out further even when allowed: only one in four of those drawn is
      // kept.
      if (f.long_wait && (!o_.long_waits || !OneIn(4))) continue;
      if (!taken.emplace(f.device, f.mode).second) continue;
      a.push_back(toml::table{{"device", f.device}, {"mode", f.mode}});
    }
    if (a.empty()) root_.erase("fault");
  }

  [[gnu::noinline]] void Cmos() {
    toml::array bytes;
    const uint32_t n = 1 + c_.Below(6);
    std::set<uint32_t> taken;
    for (uint32_t i = 0; i < n; ++i) {
      // Half the draws come from the list, the rest from 0x0E to 0x7F (0x0E + 0x71). The first
      // index can't be a duplicate, so at least one byte is written.
      const uint32_t index = OneIn(2) ? Pick({0x40, 0x6E, 0x6F, 0x41, 0x6D}) : 0x0E + c_.Below(0x72);
      if (!taken.insert(index).second) continue;
      bytes.push_back(toml::table{{"index", I(index)}, {"value", I(index == 0x40 && OneIn(2) ? c_.Below(4) : c_.Byte())}});
    }
    root_.insert_or_assign("cmos", toml::table{{"bytes", bytes}});
  }

  [[gnu::noinline]] void Graphics() {
    toml::table& t = Table("integrated_graphics");
    if (OneIn(2)) t.insert_or_assign("present", OneIn(2));
    if (OneIn(3)) t.insert_or_assign("vendor_id", I(OneIn(2) ? 0x8086 : c_.U16()));
    if (OneIn(3)) t.insert_or_assign("device_id", I(c_.U16()));
  }

  Choices& c_;
  const GeneratorOptions& o_;
  toml::table& root_;
};

}  // namespace

// Base 0 is the default machine, an empty table to which only changes are added; base 1 is
// library[0], and so on. An empty library always gives 0.
std::string GenerateMachine(Choices& choices, const std::vector<BaseDescription>& library, const GeneratorOptions& options) {
  const uint32_t base = choices.Below(uint32_t(library.size() + 1));
  toml::table root;
  std::string origin = "the built-in default machine";
  if (base > 0) {
    // The name is passed as the source, so that a parse error can say which description it came
    // from.
    root = toml::parse(library[base - 1].text, library[base - 1].name);
    origin = library[base - 1].name;
  }
  Generator(choices, options, root).Run();
  // A description from the base is kept; the comment line printed first names the origin in either
  // case.
  if (!root.contains("description")) root.insert_or_assign("description", "generated from " + origin);
  std::ostringstream out;
  out << "# generated from " << origin << "\n" << root << "\n";
  return out.str();
}

}  // namespace sim::scenario
