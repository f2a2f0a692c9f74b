/*
 * Turns a finished boot into a JSON report, and turns that JSON into text or a Chrome trace.
 * BuildReport and its helpers read the live machine, foundation and memory; FormatReport and
 * ChromeTrace see only the JSON, so its keys and value types are the contract between the two
 * halves and a change on one side needs the same change on the other. The entries of kSections
 * take part in both: each builds its value under its own key and later prints it. Times are kept
 * in virtual nanoseconds and become microseconds only on output.
 */
#include "tools/boardinit/BootReport.h"

#include "sim/machine/devices/DebugPorts.h"
#include "tools/boardinit/RecordLayout.h"
#include "tools/boardinit/ReportSection.h"
#include "tools/boardinit/ReportText.h"
#include "tools/boardinit/TrainingReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace boardinit {

using nlohmann::json;

namespace {

// Caps the entries copied into the report, not those the machine keeps. With 250000 kept, 100000
// are listed and the other 150000 are added to "trace_dropped".
constexpr size_t kReportTraceLimit = 100000;

// Sections kept in files of their own, in the order the human form prints
// them (after the HOBs). A new section is one more entry here.
const ReportSection* const kSections[] = {&kRecordsSection, &kOutsideCallsSection, &kCmosSection,
                                          &kMemoryInitCallsSection, &kAfterBootSection};

// A mode outside the list gives "unknown"; the report stores the number beside the name, so the
// value is still visible.
const char* BootModeName(uint32_t mode) {
  switch (mode) {
    case 0x00: return "BOOT_WITH_FULL_CONFIGURATION";
    case 0x01: return "BOOT_WITH_MINIMAL_CONFIGURATION";
    case 0x02: return "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES";
    case 0x03: return "BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS";
    case 0x04: return "BOOT_WITH_DEFAULT_SETTINGS";
    case 0x05: return "BOOT_ON_S4_RESUME";
    case 0x06: return "BOOT_ON_S5_RESUME";
    case 0x07: return "BOOT_WITH_MFG_MODE_SETTINGS";
    case 0x10: return "BOOT_ON_S2_RESUME";
    case 0x11: return "BOOT_ON_S3_RESUME";
    case 0x12: return "BOOT_ON_FLASH_UPDATE";
    case 0x20: return "BOOT_IN_RECOVERY_MODE";
    default: return "unknown";
  }
}

// The first access no device decoded (the host build reads all-ones and goes
// on), with the innermost module step it happened in.
json FirstUnmodelledAccess(const sim::AccessTrace& trace, const json& steps) {
  if (const std::optional<sim::Access>& first = trace.FirstUnmodelled()) {
    const sim::Access& a = *first;
    std::string function;
    unsigned depth = 0;
    // Picks the deepest step whose span holds the access, both ends included. At equal depth the
    // later step wins: if one ends at 500 ns and its sibling begins at 500 ns, an access at 500 ns
    // goes to the sibling. The name stays empty when the access fell outside the recorded steps.
    // Every step needs a numeric end here, since reading a null one as a number throws.
    for (const auto& step : steps) {
      const uint64_t start = step["start_ns"].get<uint64_t>(), end = step["end_ns"].get<uint64_t>();
      const unsigned d = step["depth"].get<unsigned>();
      if (start <= a.time_ns && a.time_ns <= end && (function.empty() || d >= depth)) {
        function = step["name"].get<std::string>();
        depth = d;
      }
    }
    return {{"space", sim::SpaceName(a.space)}, {"op", a.op == sim::Op::Read ? "read" : "write"},
            {"width", a.width}, {"address", Hex(a.address)}, {"time_ns", a.time_ns}, {"function", function}};
  }
  return nullptr;
}

// There is no default label, so a compiler that checks enum switches can point out a newly added
// reason.
const char* StopName(sim::StopReason reason) {
  switch (reason) {
    case sim::StopReason::Reset: return "reset";
    case sim::StopReason::DeadLoop: return "dead-loop";
    case sim::StopReason::Fault: return "fault";
  }
  return "?";
}


// Not-found and too-small are answers the module asks for; every other
// error status is a service that failed it.
bool FailedCall(uint32_t status) {
  // Warning statuses have the error bit clear and so do not count. FormatReport repeats this
  // choice by status name, and the two must stay in step.
  return (status & EFI_ERROR_BIT) != 0 && status != EFI_NOT_FOUND && status != EFI_BUFFER_TOO_SMALL;
}

// Whether the boot did what a boot must, and what went wrong if not.
json Outcome(const BootRecord& p) {
  json problems = json::array();
  // Only a fault is a problem in itself. A reset or a dead loop is still described under "stopped"
  // in the report, but does not fail the boot here.
  if (p.outcome.stopped && p.outcome.stop_reason == sim::StopReason::Fault) {
    problems.push_back("stopped: " + p.outcome.stop_detail);
  }
  // The status is judged only when the entry point really returned.
  if (p.outcome.entry_returned && (p.outcome.entry_status & EFI_ERROR_BIT) != 0) {
    problems.push_back(std::string("entry returned ") + sim::StatusName(p.outcome.entry_status));
  }
  uint64_t failed = 0;
  for (const auto& c : p.foundation.Log()) failed += FailedCall(c.status) ? 1 : 0;
  if (failed != 0) problems.push_back(std::to_string(failed) + " service calls failed");
  // Every record is published once the main sequence has run, unless the
  // boot ended before it could finish.
  bool main_sequence = false;
  // The read-only variable PPI, whoever installed it, is taken as the sign that the main sequence
  // ran. Without it no record is expected and the list below stays empty.
  for (const auto& ppi : p.foundation.Ppis()) {
    main_sequence = main_sequence || sim::KnownGuidName(ppi.guid) == "EFI_PEI_READ_ONLY_VARIABLE2_PPI";
  }
  json unpublished = json::array();
  // A stop or a reset may have cut the sequence short, so absent records are then not held against
  // the boot.
  if (main_sequence && !p.outcome.stopped && p.machine.Resets().empty()) {
    for (size_t i = 0; i < kPublishedRecordCount; ++i) {
      // The result is dereferenced unchecked, so each GUID string in kPublishedRecords has to
      // parse.
      const auto guid = sim::ParseGuid(kPublishedRecords[i].guid);
      bool found = false;
      // Only a PPI installed by the module counts; the same GUID installed by the foundation does
      // not make the record published.
      for (const auto& ppi : p.foundation.Ppis()) found = found || (ppi.by_module && sim::operator==(ppi.guid, *guid));
      if (!found) unpublished.push_back(sim::KnownGuidName(*guid));
    }
  }
  for (const auto& name : unpublished) problems.push_back(name.get<std::string>() + " not published");
  // The verdict is derived from the list: a new check fails the boot, and with it the exit status,
  // just by adding a line to `problems`.
  return {{"failed", !problems.empty()},
          {"problems", problems},
          {"failed_service_calls", failed},
          {"unpublished_records", unpublished}};
}

// Describes one HOB. Type, length and address are there for each; "decoded" is added only when the
// type is known here and the length covers its layout, so a truncated HOB falls through to the raw
// bytes at the end instead of being read past its end.
json HobJson(const BootRecord& p, const sim::Foundation::HobView& hob) {
  json h = {{"type", HobTypeName(hob.type)}, {"type_value", hob.type}, {"length", hob.length},
            {"hob_address", Hex(hob.address, 8)}};
  // The generic HOB header takes 8 bytes and the length includes it, so a length of 40 gives a
  // 32-byte body. A length of 8 or less gives an empty body; without the test the unsigned
  // subtraction would wrap to a huge size.
  const std::vector<uint8_t> body =
      hob.length > 8 ? p.memory.ReadBytes(hob.address + 8, hob.length - 8u) : std::vector<uint8_t>{};
  if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION && body.size() >= 16) {
    EFI_GUID guid;
    // Copied out because a byte buffer need not be aligned for EFI_GUID. The GUID fills the first
    // 16 bytes of the body and the payload follows it.
    std::memcpy(&guid, body.data(), sizeof guid);
    h["guid"] = sim::FormatGuid(guid);
    h["name"] = sim::KnownGuidName(guid);
    h["data"] = BytesHex(std::vector<uint8_t>(body.begin() + 16, body.end()));
    // The size test covers the 16-byte GUID and ten bytes of payload, so the indexes up to 8 stay
    // inside the body. BoardId is little-endian: bytes 0x34, 0x12 read as 0x1234.
    if (h["name"] == "PlatformInfo" && body.size() >= 16 + 10) {
      const uint8_t* d = body.data() + 16;
      h["decoded"] = {{"Revision", d[0]}, {"BoardId", Hex(d[2] | (d[3] << 8), 4)}, {"EcPresent", d[6]},
                      {"BoardFamily", d[8]}};
    }
  } else if (hob.type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && hob.length >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
    EFI_HOB_RESOURCE_DESCRIPTOR r;
    // Read from the start of the HOB, not from `body`, because the structure includes the generic
    // header.
    p.memory.ReadValue(hob.address, r);
    h["decoded"] = {{"ResourceType", r.ResourceType}, {"ResourceAttribute", Hex(r.ResourceAttribute, 8)},
                    {"PhysicalStart", Hex(r.PhysicalStart, 8)}, {"ResourceLength", Hex(r.ResourceLength, 8)}};
    h["data"] = BytesHex(body);
  } else if (hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION && hob.length >= sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
    EFI_HOB_MEMORY_ALLOCATION a;
    p.memory.ReadValue(hob.address, a);
    h["decoded"] = {{"MemoryBaseAddress", Hex(a.AllocDescriptor.MemoryBaseAddress, 8)},
                    {"MemoryLength", Hex(a.AllocDescriptor.MemoryLength, 8)},
                    {"MemoryType", a.AllocDescriptor.MemoryType}};
    h["data"] = BytesHex(body);
  } else if (hob.type == EFI_HOB_TYPE_CPU && hob.length >= sizeof(EFI_HOB_CPU)) {
    // These fields directly follow the generic header, which makes them the first two bytes of the
    // body.
    h["decoded"] = {{"SizeOfMemorySpace", body[0]}, {"SizeOfIoSpace", body[1]}};
    h["data"] = BytesHex(body);
  } else if (hob.type != EFI_HOB_TYPE_HANDOFF && hob.type != EFI_HOB_TYPE_MEMORY_POOL &&
             hob.type != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    // Also reached by a GUID, resource, allocation or CPU HOB too short for its layout. Handoff,
    // pool and end-of-list HOBs get no "data" key, and FormatReport then prints no dump for them.
    h["data"] = BytesHex(body);
  }
  return h;
}

}  // namespace

