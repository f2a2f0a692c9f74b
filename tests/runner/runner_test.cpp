// The runner as a user runs it: exit codes, one-line errors, the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/Command.h"

namespace {

using testing_support::CommandResult;

// Runs the built runner as a separate command and judges it only by what a caller can observe:
// exit status, printed text, the JSON report and the timeline file. Each test passes an argument
// string to the launcher below, which puts the runner's path in front and hands back status and
// output together. Machine descriptions are written to unique temporary files before the launch,
// and timeline files are read after it. In these cases status 0 means a sound boot, 1 a boot with
// failed service calls, and 2 input that was refused.
CommandResult Boardinit(const std::string& args) {
  return testing_support::RunCommand(std::string(BOARDINIT_RUNNER) + " " + args);
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file.
// The runner started afterwards therefore reads the complete text; a named stream would still hold
// it buffered at that point unless closed by hand.
std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = testing_support::UniqueTempPath(name);
  std::ofstream(path) << text;
  return path;
}

TEST(Runner, DefaultBootPrintsTheReport) {
  const CommandResult run = Boardinit("boot");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("BOOT_WITH_FULL_CONFIGURATION"), std::string::npos);
  EXPECT_NE(run.out.find("EFI_PEI_RESET_PPI"), std::string::npos);
}

TEST(Runner, JsonReportIsValidJsonWithTheSections) {
  const CommandResult run = Boardinit("boot --json --trace");
  // Parsing throws on text that is not JSON, so a failed run stops here with its output shown.
  ASSERT_EQ(run.status, 0) << run.out;
  const auto report = nlohmann::json::parse(run.out);
  for (const char* key : {"machine", "board", "boot_mode", "entry", "ppis", "hobs", "foundation_calls", "statistics",
                          "timeline", "trace"}) {
    EXPECT_TRUE(report.contains(key)) << key;
  }
  // One trace entry per access holds only while the boot stays within what the trace keeps. A
  // default boot does; the stuck SMBus scenario further down does not.
  EXPECT_EQ(report["trace"].size(), report["statistics"]["hardware_accesses"].get<size_t>());
}

