// The description keys for the devices the module waits on (expanders by
// I2C address, mailboxes, the clock, the random source), for scripted
// call-table calls and for calls after the boot: what each sets, and an
// error naming line and key for every bad value.
#include <gtest/gtest.h>

#include "runner/DescriptionSupport.h"

namespace {

using description_support::BadCase;
using description_support::ExpectOneError;
using description_support::Parse;
using sim::I2cTargetFault;
using sim::training::ScriptedArgument;

// Checks what description text for waiting devices, scripted call-table calls and after-boot calls
// turns into, and that bad text is refused. The accepting tests parse one text with several tables
// and then inspect the machine or the plan inside the resulting scenario. The refusing tests walk
// a list of cases and hand each to a shared check together with the expected line, key and message
// fragment.
TEST(WaitDescriptions, SetTheFaultOfEachDevice) {
  const auto s = Parse(
      "[[expander]]\naddress = 0x22\nfault = \"absent\"\n"
      "[[expander]]\naddress = 0x23\nfault = \"stuck\"\n"
      "[[mailbox]]\ntype = 2\nstuck_busy = true\ncompletion = 0x41\n"
      "[rtc]\ntime = \"2019-12-31 23:59:58\"\nupdate_in_progress_reads = 7\n"
      "[processor]\nrandom_failures = 3\n");
  // Address 0x22 is expander 0 and 0x23 is expander 1. An absent expander is taken off the machine
  // and gets no bus fault entry, whereas a stuck one stays present and holds the clock.
  EXPECT_FALSE(s.machine.expander_present[0]);
  EXPECT_TRUE(s.machine.expander_present[1]);
  EXPECT_EQ(s.machine.i2c.target_faults.count(0x22), 0u);
  EXPECT_EQ(s.machine.i2c.target_faults.at(0x23), I2cTargetFault::HoldsClock);
  // Mailbox types count from 1 and the array from 0, so type 2 lands at index 1 and index 0 keeps
  // its default.
  EXPECT_TRUE(s.machine.mailboxes[1].stuck_busy);
  EXPECT_EQ(s.machine.mailboxes[1].completion, 0x41);
  EXPECT_FALSE(s.machine.mailboxes[0].stuck_busy);
  // The year is kept as an offset from 2000, so 2019 becomes 19. This fits the refusal of years
  // outside 2000-2099 further down.
  EXPECT_EQ(s.machine.rtc_time.year, 19);
  EXPECT_EQ(s.machine.rtc_time.seconds, 58);
  EXPECT_EQ(s.machine.rtc_update_reads, 7u);
  EXPECT_EQ(s.machine.random_fail_first, 3u);
}

TEST(ScriptedCallDescriptions, FillTheArgumentsLeftOut) {
  const auto s = Parse(
      "[[memory_init_call]]\nservice = \"ReadSpd\"\narguments = [0, 0xA0]\n"
      "[[memory_init_call]]\nservice = \"CopyBytes\"\narguments = [{ argument = 2, offset = 1 }, { bytes = \"01 02 03\" }, 2]\n"
      "[[memory_init_call]]\nservice = \"MmioWrite64\"\narguments = [0xFED10000, \"0xFFFFFFFF00000000\"]\n"
      "[[after_boot]]\ncall = \"reset\"\n");
  // The calls are indexed in the order the text lists them, so the count is asserted first.
  ASSERT_EQ(s.plan.memory_init_calls.size(), 3u);
  const auto& spd = s.plan.memory_init_calls[0].arguments;
  // The text gives two arguments for this service; the other seven are filled in by the parser.
  ASSERT_EQ(spd.size(), 9u);
  EXPECT_EQ(spd[2].form, ScriptedArgument::Form::Buffer);
  EXPECT_EQ(spd[2].bytes.size(), 512u) << "the reader writes offsets up to 511";
  EXPECT_EQ(spd[3].bytes.size(), 5u * 8) << "the training code's DDR3 table";
  // The table is 5 times 8, or 40 bytes, and the size argument filled in after it has to agree.
  EXPECT_EQ(spd[4].value, 5u * 8) << "its size";
  const auto& copy = s.plan.memory_init_calls[1].arguments;
  EXPECT_EQ(copy[0].form, ScriptedArgument::Form::Reference);
  // References count arguments from 1 in the text and from 0 in the plan, so "argument = 2" is
  // stored as 1, the source buffer of the same call.
  EXPECT_EQ(copy[0].argument, 1u);
  // The value is written as a string in the text because TOML integers are signed 64-bit and end
  // at 0x7FFFFFFFFFFFFFFF. All 64 bits must survive.
  EXPECT_EQ(s.plan.memory_init_calls[2].arguments[1].value, 0xFFFFFFFF00000000ull);
  EXPECT_EQ(s.plan.after_boot, std::vector<std::string>{"reset"});
}

TEST(WaitDescriptions, RefuseBadValues) {
  for (const BadCase& c : {
           BadCase{"expander_address", "[[expander]]\naddress = 0x24\nfault = \"stuck\"", 2, "expander.address", "0x22"},
           BadCase{"expander_twice", "[[expander]]\naddress = 0x22\nfault = \"stuck\"\n[[expander]]\naddress = 0x22\nfault = \"none\"",
                   5, "expander.address", "twice"},
           BadCase{"expander_fault", "[[expander]]\naddress = 0x23\nfault = \"slow\"", 3, "expander.fault", "\"no-ack\""},
           BadCase{"expander_no_fault", "[[expander]]\naddress = 0x23", 1, "expander.fault", "missing"},
           BadCase{"mailbox_type", "[[mailbox]]\ntype = 0", 2, "mailbox.type", "expected 1"},
           BadCase{"mailbox_type_4", "[[mailbox]]\ntype = 4", 2, "mailbox.type", "out of range"},
           BadCase{"mailbox_completion", "[[mailbox]]\ntype = 1\ncompletion = 256", 3, "mailbox.completion", "out of range"},
           BadCase{"rtc_time", "[rtc]\ntime = \"1999-12-31 23:59:59\"", 2, "rtc.time", "2000-2099"},
           BadCase{"rtc_hour", "[rtc]\ntime = \"2019-12-31 24:00:00\"", 2, "rtc.time", "YYYY-MM-DD"},
           BadCase{"rtc_key", "[rtc]\nstuck = true", 2, "rtc.stuck", "unknown key"},
           BadCase{"random", "[processor]\nrandom_broken = 1", 2, "processor.random_broken", "true or false"},
       }) {
    // All cases share one test body, so the name is attached to any failure to tell which of them
    // broke.
    SCOPED_TRACE(c.name);
    ExpectOneError(c);
  }
}

TEST(ScriptedCallDescriptions, RefuseCallsTheServiceCannotTake) {
  // Errors about an argument as a whole are reported under this key. Errors in a field inside an
  // argument's table use a longer key that ends in the field, such as ".size" or ".argument".
  const char* const path = "memory_init_call.arguments";
  // Buffer needs follow from the other arguments. FillWords32 with a count of 3 needs 3 times 4,
  // or 12 bytes, so 8 are too few. A reference gets only what remains after its offset: offset 3
  // into a 4-byte buffer leaves 1 byte where the copy needs 2. For ReadSpd, a stated table size of
  // 16 is refused when its buffer has 8 bytes. Port 0x10000 is the first value that no longer fits
  // in 16 bits.
  for (const BadCase& c : {
           BadCase{"unknown_service", "[[memory_init_call]]\nservice = \"IoRead64\"", 2, "memory_init_call.service",
                   "no call-table service"},
           BadCase{"no_service", "[[memory_init_call]]\narguments = [1]", 1, "memory_init_call.service", "missing"},
           BadCase{"too_many", "[[memory_init_call]]\nservice = \"IoRead8\"\narguments = [0x80, 1]", 3, path,
                   "takes 1 arguments, 2 given"},
           BadCase{"port_width", "[[memory_init_call]]\nservice = \"IoRead8\"\narguments = [0x10000]", 3, path,
                   "argument 1 (Port) is 16 bits"},
           BadCase{"raw_pointer", "[[memory_init_call]]\nservice = \"Divide64By64\"\narguments = [1, 1, 0x1000]", 3,
                   path, "argument 3 (Remainder) is a pointer"},
           BadCase{"buffer_for_value", "[[memory_init_call]]\nservice = \"IoRead8\"\narguments = [{ size = 4 }]", 3,
                   path, "is a value, not a buffer"},
           BadCase{"null_written", "[[memory_init_call]]\nservice = \"ReportCheckpoint\"\narguments = [0, 0xDD10]", 3,
                   path, "cannot be null"},
           BadCase{"short_buffer", "[[memory_init_call]]\nservice = \"FillWords32\"\narguments = [{ size = 8 }, 3, 1]",
                   3, path, "needs a buffer of 12 bytes, 8 given"},
           BadCase{"short_source",
                   "[[memory_init_call]]\nservice = \"CopyBytes\"\narguments = [{ size = 8 }, { bytes = \"01 02\" }, 4]",
                   3, path, "argument 2 (Source) needs a buffer of 4 bytes"},
           BadCase{"short_reference",
                   "[[memory_init_call]]\nservice = \"CopyBytes\"\narguments = [{ argument = 2, offset = 3 }, { size = 4 }, 2]",
                   3, path, "argument 1 (Destination) needs a buffer of 2 bytes, 1 given"},
           BadCase{"reference_to_value",
                   "[[memory_init_call]]\nservice = \"CopyBytes\"\narguments = [{ argument = 3 }, { size = 4 }, 2]", 3,
                   path, "not a buffer of this call"},
           BadCase{"reference_from_zero",
                   "[[memory_init_call]]\nservice = \"CopyBytes\"\narguments = [{ argument = 0 }, { size = 4 }, 2]", 3,
                   "memory_init_call.arguments.argument", "count from 1"},
           BadCase{"unterminated_text", "[[memory_init_call]]\nservice = \"DebugMessage\"\narguments = [{ bytes = \"41 42\" }]",
                   3, path, "terminating zero"},
           BadCase{"table_size", "[[memory_init_call]]\nservice = \"ReadSpd\"\narguments = [0, 0xA0, { size = 512 }, { size = 8 }, 16]",
                   3, path, "argument 5 (Ddr3TableSize) is larger"},
           BadCase{"zero_divisor", "[[memory_init_call]]\nservice = \"Divide64By64\"\narguments = [1, 0]", 3, path,
                   "Divisor) is 0"},
           BadCase{"size_below_bytes", "[[memory_init_call]]\nservice = \"FillBytes\"\narguments = [{ bytes = \"01 02\", size = 1 }, 1, 0]",
                   3, "memory_init_call.arguments.size", "smaller than the bytes"},
           BadCase{"huge_buffer", "[[memory_init_call]]\nservice = \"FillBytes\"\narguments = [{ size = 0x10001 }, 1, 0]", 3,
                   "memory_init_call.arguments.size", "out of range"},
           BadCase{"negative", "[[memory_init_call]]\nservice = \"IoRead8\"\narguments = [-1]", 3, path, "out of range"},
           BadCase{"after_boot_record", "[[after_boot]]\ncall = \"EarlySiliconPolicy\"", 2, "after_boot.call",
                   "publish records"},
           BadCase{"at_unknown", "[registers]\nio = [ { port = 0x80, value = 1, at = \"after-reset\" } ]", 2,
                   "registers.io.at", "\"after-boot\""},
       }) {
    SCOPED_TRACE(c.name);
    // The shared check takes the whole case, so a new refusal needs only another entry in the list
    // above, with its line counted from 1 in the text.
    ExpectOneError(c);
  }
}

}  // namespace