// An unlisted type gives "unknown"; HobJson stores the number as "type_value" beside it.
const char* HobTypeName(uint16_t type) {
  switch (type) {
    case EFI_HOB_TYPE_HANDOFF: return "HANDOFF";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return "MEMORY_ALLOCATION";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return "RESOURCE_DESCRIPTOR";
    case EFI_HOB_TYPE_GUID_EXTENSION: return "GUID_EXTENSION";
    case EFI_HOB_TYPE_FV: return "FV";
    case EFI_HOB_TYPE_CPU: return "CPU";
    case EFI_HOB_TYPE_MEMORY_POOL: return "MEMORY_POOL";
    case EFI_HOB_TYPE_UNUSED: return "UNUSED";
    case EFI_HOB_TYPE_END_OF_HOB_LIST: return "END_OF_HOB_LIST";
    default: return "unknown";
  }
}

// Builds the whole report from a boot that has ended. Two orders matter near the end: the steps
// must be closed before FirstUnmodelledAccess reads their end times, and "statistics" must be
// assigned before that result is added to it, as assigning the object afterwards would drop the
// key.
json BuildReport(const BootRecord& p, const ReportOptions& options) {
  const sim::BootOutcome& outcome = p.outcome;
  json report;
  report["machine"] = {{"file", options.machine_file}, {"description", options.description}};
  const uint32_t mode = p.foundation.BootMode();
  report["boot_mode"] = {{"value", mode}, {"name", BootModeName(mode)}};
  report["entry"] = {{"returned", outcome.entry_returned}, {"status", sim::StatusName(outcome.entry_status)}};
  report["ended_in_reset"] = !p.machine.Resets().empty();
  // The key is present in either case, null when the boot did not stop, so a reader can index it
  // without asking first. Both arms are spelled as json because the conditional needs one common
  // type.
  report["stopped"] = outcome.stopped ? json({{"reason", StopName(outcome.stop_reason)}, {"detail", outcome.stop_detail}})
                                      : json(nullptr);

  json board = nullptr;
  // The payload starts 24 bytes into the HOB, after the 8-byte header and the 16-byte GUID. If the
  // HOB is absent or fewer than ten bytes come back, "board" stays null and the summary says that
  // no PlatformInfo was published.
  if (auto hob = p.foundation.FindGuidHob(*sim::ParseGuid("54C61C94-287D-4DC5-99D5-D38D1A53AE6B"))) {
    const std::vector<uint8_t> d = p.memory.ReadBytes(*hob + 24, 10);
    if (d.size() == 10) {
      board = {{"BoardId", Hex(d[2] | (d[3] << 8), 4)},
               {"BoardFamily", d[8]},
               {"EcPresent", d[6]},
               {"PlatformInfo", BytesHex(d)}};
    }
  }
  report["board"] = board;

  json ppis = json::array();
  for (const auto& ppi : p.foundation.Ppis()) {
    ppis.push_back({{"guid", sim::FormatGuid(ppi.guid)},
                    {"name", sim::KnownGuidName(ppi.guid)},
                    {"flags", Hex(ppi.flags, 8)},
                    {"installed_by", ppi.by_module ? "module" : "foundation"},
                    {"ppi_address", Hex(ppi.ppi, 8)},
                    {"time_ns", ppi.time_ns}});
  }
  report["ppis"] = ppis;

  json hobs = json::array();
  for (const auto& hob : p.foundation.Hobs()) hobs.push_back(HobJson(p, hob));
  report["hobs"] = hobs;

  // A section's key has to differ from the other keys of the report, since an assignment to the
  // same key replaces the value.
  for (const ReportSection* section : kSections) report[section->key] = section->build(p);

  json calls = json::array();
  for (const auto& c : p.foundation.Log()) {
    calls.push_back({{"service", c.service}, {"detail", c.detail}, {"status", sim::StatusName(c.status)},
                     {"time_ns", c.time_ns}, {"depth", c.depth}});
  }
  report["foundation_calls"] = calls;
  report["foundation_calls_dropped"] = p.foundation.LogDropped();
  report["outcome"] = Outcome(p);

  json codes = json::array();
  // On a machine without this device the list stays empty, and FormatReport leaves the heading
  // out.
  if (auto* ports = p.machine.FindAs<sim::DebugPorts>("debug-ports")) {
    for (const auto& c : ports->Codes()) {
      codes.push_back({{"port", Hex(c.port, 2)}, {"width", c.width}, {"value", Hex(c.value)}, {"time_ns", c.time_ns}});
    }
  }
  report["progress_codes"] = codes;

  json resets = json::array();
  for (const auto& r : p.machine.Resets()) resets.push_back({{"value", Hex(r.value, 2)}, {"time_ns", r.time_ns}});
  report["resets"] = resets;

  // Counted over every access, whether the trace kept it or not.
  std::map<std::string, uint64_t> by_kind;
  for (sim::Space space : {sim::Space::Io, sim::Space::Mmio, sim::Space::Pci, sim::Space::Msr, sim::Space::CpuId,
                           sim::Space::ControlRegister, sim::Space::GetSec}) {
    for (sim::Op op : {sim::Op::Read, sim::Op::Write}) {
      // A kind with no accesses gets no entry, so the report lists only what the boot really used.
      // The key joins the space's name with "-read" or "-write".
      if (const uint64_t n = p.machine.Trace().Count(space, op)) {
        by_kind[std::string(sim::SpaceName(space)) + (op == sim::Op::Read ? "-read" : "-write")] = n;
      }
    }
  }
  report["statistics"] = {{"hardware_accesses", p.machine.Trace().Total()},
                          {"unmodelled_accesses", p.machine.Trace().Unmodelled()},
                          {"accesses_by_kind", by_kind},
                          {"tsc_reads", p.machine.TscReads()},
                          {"pauses", p.machine.Pauses()},
                          {"virtual_time_ns", p.machine.Clock().NowNs()},
                          {"hob_list_bytes_used", p.foundation.HeapUsed()},
                          {"hob_list_bytes", p.foundation.HeapSize()},
                          {"pool_allocations", p.foundation.Allocations()},
                          {"hob_creations", p.foundation.HobCreations()}};

  json phases = json::array();
  for (const auto& phase : outcome.phases) {
    phases.push_back({{"name", phase.name}, {"start_ns", phase.start_ns}, {"end_ns", phase.end_ns}});
  }
  json steps = json::array();
  // Without recorded events "steps" is an empty array, not a missing key, and its readers simply
  // loop over nothing.
  if (p.steps != nullptr) {
    // Pair entries with exits; steps still open when the boot stopped end at its last instant.
    std::vector<size_t> open;
    // `open` works as a stack of indexes, not pointers, because the array may reallocate as it
    // grows. Enter A at 100, enter B at 200, exit at 300, exit at 500: B ends at 300 and A at 500.
    // Steps stay in the order they were entered, A before B, which ChromeTrace relies on. An exit
    // with nothing open is ignored.
    for (const auto& e : *p.steps) {
      if (e.enter) {
        open.push_back(steps.size());
        steps.push_back({{"name", e.name}, {"depth", e.depth}, {"start_ns", e.time_ns}, {"end_ns", nullptr}});
      } else if (!open.empty()) {
        steps[open.back()]["end_ns"] = e.time_ns;
        open.pop_back();
      }
    }
    for (size_t i : open) steps[i]["end_ns"] = p.machine.Clock().NowNs();
  }
  report["timeline"] = {{"phases", phases}, {"steps", steps}};
  report["statistics"]["first_unmodelled_access"] = FirstUnmodelledAccess(p.machine.Trace(), steps);
  report["memory_training"] = TrainingReport(outcome);

  // Both trace keys are missing without the option, and FormatReport takes the presence of "trace"
  // as the request to print it.
  if (options.trace) {
    json trace = json::array();
    // A device stuck for its whole polling bound leaves millions of
    // accesses; the report keeps the first ones and counts the rest.
    const auto& entries = p.machine.Trace().Entries();
    const size_t shown = std::min(entries.size(), kReportTraceLimit);
    for (size_t i = 0; i < shown; ++i) {
      const sim::Access& a = entries[i];
      trace.push_back({{"space", sim::SpaceName(a.space)},
                       {"op", a.op == sim::Op::Read ? "read" : "write"},
                       {"width", a.width},
                       {"address", Hex(a.address)},
                       {"value", Hex(a.value)},
                       {"time_ns", a.time_ns},
                       {"unmodelled", a.unmodelled}});
    }
    report["trace"] = trace;
    // Adds what the machine's trace did not keep to what was kept but left out of the report, so
    // the listed and dropped entries together account for both.
    report["trace_dropped"] = p.machine.Trace().Dropped() + (entries.size() - shown);
  }
  return report;
}

