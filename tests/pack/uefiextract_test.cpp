// The packed volume read by a parser we did not write (UEFIExtract, from
// Debian's uefitool-cli): both files, their GUIDs, types and sections, and no
// complaint about a checksum or the format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Command.h"
#include "image/PeImage.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunCommand;

constexpr const char* kUefiExtract = "/usr/bin/UEFIExtract";
constexpr const char* kFirst = "4D1C0E2A-6B35-4F80-9C11-2B7E3F5A6D01";
constexpr const char* kSecond = "4D1C0E2A-6B35-4F80-9C11-2B7E3F5A6D02";
constexpr const char* kVolume = "7E0B9A44-1F2D-4C3B-8A5E-6D7C8B9A0F10";
constexpr uint32_t kBase = 0xFFF00000;
constexpr uint32_t kFirstAddress = 0xFFF01000;
constexpr uint32_t kSecondAddress = 0xFFF81000;

// A volume standing alone has no volume-top file (that belongs to the boot
// volume with the reset vector); UEFIExtract notes its absence for any image.
constexpr const char* kNoTopFileNote = "parse: not a single Volume Top File is found, the image may be corrupted";

struct Row {
  std::string type, subtype, name;
  uint32_t base, size;
};

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" -");
  const size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<Row> ReadReport(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '|')) cells.push_back(cell);
    if (cells.size() != 6) continue;
    rows.push_back({Trim(cells[0]), Trim(cells[1]), Trim(cells[5]), static_cast<uint32_t>(std::stoul(cells[2], nullptr, 16)),
                    static_cast<uint32_t>(std::stoul(cells[3], nullptr, 16))});
  }
  return rows;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What follows the value on the line "label: value, verdict" of an info file.
std::string VerdictOn(const std::string& info, const std::string& label) {
  const size_t at = info.find("\n" + label + ": ");
  if (at == std::string::npos) return "(no " + label + ")";
  const std::string line = info.substr(at + 1, info.find('\n', at + 1) - at - 1);
  const size_t comma = line.find(", ");
  return comma == std::string::npos ? "(no verdict: " + line + ")" : line.substr(comma + 2);
}

// The dump folder of the element whose name starts with `name` below `dir`.
fs::path Child(const fs::path& dir, const std::string& name) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string leaf = entry.path().filename().string();
    const size_t space = leaf.find(' ');
    if (space != std::string::npos && leaf.compare(space + 1, name.size(), name) == 0) return entry.path();
  }
  return {};
}

struct UefiExtractTest : ::testing::Test {
  std::string volume = testing_support::UniqueTempPath("volume.fv");
  void SetUp() override {
    ASSERT_EQ(access(kUefiExtract, X_OK), 0) << "UEFIExtract missing: install uefitool-cli (scripts/install-deps.sh)";
    fs::remove_all(volume + ".dump");
    fs::remove(volume + ".report.txt");
    std::ostringstream args;
    args << BOARDINIT_RUNNER << " pack " << BOARDINIT_IMAGE << " -o " << volume << " --first-name " << kFirst
         << " --second-name " << kSecond << " --volume-name " << kVolume << " --volume-base " << kBase
         << " --volume-size 0x100000 --first-address " << kFirstAddress << " --second-address " << kSecondAddress;
    const auto packed = RunCommand(args.str());
    ASSERT_EQ(packed.status, 0) << packed.out;
  }
  // UEFIExtract's own messages, without the note every lone volume gets.
  std::vector<std::string> Extract(const std::string& mode) {
    const auto run = RunCommand(std::string(kUefiExtract) + " " + volume + " " + mode);
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> messages;
    std::stringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line != kNoTopFileNote) messages.push_back(line);
    }
    return messages;
  }
};

TEST_F(UefiExtractTest, FindsBothPeimFilesWithTheirSectionsAndNoError) {
  EXPECT_EQ(Extract("all"), std::vector<std::string>{});
  const std::vector<uint8_t> efi = image::ReadFile(BOARDINIT_IMAGE);

  std::vector<Row> rows = ReadReport(volume + ".report.txt");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].type, "Volume");
  EXPECT_EQ(rows[1].subtype, "FFSv2");
  EXPECT_EQ(rows[1].name, kVolume);
  EXPECT_EQ(rows[1].size, 0x100000u);
  EXPECT_EQ(rows.back().type, "Free space");

  // Everything but pad files, in volume order; the image lies 32 bytes into
  // the file data (dependency section, raw pad section, PE32 section header).
  std::vector<std::string> seen;
  for (const Row& r : rows) {
    if (r.type == "File" && r.subtype == "Pad") continue;
    if (r.type == "File" || r.type == "Section") seen.push_back(r.type + ":" + r.subtype + ":" + r.name);
    if (r.type == "File" && r.name == kFirst) EXPECT_EQ(r.base, kFirstAddress - kBase - 32 - 24);
    if (r.type == "File" && r.name == kSecond) EXPECT_EQ(r.base, kSecondAddress - kBase - 32 - 24);
    if (r.type == "Section" && r.subtype == "PE32 image") EXPECT_EQ(r.size, efi.size() + 4);
  }
  const std::vector<std::string> sections = {"Section:PEI dependency:PEI dependency section", "Section:Raw:Raw section",
                                             "Section:PE32 image:PE32 image section"};
  std::vector<std::string> expected = {std::string("File:PEI module:") + kFirst};
  expected.insert(expected.end(), sections.begin(), sections.end());
  expected.push_back(std::string("File:PEI module:") + kSecond);
  expected.insert(expected.end(), sections.begin(), sections.end());
  EXPECT_EQ(seen, expected);

  // Its verdicts on every checksum, the dependency, and the images it unpacked.
  const fs::path top = Child(volume + ".dump", kVolume);
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(VerdictOn(ReadText(top / "info.txt"), "Checksum"), "valid");
  for (const auto& [name, address] : {std::make_pair(kFirst, kFirstAddress), std::make_pair(kSecond, kSecondAddress)}) {
    const fs::path file = Child(top, name);
    ASSERT_FALSE(file.empty()) << name;
    const std::string info = ReadText(file / "info.txt");
    EXPECT_NE(info.find("Type: 06h"), std::string::npos) << info;
    EXPECT_NE(info.find("State: F8h"), std::string::npos) << info;
    EXPECT_EQ(VerdictOn(info, "Header checksum"), "valid") << info;
    EXPECT_EQ(VerdictOn(info, "Data checksum"), "valid") << info;
    EXPECT_NE(ReadText(Child(file, "PEI dependency") / "info.txt").find("Parsed expression:\nTRUE\nEND"),
              std::string::npos);
    std::vector<uint8_t> rebased = efi;
    ASSERT_TRUE(image::Rebase(rebased, address));
    EXPECT_EQ(image::ReadFile((Child(file, "PE32 image") / "body.bin").string()), rebased) << name;
  }
}

TEST_F(UefiExtractTest, ItsMessagesNameADamagedCopy) {
  // The check above is only as good as UEFIExtract's voice: one flipped image
  // byte must make it speak.
  std::vector<uint8_t> bytes = image::ReadFile(volume);
  bytes[kSecondAddress - kBase + 0x100] ^= 0x01;
  testing_support::WriteBinary(volume, bytes);
  const auto messages = Extract("report");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("invalid data checksum"), std::string::npos) << messages[0];
}

}  // namespace
