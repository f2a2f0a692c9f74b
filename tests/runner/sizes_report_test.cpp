// `boardinit inspect --sizes`: every byte of the built image is accounted
// for once, under the subsystem that defined it, and the ceiling is enforced.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "image/PeImage.h"
#include "support/Command.h"
#include "tools/boardinit/SizesReport.h"

namespace {

using testing_support::RunCommand;

// Checks how the built image's size is split up, both by calling the measuring function directly
// and by running the inspect command. The folder totals are compared with an independent parse of
// the same PE file, known symbols are looked up with their sources, and the ceiling is tried at
// and just below the real file size. The helper puts extra options ahead of the image path.
std::string Inspect(const std::string& args) {
  return std::string(BOARDINIT_RUNNER) + " inspect --sizes " + args + " " + BOARDINIT_IMAGE;
}

TEST(SizesReport, EveryByteOfEverySectionBelongsToOneFolder) {
  std::string error;
  const auto sizes = boardinit::MeasureImage(BOARDINIT_IMAGE, &error);
  ASSERT_TRUE(sizes) << error;
  const auto pe = image::ParsePe(image::ReadFile(BOARDINIT_IMAGE));
  ASSERT_TRUE(pe);
  EXPECT_EQ(sizes->total, image::ReadFile(BOARDINIT_IMAGE).size());
  EXPECT_EQ(sizes->headers, pe->size_of_headers);

  unsigned highlow = 0;
  // The comparison adds 0 or 1, so an entry of another type, such as the padding PE relocation
  // blocks may carry, is not counted.
  for (const auto& r : pe->relocations) highlow += r.type == image::kRelBasedHighLow;
  unsigned relocations = 0;
  std::map<std::string, uint32_t> by_section;
  // The report is grouped by folder first. Turning it round to totals per section lets it be
  // compared with the section headers.
  for (const auto& [folder, f] : sizes->folders) {
    relocations += f.relocations;
    for (const auto& [section, bytes] : f.by_section) by_section[section] += bytes;
  }
  EXPECT_EQ(relocations, highlow);
  EXPECT_EQ(sizes->relocations, highlow);
  for (const auto& s : pe->sections) {
    if (s.name == ".reloc") continue;
    // Only bytes that are both stored and used count. A virtual size of 0x1234 in 0x1400 raw bytes
    // gives 0x1234, without the file padding; 0x900 virtual with 0x200 raw gives 0x200, without
    // the zero-filled tail.
    EXPECT_EQ(by_section[s.name], std::min(s.virtual_size, s.raw_size)) << s.name;
  }
  // Link-time optimisation leaves one object in the map; the build's symbol
  // list still puts the code under its subsystems.
  for (const char* folder : {"board", "frame", "meminit", "memory", "pch", "platform", "policy", "security"}) {
    ASSERT_TRUE(sizes->folders.count(folder)) << folder;
    EXPECT_GT(sizes->folders.at(folder).by_section.at(".text"), 0u) << folder;
  }
}

TEST(SizesReport, NamesTheLargestFunctionsAndConstantsWithTheirSources) {
  std::string error;
  const auto sizes = boardinit::MeasureImage(BOARDINIT_IMAGE, &error);
  ASSERT_TRUE(sizes) << error;
  std::map<std::string, const boardinit::SizedSymbol*> by_name;
  // For a repeated name the first entry stays. The pointers refer into the measured result, which
  // must outlive this map.
  for (const auto& s : sizes->symbols) by_name.emplace(s.name, &s);
  ASSERT_TRUE(by_name.count("ProgramGpioPads"));
  EXPECT_EQ(by_name["ProgramGpioPads"]->source, "pch/GpioProgramming.cpp");
  EXPECT_TRUE(by_name["ProgramGpioPads"]->code);
  ASSERT_TRUE(by_name.count("BuiltInSetupDefaults"));
  EXPECT_FALSE(by_name["BuiltInSetupDefaults"]->code);
  EXPECT_EQ(by_name["BuiltInSetupDefaults"]->section, ".rdata");
  // Each size is compared with the one before it, so the list must run from largest to smallest,
  // with ties allowed.
  for (size_t i = 1; i < sizes->symbols.size(); ++i) EXPECT_GE(sizes->symbols[i - 1].size, sizes->symbols[i].size);

  const auto run = RunCommand(Inspect(""));
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* part : {"largest functions", "largest constants", ".text", ".rdata", "relocations", "ProgramGpioPads",
                           "pch/GpioProgramming.cpp", "policy"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  }
}

TEST(SizesReport, FailsWhenTheImageOutgrowsItsCeiling) {
  const size_t size = image::ReadFile(BOARDINIT_IMAGE).size();
  // The ceiling is inclusive: an image of exactly that size passes, and one byte less is already
  // reported as 1 byte over.
  const auto at = RunCommand(Inspect("--ceiling " + std::to_string(size)));
  EXPECT_EQ(at.status, 0) << at.out;
  const auto below = RunCommand(Inspect("--ceiling " + std::to_string(size - 1)));
  EXPECT_EQ(below.status, 1) << below.out;
  EXPECT_NE(below.out.find("1 bytes over its ceiling of " + std::to_string(size - 1)), std::string::npos) << below.out;
  const auto missing = RunCommand(std::string(BOARDINIT_RUNNER) + " inspect --sizes /nonexistent.efi");
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_NE(missing.out.find("cannot read /nonexistent.efi"), std::string::npos) << missing.out;
}

}  // namespace