TEST(Runner, BadDescriptionsExitWithTwoAndOneLine) {
  const std::string bad_key = WriteTemp("bad_key.toml", "[boot]\nmode = 0\nspeed = 3\n");
  const std::string bad_value = WriteTemp("bad_value.toml", "[pch]\ndevice_id = 70000\n");
  const std::string bad_syntax = WriteTemp("bad_syntax.toml", "[boot\n");
  // The expected text is a prefix of the output, not the whole of it. The syntax case can
  // therefore end right after the line number and leave the wording of the parser's message open.
  const struct {
    std::string args;
    std::string expected;
  } cases[] = {
      {"boot " + bad_key, bad_key + ":3: boot.speed: unknown key"},
      {"boot " + bad_value, bad_value + ":2: pch.device_id: value out of range"},
      {"boot " + bad_syntax, bad_syntax + ":1: "},
      {"boot /nonexistent/machine.toml",
       "/nonexistent/machine.toml: cannot read the machine description: No such file or directory"},
      // A directory is no machine: it must not boot the default one.
      {"boot " + std::string(BOARDINIT_SOURCE_DIR) + "/scenarios",
       std::string(BOARDINIT_SOURCE_DIR) + "/scenarios: cannot read the machine description: is a directory"},
  };
  for (const auto& c : cases) {
    const CommandResult run = Boardinit(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with check.
    EXPECT_EQ(run.out.rfind("boardinit: " + c.expected, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.out.find("BoardInitPeim boot report"), std::string::npos) << "nothing booted";
  }
}

// Chrome trace events: named rows, begin and end of each phase and step,
// nested properly on each row, the GPIO programming step among them.
TEST(Runner, TimelineIsChromeTraceEventJson) {
  const std::string path = testing_support::UniqueTempPath("timeline.json");
  const CommandResult run = Boardinit("boot --timeline " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream in(path);
  const auto trace = nlohmann::json::parse(in);
  ASSERT_TRUE(trace["traceEvents"].is_array());
  // Names of the slices begun but not yet ended, innermost last. A row seen for the first time
  // starts with an empty stack here and with time 0.0 in the map below, so its first event may not
  // have a negative timestamp.
  std::map<int, std::vector<std::string>> open;  // per row
  std::map<int, double> last;
  std::map<int, std::string> rows;
  std::set<std::string> names;
  for (const auto& e : trace["traceEvents"]) {
    // Metadata events label rows and are no slices. They are skipped before the timestamp is read
    // and never touch the stacks.
    if (e["ph"] == "M") {
      if (e["name"] == "thread_name") rows[e["tid"].get<int>()] = e["args"]["name"];
      continue;
    }
    const int tid = e["tid"].get<int>();
    const double ts = e["ts"].get<double>();
    EXPECT_GE(ts, last[tid]) << "events of a row in time order: " << e.dump();
    last[tid] = ts;
    if (e["ph"] == "B") {
      open[tid].push_back(e["name"]);
      names.insert(e["name"].get<std::string>());
    } else {
      ASSERT_EQ(e["ph"], "E");
      // Taking the last element of an empty vector is undefined, so an end without a begin must
      // stop the test before the next two lines.
      ASSERT_FALSE(open[tid].empty()) << e.dump();
      // An end has to name the slice begun last on its row: begin A, begin B, end B, end A passes,
      // while begin A, begin B, end A fails here.
      EXPECT_EQ(open[tid].back(), e["name"]) << "slices nest";
      open[tid].pop_back();
    }
  }
  // A name left on a stack is a slice that began and never ended.
  for (const auto& [tid, stack] : open) EXPECT_TRUE(stack.empty()) << tid;
  // Indexing a row that was never named yields an empty string, so a missing label shows up as a
  // mismatch and not as a crash.
  EXPECT_EQ(rows[1], "phases");
  EXPECT_EQ(rows[2], "module steps");
  for (const char* step : {"PeimEntry", "OnVariablePpiReady", "ProgramBoardGpioTable", "variable-service"}) {
    EXPECT_TRUE(names.count(step)) << step;
  }
}

TEST(Runner, RepeatReportsBootsPerSecond) {
  const CommandResult run = Boardinit("boot --repeat 3");
  EXPECT_EQ(run.status, 0) << run.out;
  // Only the count is pinned, because the elapsed time differs from run to run.
  EXPECT_NE(run.out.find("3 boots in"), std::string::npos) << run.out;
}

// With --json and --timeline the last boot is reported in full, the
// throughput in the report's "repeat".
TEST(Runner, RepeatWithJsonAndTimelineReportsTheLastBoot) {
  const std::string timeline = testing_support::UniqueTempPath("repeat-timeline.json");
  const CommandResult run = Boardinit("boot --repeat 3 --json --timeline " + timeline);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["repeat"]["boots"], 3);
  EXPECT_GT(report["repeat"]["boots_per_second"].get<double>(), 0.0);
  // The raw text is searched with the quotes included, so the match is on the JSON key and not on
  // the bare word elsewhere in the report.
  EXPECT_EQ(Boardinit("boot --json").out.find("\"repeat\""), std::string::npos) << "only when repeated";
  EXPECT_FALSE(report["ppis"].empty());
  std::ifstream in(timeline);
  ASSERT_TRUE(in) << timeline;
  EXPECT_FALSE(nlohmann::json::parse(in)["traceEvents"].empty());
}

// A HOB list too small for the module: allocations and HOB creations fail and
// a record is never published. The text says so and the exit status is 1.
TEST(Runner, AFailedBootIsNamedInTheTextAndTheExitStatus) {
  // 0x800 is 2048 bytes, less than the single 5160-byte pool allocation expected to fail below.
  const std::string machine = WriteTemp("tiny-heap.toml", "[boot]\nheap_size = 0x800\n");
  const CommandResult run = Boardinit("boot " + machine);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("  outcome          FAILED: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("PchConfig not published"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nFailed service calls ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("AllocatePool  5160 bytes at 0x0  EFI_OUT_OF_RESOURCES"), std::string::npos) << run.out;
  // Heading, count and name are matched as one run of lines, so a second unpublished record would
  // break the match.
  EXPECT_NE(run.out.find("\nRecords not published (1)\n  PchConfig\n"), std::string::npos) << run.out;

  // The same machine is booted again for the JSON form, which must tell the same failure with the
  // same exit status.
  const CommandResult json = Boardinit("boot --json " + machine);
  EXPECT_EQ(json.status, 1);
  // The value is copied out because the parsed document is a temporary; a reference into it would
  // dangle after this statement.
  const auto outcome = nlohmann::json::parse(json.out)["outcome"];
  EXPECT_TRUE(outcome["failed"].get<bool>());
  EXPECT_EQ(outcome["unpublished_records"], nlohmann::json::array({"PchConfig"}));
  EXPECT_GT(outcome["failed_service_calls"].get<unsigned>(), 0u);
}

// Lookups that find nothing are answers, not failures; --calls lists them.
TEST(Runner, ASoundBootListsItsServiceCallsOnRequest) {
  const CommandResult plain = Boardinit("boot");
  EXPECT_EQ(plain.status, 0);
  // The default boot does contain lookups answered EFI_NOT_FOUND, as the second run shows, and
  // they must not raise this count.
  EXPECT_NE(plain.out.find(" (0 failed)\n"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("\nService calls ("), std::string::npos);
  const CommandResult calls = Boardinit("boot --calls");
  EXPECT_NE(calls.out.find("\nService calls ("), std::string::npos);
  EXPECT_NE(calls.out.find("LocatePpi"), std::string::npos);
  EXPECT_NE(calls.out.find("EFI_NOT_FOUND"), std::string::npos);
}

// The command line's fault injection: the first HOB creation fails.
TEST(Runner, AChosenHobCreationFailsFromTheCommandLine) {
  const CommandResult run = Boardinit("boot --json --fail-hob 1");
  EXPECT_EQ(run.status, 1) << run.out.substr(0, 2000);
  const auto report = nlohmann::json::parse(run.out);
  unsigned failed = 0;
  // Only the out-of-resources status is counted. The total of exactly one shows that the injected
  // failure hits a single call and that later creations go through.
  for (const auto& c : report["foundation_calls"]) failed += c["status"] == "EFI_OUT_OF_RESOURCES" ? 1 : 0;
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(report["outcome"]["failed_service_calls"], 1);
  // An argument that is not a number is refused with 2, which keeps it apart from the 1 of a boot
  // that ran and failed.
  EXPECT_EQ(Boardinit("boot --fail-hob x").status, 2);
}

// The reset service the module published, called once the boot is done, on
// either build: one write to 0xCF9, no return, and a boot that is sound.
TEST(Runner, TheResetServiceIsCalledAfterTheBootOnRequest) {
  // The option carries its own leading space because it is appended directly to the argument
  // string.
  for (const std::string image : {"", " --image"}) {
    SCOPED_TRACE(image);
    const CommandResult run = Boardinit("boot --after-boot reset" + image);
    EXPECT_EQ(run.status, 0) << run.out.substr(0, 2000);
    EXPECT_NE(run.out.find("\nAfter the boot (1 call)\n  EFI_PEI_RESET_PPI.ResetSystem(PeiServices) did not return "
                           "(reset through port 0xCF9)\n      1 hardware access, "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("        io write 1 0xCF9 = 0x0E\n"), std::string::npos);
    EXPECT_NE(run.out.find("  ended in reset   yes\n"), std::string::npos);
  }
  // An unknown call name is refused, and the message has to repeat the name given.
  const CommandResult bad = Boardinit("boot --after-boot policy");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("policy"), std::string::npos) << bad.out;
}

// A stuck SMBus host polls for millions of accesses, more than the trace
// keeps; the counts per kind still add up to all of them.
TEST(Runner, AccessCountsPerKindCoverAccessesTheTraceDropped) {
  const CommandResult run = Boardinit("boot --json " + std::string(BOARDINIT_SOURCE_DIR) + "/scenarios/smbus-stuck-busy.toml");
  // A controller that never becomes free slows the boot but does not make it a failed one, so the
  // status is still 0.
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  const auto statistics = nlohmann::json::parse(run.out)["statistics"];
  uint64_t sum = 0;
  for (const auto& [kind, count] : statistics["accesses_by_kind"].items()) sum += count.get<uint64_t>();
  // 1 << 20 is 1048576. With fewer accesses nothing would have been dropped, and the equal sums
  // below would prove nothing about dropped ones.
  EXPECT_GT(statistics["hardware_accesses"].get<uint64_t>(), 1u << 20) << "more than the trace keeps";
  EXPECT_EQ(sum, statistics["hardware_accesses"].get<uint64_t>());
}

TEST(Runner, VersionIsPrinted) {
  const CommandResult run = Boardinit("--version");
  EXPECT_EQ(run.status, 0);
  // Only the leading program name is fixed, so a new version number does not break the test.
  EXPECT_EQ(run.out.rfind("boardinit ", 0), 0u) << run.out;
}

}  // namespace