// Needs only the report's "timeline". Phases go on row 1 and module steps on row 2, so that each
// row's begin and end events nest on their own.
json ChromeTrace(const json& report) {
  json events = json::array();
  // Perfetto and chrome://tracing label the rows with these.
  events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"args", {{"name", "BoardInitPeim boot"}}}});
  events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", 1}, {"args", {{"name", "phases"}}}});
  events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", 2}, {"args", {{"name", "module steps"}}}});
  // Begin and end events rather than durations: a slice's end is then the
  // very number the next one begins at, with no sum to round past it.
  const auto edge = [&events](const json& slice, const char* cat, int tid, bool begin) {
    // Trace-event timestamps are in microseconds, so 1500 ns becomes 1.5. The number must be
    // present for both edges, which is why BuildReport leaves no step without an end.
    const uint64_t ns = slice[begin ? "start_ns" : "end_ns"].get<uint64_t>();
    events.push_back({{"name", slice["name"]}, {"cat", cat}, {"ph", begin ? "B" : "E"}, {"pid", 1}, {"tid", tid},
                      {"ts", ns / 1000.0}});
  };
  for (const auto& phase : report["timeline"]["phases"]) {
    edge(phase, "phase", 1, true);
    edge(phase, "phase", 1, false);
  }
  // Steps come in the order they began; one ends before a step of its depth
  // or shallower begins.
  std::vector<const json*> open;
  // Rebuilds the nesting from the depths alone. For depths 0, 1, 1 the third step first ends the
  // second, while the first stays open around both. End events go out before the next begin, as
  // viewers match an end to the latest open begin on the row. The pointers stay valid because the
  // report is not changed here.
  for (const auto& step : report["timeline"]["steps"]) {
    while (!open.empty() && (*open.back())["depth"].get<unsigned>() >= step["depth"].get<unsigned>()) {
      edge(*open.back(), "step", 2, false);
      open.pop_back();
    }
    edge(step, "step", 2, true);
    open.push_back(&step);
  }
  // What is still open is closed innermost first, to keep the pairs nested.
  while (!open.empty()) {
    edge(*open.back(), "step", 2, false);
    open.pop_back();
  }
  // The unit affects only how a viewer displays times; "ts" itself stays in microseconds.
  return {{"traceEvents", events}, {"displayTimeUnit", "ns"}};
}

