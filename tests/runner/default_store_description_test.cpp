// A machine description's [default_store]: the store, its SKU sections and
// patches built into a firmware volume the module searches.
#include <gtest/gtest.h>

#include "frame/DefaultStore.h"
#include "sim/foundation/VariableStoreImage.h"
#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using sim::scenario::DescriptionError;
using sim::scenario::ParseMachineDescription;
using sim::scenario::Scenario;

// The two patches touch different bytes of the same four-byte variable, so the booted data shows
// which of them was applied: byte 1 turns 0x11 for SKU 0x42, byte 2 turns 0x22 for SKU 0x43.
constexpr const char* kDescription = R"(
[boot]
mode = "BOOT_WITH_DEFAULT_SETTINGS"
permanent_memory = false
[default_store]
skus = [0x10]
[[default_store.variable]]
name = "Setup"
guid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"
data = "00 01 02 03"
[[default_store.patch]]
skus = [0x42]
records = [ { variable = "Setup", byte = 1, value = 0x11 } ]
[[default_store.patch]]
skus = [0x43]
records = [ { variable = "Setup", byte = 2, value = 0x22 } ]
)";

// Goes the whole way from text to published store: parse, build a platform from the parsed
// machine, apply the scenario, then boot. Applying has to come before the boot, which runs on the
// platform as the scenario left it.
TEST(DefaultStoreDescription, BootsWithTheStorePatchedForTheBoard) {
  auto parsed = ParseMachineDescription(kDescription, "m.toml", ".");
  ASSERT_TRUE(std::holds_alternative<Scenario>(parsed)) << std::get<DescriptionError>(parsed).Format();
  const Scenario& s = std::get<Scenario>(parsed);
  ASSERT_EQ(s.volumes.size(), 1u);
  auto p = testing_support::MakePlatform(s.machine, s.foundation);
  ASSERT_TRUE(std::holds_alternative<std::monostate>(sim::scenario::ApplyScenario(s, p->machine, p->foundation)));
  p->Boot(s.plan);

  // The default machine is the fallback board 0x42: the first patch applies, the second does not.
  sim::StoreSpec expected;
  sim::StoreVariable setup;
  setup.name = u"Setup";
  setup.guid = *sim::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  setup.data = {0x00, 0x11, 0x02, 0x03};
  expected.variables = {setup};
  // The expected image comes from the store builder with the patch already merged into the data,
  // so the comparison covers the store's layout as well as the four variable bytes.
  const auto bytes = sim::BuildVariableStore(expected).bytes;
  const auto hob = p->foundation.FindGuidHob(AuthenticatedStoreGuid);
  ASSERT_TRUE(hob);
  // A GUID HOB starts with an 8-byte header and a 16-byte GUID, so the store begins 24 bytes in.
  EXPECT_EQ(p->memory.ReadBytes(*hob + 24, static_cast<uint32_t>(bytes.size())), bytes);
}

// Calls the loader directly, without a boot. The SKUs that must miss go first, so neither can
// profit from a store that the successful load of SKU 0 has published.
TEST(DefaultStoreDescription, WithoutSkusTheStoreServesSku0) {
  auto parsed = ParseMachineDescription("[default_store]\nformat = \"plain\"\n", "m.toml", ".");
  ASSERT_TRUE(std::holds_alternative<Scenario>(parsed)) << std::get<DescriptionError>(parsed).Format();
  const Scenario& s = std::get<Scenario>(parsed);
  auto p = testing_support::MakePlatform(s.machine, s.foundation);
  ASSERT_TRUE(std::holds_alternative<std::monostate>(sim::scenario::ApplyScenario(s, p->machine, p->foundation)));
  EXPECT_EQ(LoadDefaultStore(1), EFI_NOT_FOUND);
  EXPECT_EQ(LoadDefaultStore(0x42), EFI_NOT_FOUND);
  EXPECT_EQ(LoadDefaultStore(0), EFI_SUCCESS);
  EXPECT_TRUE(p->foundation.FindGuidHob(PlainStoreGuid));
}

struct BadCase {
  const char* name;
  const char* text;
  uint32_t line;
  const char* key;
};

class BadDefaultStore : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDefaultStore, IsOneErrorNamingLineAndKey) {
  auto parsed = ParseMachineDescription(GetParam().text, "m.toml", ".");
  ASSERT_TRUE(std::holds_alternative<DescriptionError>(parsed));
  const auto& error = std::get<DescriptionError>(parsed);
  EXPECT_EQ(error.line, GetParam().line) << error.Format();
  EXPECT_EQ(error.key, GetParam().key) << error.Format();
}

// Two cases sit just past a limit: 0x10000 is one more than 16 bits hold, and byte 1 is one past
// the end of the single-byte data "01". The case names become test names, so they keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDefaultStore,
    ::testing::Values(
        BadCase{"patch_without_skus", "[default_store]\n[[default_store.patch]]\nrecords = []", 2,
                "default_store.patch.skus"},
        BadCase{"unknown_format", "[default_store]\nskus = [1]\nformat = \"compact\"", 3, "default_store.format"},
        BadCase{"sku_out_of_range", "[default_store]\nskus = [0x10000]", 2, "default_store.skus"},
        BadCase{"unknown_variable",
                "[default_store]\nskus = [1]\n[[default_store.patch]]\nskus = [2]\n"
                "records = [ { variable = \"Nope\", value = 1 } ]",
                5, "default_store.patch.records.variable"},
        BadCase{"byte_beyond_the_data",
                "[default_store]\nskus = [1]\n[[default_store.variable]]\nname = \"A\"\n"
                "guid = \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"\ndata = \"01\"\n[[default_store.patch]]\nskus = [2]\n"
                "records = [ { variable = \"A\", byte = 1, value = 1 } ]",
                9, "default_store.patch.records.byte"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
