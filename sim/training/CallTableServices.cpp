/*
 * Describes the call table's services as data and checks scripted calls against that data. Small
 * helpers build the parameter descriptors, one builder lists the services by slot, and a single
 * shared copy serves lookups by name. Resolving a call rewrites the caller's argument list in
 * place: missing arguments are appended first, then each argument's form and range are settled,
 * and only then are sizes compared, because those comparisons read other arguments. The first
 * problem found ends the work and comes back as text.
 */
#include "sim/training/CallTableServices.h"

#include <algorithm>

#include "sim/training/MemoryTrainingDriver.h"

namespace sim::training {

namespace {

ServiceParameter Value(const char* name, unsigned bits = 32) { return {name, false, bits}; }
ServiceParameter Pointer(const char* name, uint32_t bytes, bool nullable = false) {
  ServiceParameter p{name, true};
  p.bytes = bytes;
  p.nullable = nullable;
  return p;
}
// length_of is a 0-based index into the service's parameter list, and bytes stays 0 because the
// size needed is known only once the count is.
ServiceParameter Counted(const char* name, int length_of, uint32_t unit) {
  ServiceParameter p = Pointer(name, 0);
  p.length_of = length_of;
  p.unit = unit;
  return p;
}
// Keeps the function rather than its bytes, so a table is built only when a call leaves it out.
// With bytes at 0 a given table may have any length, and null is accepted.
ServiceParameter Table(const char* name, std::vector<uint8_t> (*initial)()) {
  ServiceParameter p = Pointer(name, 0, true);
  p.initial = initial;
  return p;
}
ServiceParameter SizeOf(const char* name, int pointer) {
  ServiceParameter p = Value(name);
  p.size_of = pointer;
  return p;
}
// Needs one byte at least, since even an empty text has its terminator.
ServiceParameter Text(const char* name) {
  ServiceParameter p = Pointer(name, 1);
  p.text = true;
  return p;
}

std::vector<uint8_t> Ddr3Table() { return RangeTableBytes(Ddr3Ranges()); }
std::vector<uint8_t> Ddr4Table() { return RangeTableBytes(Ddr4Ranges()); }
std::vector<uint8_t> Lpddr3Table() { return RangeTableBytes(Lpddr3Ranges()); }

const ServiceParameter kPort = Value("Port", 16);
const ServiceParameter kAddress = Value("Address");
const ServiceParameter kSmbusAddress = Value("SmbusAddress");
const ServiceParameter kStatus = Pointer("Status", 4, true);
const ServiceParameter kContext = Pointer("Context", kTrainingContextBytes, true);
// The SPD reader writes buffer offsets up to 511.
constexpr uint32_t kSpdBytes = 512;

// Parameter order is the order in which the service takes its arguments, and the indices given to
// Counted and SizeOf point into it. Inserting a parameter shifts them: in ReadSpd, SizeOf 3, 5 and
// 7 name the three tables because Pass, Slave and Buffer take 0 to 2.
std::vector<CallTableService> Build() {
  const std::vector<ServiceParameter> pci = {Value("Bus", 8), Value("Device", 8), Value("Function", 8),
                                             Value("Register", 8)};
  std::vector<CallTableService> s = {
      {"IoRead8", 0, {kPort}, 1},
      {"IoRead16", 1, {kPort}, 2},
      {"IoRead32", 2, {kPort}, 4},
      {"IoWrite8", 3, {kPort, Value("Value", 8)}, 1},
      {"IoWrite16", 4, {kPort, Value("Value", 16)}, 2},
      {"IoWrite32", 5, {kPort, Value("Value")}, 4},
      {"MmioRead8", 6, {kAddress}, 1},
      {"MmioRead16", 7, {kAddress}, 2},
      {"MmioRead32", 8, {kAddress}, 4},
      {"MmioRead64", 9, {kAddress}, 8},
      {"MmioWrite8", 10, {kAddress, Value("Value", 8)}, 1},
      {"MmioWrite16", 11, {kAddress, Value("Value", 16)}, 2},
      {"MmioWrite32", 12, {kAddress, Value("Value")}, 4},
      {"MmioWrite64", 13, {kAddress, Value("Value", 64)}, 8},
      {"SmbusReadByte", 14, {kSmbusAddress, kStatus}, 2},
      {"SmbusReadWord", 15, {kSmbusAddress, kStatus}, 2},
      {"SmbusWriteByte", 16, {kSmbusAddress, Value("Value", 8), kStatus}, 2},
      {"SmbusWriteWord", 17, {kSmbusAddress, Value("Value", 16), kStatus}, 2},
      {"PciCf8Address", 18, pci, 4},
      {"PciExpressOffset", 19, pci, 4},
      {"ReadRtcTime",
       20,
       {Pointer("Seconds", 1), Pointer("Minutes", 1), Pointer("Hours", 1), Pointer("Day", 1), Pointer("Month", 1),
        Pointer("Year", 2)},
       2},
      {"ReadCpuTimeMs", 21, {}, 8},
      {"CopyBytes", 22, {Counted("Destination", 2, 1), Counted("Source", 2, 1), Value("Length")}, 4, true},
      {"FillBytes", 23, {Counted("Buffer", 1, 1), Value("Length"), Value("Value", 8)}, 4, true},
      {"FillWords16", 24, {Counted("Buffer", 1, 2), Value("Count"), Value("Value", 16)}, 4, true},
      {"FillWords32", 25, {Counted("Buffer", 1, 4), Value("Count"), Value("Value")}, 4, true},
      {"ShiftLeft64", 26, {Value("Value", 64), Value("Count")}, 8},
      {"ShiftRight64", 27, {Value("Value", 64), Value("Count")}, 8},
      {"Multiply64By32", 28, {Value("Value", 64), Value("Multiplier")}, 8},
      {"Divide64By64", 29, {Value("Dividend", 64), Value("Divisor", 64), Pointer("Remainder", 8, true)}, 8},
      {"ReadSpd",
       30,
       {Value("Pass"), Value("Slave", 8), Pointer("Buffer", kSpdBytes, true), Table("Ddr3Table", Ddr3Table),
        SizeOf("Ddr3TableSize", 3), Table("Ddr4Table", Ddr4Table), SizeOf("Ddr4TableSize", 5),
        Table("Lpddr3Table", Lpddr3Table), SizeOf("Lpddr3TableSize", 7)},
       1},
      {"GetRandom32", 31, {}, 4},
      {"CpuMailboxRead", 32, {Value("Type"), Value("Command"), Pointer("Data", 4), Pointer("Status", 4)}, 4, false, true},
      {"CpuMailboxWrite", 33, {Value("Type"), Value("Command"), Value("Data"), Pointer("Status", 4)}, 4, false, true},
      {"PassValueHook", 34, {kContext, Value("Value")}, 4},
      {"PassRequestHook", 35, {kContext, Value("Current"), Value("Requested")}, 4},
      {"TrainingEventHook", 36, {kContext, Value("Event")}, 4},
      {"ReportCheckpoint", 37, {Pointer("Context", kTrainingContextBytes), Value("Code", 16)}, 4},
      {"DebugMessage", 38, {Text("Text")}, 0},
      {"CmosRead", 39, {Value("Index", 8)}, 1},
      {"ReadMsr64", 40, {Value("Index")}, 8},
      {"WriteMsr64", 41, {Value("Index"), Value("Value", 64)}, 8},
      {"IoDelay", 42, {}, 0},
      {"SetPmcConfigBit26", 43, {Value("PciExpressBase"), Value("Bit", 1)}, 0},
  };
  return s;
}

// Messages count from 1: index 0 of IoRead8 reads "argument 1 (Port)".
std::string Numbered(size_t index, const ServiceParameter& p) {
  return "argument " + std::to_string(index + 1) + " (" + p.name + ")";
}

// The bytes behind a pointer argument: its buffer, or the part of another's a reference starts at.
uint64_t RegionBytes(const std::vector<ScriptedArgument>& a, size_t index) {
  const ScriptedArgument& x = a[index];
  if (x.form == ScriptedArgument::Form::Buffer) return x.bytes.size();
  // A 16-byte buffer referred to at offset 4 leaves 12. The subtraction is unsigned, so the offset
  // must already have been checked against the buffer's size.
  if (x.form == ScriptedArgument::Form::Reference) return a[x.argument].bytes.size() - x.offset;
  return 0;
}

}  // namespace

const std::vector<CallTableService>& CallTableServices() {
  // Built on the first call and kept until the program ends, so pointers from FindCallTableService
  // stay good.
  static const std::vector<CallTableService> services = Build();
  return services;
}

// Matches the whole name, case included; an unknown name gives null.
const CallTableService* FindCallTableService(const std::string& name) {
  for (const auto& s : CallTableServices()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// On failure the list may already be changed: defaults appended, or a 0 given for a pointer turned
// into the Null form.
std::string ResolveScriptedCall(const CallTableService& service, std::vector<ScriptedArgument>& a) {
  using Form = ScriptedArgument::Form;
  const auto& params = service.parameters;
  if (a.size() > params.size()) {
    return std::string(service.name) + " takes " + std::to_string(params.size()) + " arguments, " +
           std::to_string(a.size()) + " given";
  }
  // Buffers left out are the training code's own: zeroed, or its range tables.
  for (size_t i = a.size(); i < params.size(); ++i) {
    ScriptedArgument d;
    d.given = false;
    const ServiceParameter& p = params[i];
    if (p.pointer) {
      d.form = Form::Buffer;
      // A pointer left out becomes a buffer even where null is allowed. Counted parameters have
      // bytes at 0, so they get a single zero byte, which suffices because a count left out with
      // them is 0.
      d.bytes = p.initial != nullptr ? p.initial() : std::vector<uint8_t>(std::max<uint32_t>(p.bytes, 1), 0);
    }
    a.push_back(std::move(d));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const ServiceParameter& p = params[i];
    ScriptedArgument& x = a[i];
    if (!p.pointer && x.form != Form::Value) return Numbered(i, p) + " is a value, not a buffer";
    if (p.pointer && x.form == Form::Value) {
      // A plain 0 stands for null; whether null is allowed here is decided by the next test.
      if (x.value != 0) return Numbered(i, p) + " is a pointer: give a buffer such as { bytes = \"00 00\" } or 0";
      x.form = Form::Null;
    }
    if (x.form == Form::Null && !p.nullable) return Numbered(i, p) + " cannot be null: the service writes through it";
    // The test for 64 comes first because shifting a 64-bit value by 64 is undefined. For a 16-bit
    // parameter 0xFFFF passes, while 0x10000 leaves 1 after the shift and is refused.
    if (!p.pointer && p.bits < 64 && (x.value >> p.bits) != 0) {
      return Numbered(i, p) + " is " + std::to_string(p.bits) + " bits: value out of range";
    }
    if (x.form == Form::Reference) {
      // The index is tested before it is used. The target must hold bytes itself, so references
      // cannot chain or form a loop.
      if (x.argument >= params.size() || x.argument == i || a[x.argument].form != Form::Buffer) {
        return Numbered(i, p) + " refers to an argument that is not a buffer of this call";
      }
      // An offset equal to the size is refused too, so at least one byte remains and RegionBytes
      // cannot wrap.
      if (x.offset >= a[x.argument].bytes.size()) return Numbered(i, p) + ": offset beyond that buffer";
    }
  }
  // Runs after the loop above because a count or size may sit later in the list than the pointer
  // it belongs to.
  for (size_t i = 0; i < params.size(); ++i) {
    const ServiceParameter& p = params[i];
    ScriptedArgument& x = a[i];
    // A size left out is that of the table given.
    if (p.size_of >= 0 && !x.given) x.value = RegionBytes(a, size_t(p.size_of));
    // A smaller size than the buffer is accepted. With a null table there is nothing to measure,
    // so the size given stands.
    if (p.size_of >= 0 && a[size_t(p.size_of)].form != Form::Null && x.value > RegionBytes(a, size_t(p.size_of))) {
      return Numbered(i, p) + " is larger than the buffer of argument " + std::to_string(p.size_of + 1);
    }
    if (!p.pointer || x.form == Form::Null) continue;
    // FillWords32 with a Count of 3 needs 12 bytes. Counts are at most 32 bits by now and units at
    // most 4, so the 64-bit product cannot overflow.
    const uint64_t need = p.length_of >= 0 ? a[size_t(p.length_of)].value * p.unit : p.bytes;
    if (RegionBytes(a, i) < need) {
      return Numbered(i, p) + " needs a buffer of " + std::to_string(need) + " bytes, " +
             std::to_string(RegionBytes(a, i)) + " given";
    }
    if (p.text) {
      const std::vector<uint8_t>& b = x.form == Form::Buffer ? x.bytes : a[x.argument].bytes;
      bool terminated = false;
      // A reference is searched from its offset on; a zero byte before it does not end the text.
      for (size_t k = x.form == Form::Buffer ? 0 : x.offset; k < b.size(); ++k) terminated = terminated || b[k] == 0;
      if (!terminated) return Numbered(i, p) + " is a text: it needs its terminating zero byte";
    }
  }
  // A rule on a value, which the parameter descriptors cannot express. A divisor left out was
  // filled in as 0 and is refused as well.
  if (std::string(service.name) == "Divide64By64" && a[1].value == 0) {
    return "argument 2 (Divisor) is 0: the service does not test for it and the division traps";
  }
  return {};
}

}  // namespace sim::training