namespace {

// 1234567 ns prints as "1234.567 us". The largest 64-bit value needs 24 characters, so the buffer
// holds any input.
std::string Us(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f us", ns / 1000.0);
  return text;
}

void FormatCall(const json& c, std::ostream& out) {
  char line[48];
  // Time and indentation share this buffer. With a time of up to 12 characters, 31 are left for
  // indentation, enough for 15 levels at two spaces each; snprintf cuts deeper ones off instead of
  // overrunning.
  std::snprintf(line, sizeof line, "  %12s  %s", Us(c["time_ns"].get<uint64_t>()).c_str(),
                std::string(2 * c["depth"].get<unsigned>(), ' ').c_str());
  std::string text = line + c["service"].get<std::string>();
  const std::string detail = c["detail"].get<std::string>();
  if (!detail.empty()) text += "  " + detail;
  text += "  " + c["status"].get<std::string>();
  // A text of exactly kReportColumns stays whole. A longer one is cut so that the dots end at that
  // column, which keeps each call on one line.
  if (text.size() > kReportColumns) text = text.substr(0, kReportColumns - 3) + "...";
  out << text << "\n";
}

// The image stops at such an access below 2 GiB; the host build reads
// all-ones and goes on, so its summary says so.
void FormatUndecodedAccesses(const json& statistics, std::ostream& out) {
  const uint64_t n = statistics["unmodelled_accesses"].get<uint64_t>();
  // With every access decoded the summary gets no line at all.
  if (n == 0) return;
  out << "  devices          " << n << (n == 1 ? " access" : " accesses") << " no device decodes";
  const auto& first = statistics["first_unmodelled_access"];
  if (!first.is_null()) {
    out << ", the first: " << first["space"].get<std::string>() << " " << first["op"].get<std::string>() << " "
        << first["address"].get<std::string>();
    // The name is empty when the access happened outside the recorded steps.
    if (!first["function"].get<std::string>().empty()) out << " in " << first["function"].get<std::string>();
  }
  out << "\n";
}

// Prints the short block at the head of the human form. The labels are padded so that the values
// start in one column, and a new line should keep to that.
void FormatSummary(const json& r, std::ostream& out) {
  const json& outcome = r["outcome"];
  if (outcome["failed"].get<bool>()) {
    std::vector<std::string> problems;
    for (const auto& p : outcome["problems"]) problems.push_back(p.get<std::string>());
    WriteWrapped(out, "  outcome          FAILED: ", problems);
  } else {
    out << "  outcome          ok\n";
  }
  // Null means that BuildReport could not read a full PlatformInfo; the fields must not be indexed
  // then.
  if (r["board"].is_null()) {
    out << "  board            no PlatformInfo published\n";
  } else {
    out << "  board            BoardId " << r["board"]["BoardId"].get<std::string>() << ", BoardFamily "
        << r["board"]["BoardFamily"].get<int>() << ", EcPresent " << r["board"]["EcPresent"].get<int>() << "\n";
    out << "  PlatformInfo     " << r["board"]["PlatformInfo"].get<std::string>() << "\n";
  }
  out << "  boot mode        " << r["boot_mode"]["name"].get<std::string>() << " ("
      << Hex(r["boot_mode"]["value"].get<uint32_t>(), 2) << ")\n";
  out << "  entry            " << (r["entry"]["returned"].get<bool>() ? "returned " : "did not return ")
      << r["entry"]["status"].get<std::string>() << "\n";
  out << "  ended in reset   " << (r["ended_in_reset"].get<bool>() ? "yes" : "no") << "\n";
  // Only the detail is shown; the short reason stays in the JSON.
  if (!r["stopped"].is_null()) out << "  stopped          " << r["stopped"]["detail"].get<std::string>() << "\n";
  const auto& s = r["statistics"];
  out << "  virtual time     " << Us(s["virtual_time_ns"].get<uint64_t>()) << ", "
      << s["hardware_accesses"].get<uint64_t>() << " hardware accesses (" << s["unmodelled_accesses"].get<uint64_t>()
      << " unmodelled)\n";
  FormatUndecodedAccesses(s, out);
  // The total adds the calls that the log did not keep: 300 listed and 20 dropped print as 320.
  out << "  service calls    " << r["foundation_calls"].size() + r["foundation_calls_dropped"].get<uint64_t>() << " ("
      << outcome["failed_service_calls"].get<uint64_t>() << " failed)\n";
}

}  // namespace

