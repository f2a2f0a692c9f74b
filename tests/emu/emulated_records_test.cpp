// Records in the report of the emulated image: the call table's service
// slots and the reset service point into the image, and the link map
// names them; the buffers lie in foundation memory.
#include <gtest/gtest.h>

#include <string>

#include "runner/ReportSupport.h"

namespace {

using nlohmann::json;

TEST(EmulatedRecords, ServiceAddressesLieInTheImageAndTheLinkMapNamesThem) {
  const testing_support::CommandResult run = testing_support::RunCommand(
      std::string(BOARDINIT_RUNNER) + " boot --image --json --load-address 0xFFF40000");
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  const json report = json::parse(run.out);
  const uint64_t base = 0xFFF40000, end = base + report["emulation"]["image_size"].get<uint32_t>();
  auto in_image = [&](const json& field) {
    const uint64_t address = std::stoull(field["value_address"].get<std::string>(), nullptr, 16);
    return address >= base && address < end;
  };
  const json block = report_support::Block(report, 5);
  for (unsigned n = 0; n < 44; ++n) {
    const json f = report_support::Field(block, report_support::kCallTableServices[n]);
    ASSERT_FALSE(f.is_null()) << n;
    EXPECT_TRUE(in_image(f)) << f.dump();
    EXPECT_EQ(f["service"], report_support::kCallTableServices[n]) << "slot " << n;
  }
  const json reset = report_support::Field(report_support::Record(report, "EFI_PEI_RESET_PPI"), "ResetSystem");
  EXPECT_TRUE(in_image(reset)) << reset.dump();
  EXPECT_EQ(reset["service"], "ResetSystem");
  // The SPD image buffer is pool memory, not the image.
  EXPECT_FALSE(in_image(report_support::Field(block, "SpdImageBuffer")));
  EXPECT_EQ(report_support::Buffer(report_support::Record(report, "PolicyBlockTable"), "MemoryInitCallTable.SpdImageBuffer")
                ["readable"],
            true);
}

}  // namespace