// Renders a report in a fixed order, from the JSON alone. The options only add detail, except that
// `calls` also replaces the list of failed calls with the full one near the end.
std::string FormatReport(const json& r, const FormatOptions& options) {
  std::ostringstream out;
  out << "BoardInitPeim boot report: " << r["machine"]["file"].get<std::string>() << "\n";
  const std::string description = r["machine"]["description"].get<std::string>();
  if (!description.empty()) {
    std::vector<std::string> words;
    std::istringstream in(description);
    // Splitting at whitespace removes the line breaks of the description, so that WriteWords can
    // lay the words out afresh.
    for (std::string word; in >> word;) words.push_back(word);
    WriteWords(out, "  ", words);
  }
  out << "\n";
  FormatSummary(r, out);

  const json& outcome = r["outcome"];
  // With `calls` set the failed ones appear in the full list, so they are not printed twice.
  if (!options.calls && outcome["failed_service_calls"].get<uint64_t>() != 0) {
    out << "\nFailed service calls (" << outcome["failed_service_calls"].get<uint64_t>() << ")\n";
    for (const auto& c : r["foundation_calls"]) {
      const std::string status = c["status"].get<std::string>();
      // The report holds statuses as text, so this is FailedCall again, by name; rfind at position
      // 0 tests for the prefix. The heading's count comes from Outcome, and if the two rules drift
      // apart it no longer matches the lines below it.
      if (status != "EFI_SUCCESS" && status != "EFI_NOT_FOUND" && status != "EFI_BUFFER_TOO_SMALL" &&
          status.rfind("EFI_WARN", 0) != 0) {
        FormatCall(c, out);
      }
    }
  }
  if (!outcome["unpublished_records"].empty()) {
    out << "\nRecords not published (" << outcome["unpublished_records"].size() << ")\n";
    for (const auto& name : outcome["unpublished_records"]) out << "  " << name.get<std::string>() << "\n";
  }

  out << "\nPPIs installed (" << r["ppis"].size() << ")\n";
  for (const auto& ppi : r["ppis"]) {
    const std::string name = ppi["name"].get<std::string>();
    // Descriptor flags other than the usual PPI | TERMINATE_LIST are worth a look.
    const std::string flags = ppi["flags"].get<std::string>();
    // Flags are compared as text, so this depends on BuildReport writing them with Hex at width 8.
    // In another format the comparison would fail and the usual flags would be printed on every
    // line.
    out << "  " << ppi["guid"].get<std::string>() << "  " << (name.empty() ? "-" : name) << "  ["
        << ppi["installed_by"].get<std::string>() << "]" << (flags == "0x80000010" ? "" : "  flags " + flags) << "\n";
  }
  out << "\nHOBs (" << r["hobs"].size() << ")\n";
  for (const auto& hob : r["hobs"]) {
    std::string head = "  " + hob["type"].get<std::string>() + " length " + std::to_string(hob["length"].get<unsigned>());
    if (hob.contains("guid")) {
      const std::string name = hob["name"].get<std::string>();
      head += "  " + (name.empty() ? hob["guid"].get<std::string>() : name);
    }
    std::vector<std::string> fields;
    if (hob.contains("decoded")) {
      // nlohmann::json objects iterate in key order, so the fields print alphabetically, not in
      // the order HobJson wrote them. Strings are taken out directly because dump() would put
      // quotes around them.
      for (const auto& [field, value] : hob["decoded"].items()) {
        fields.push_back(field + " " + (value.is_string() ? value.get<std::string>() : value.dump()));
      }
    }
    if (fields.empty()) {
      out << head << "\n";
    } else {
      // The braces are joined to the first and last field instead of being pieces of their own, so
      // wrapping cannot leave one alone on a line. A single field gets both. The list must not be
      // empty here, as front() and back() would then be undefined.
      fields.front() = "{" + fields.front();
      fields.back() += "}";
      WriteWrapped(out, head + "  ", fields);
    }
    if (options.bytes && hob.contains("data")) FormatHexDump(hob["data"].get<std::string>(), out, "      ");
  }
  for (const ReportSection* section : kSections) {
    // A report that lacks a section's key is still printed, without that section.
    if (r.contains(section->key)) section->format(r[section->key], options, out);
  }
  if (!r["progress_codes"].empty()) {
    out << "\nProgress codes\n";
    for (const auto& c : r["progress_codes"]) {
      out << "  port " << c["port"].get<std::string>() << " <- " << c["value"].get<std::string>() << "  at "
          << Us(c["time_ns"].get<uint64_t>()) << "\n";
    }
  }
  const auto& s = r["statistics"];
  out << "\nStatistics\n";
  out << "  hardware accesses  " << s["hardware_accesses"].get<uint64_t>() << " ("
      << s["unmodelled_accesses"].get<uint64_t>() << " unmodelled)\n";
  for (const auto& [kind, count] : s["accesses_by_kind"].items()) {
    out << "    " << kind << " " << count.get<uint64_t>() << "\n";
  }
  out << "  virtual time       " << Us(s["virtual_time_ns"].get<uint64_t>()) << "\n";
  out << "  HOB list used      " << s["hob_list_bytes_used"].get<uint32_t>() << " of "
      << s["hob_list_bytes"].get<uint32_t>() << " bytes, " << s["pool_allocations"].get<uint32_t>()
      << " pool allocations\n";

  out << "\nTimeline (virtual time)\n";
  // Shared by the phase, step and trace lines below. snprintf cuts a longer line to fit, in which
  // case its newline is lost too.
  char line[160];
  for (const auto& phase : r["timeline"]["phases"]) {
    std::snprintf(line, sizeof line, "  %-28s %12.3f us -> %12.3f us\n", phase["name"].get<std::string>().c_str(),
                  phase["start_ns"].get<uint64_t>() / 1000.0, phase["end_ns"].get<uint64_t>() / 1000.0);
    out << line;
  }
  for (const auto& step : r["timeline"]["steps"]) {
    // The indentation is part of the name column: a step at depth 2 gives up four of the 26
    // characters, and a longer name pushes the figures to the right.
    const std::string name = std::string(2 * step["depth"].get<unsigned>(), ' ') + step["name"].get<std::string>();
    const uint64_t start = step["start_ns"].get<uint64_t>(), end = step["end_ns"].get<uint64_t>();
    // The second figure is a duration, unlike the phase lines, which give start and end. A step
    // from 2000 to 5500 ns shows 2.000 us and 3.500 us. The subtraction is unsigned, so an end
    // before the start would wrap to a huge number.
    std::snprintf(line, sizeof line, "    %-26s %12.3f us  %10.3f us\n", name.c_str(), start / 1000.0,
                  (end - start) / 1000.0);
    out << line;
  }
  if (r.contains("memory_training")) FormatTrainingReport(r["memory_training"], out);
  if (options.calls) {
    out << "\nService calls (" << r["foundation_calls"].size() << ", "
        << r["foundation_calls_dropped"].get<uint64_t>() << " not kept)\n";
    for (const auto& c : r["foundation_calls"]) FormatCall(c, out);
  }
  // Depends on the key, not on FormatOptions: a report built with the trace always prints it in
  // the human form.
  if (r.contains("trace")) {
    out << "\nHardware access trace (" << r["trace"].size() << " entries, " << r["trace_dropped"].get<uint64_t>()
        << " dropped)\n";
    for (const auto& a : r["trace"]) {
      std::snprintf(line, sizeof line, "  %12.3f us  %-5s %-5s %u %s = %s%s\n", a["time_ns"].get<uint64_t>() / 1000.0,
                    a["space"].get<std::string>().c_str(), a["op"].get<std::string>().c_str(), a["width"].get<unsigned>(),
                    a["address"].get<std::string>().c_str(), a["value"].get<std::string>().c_str(),
                    a["unmodelled"].get<bool>() ? "  (unmodelled)" : "");
      out << line;
    }
  }
  return out.str();
}

}  // namespace boardinit
