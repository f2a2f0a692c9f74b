// The PCH policy record as a whole boot publishes it: identified board,
// series and probes, read from the installed PchConfig PPI.
#include <cstring>

#include "policy/PchConfigSupport.h"

namespace {

using namespace pch_config_test;

constexpr EFI_GUID kPchConfigPpi = {0x33551CC0, 0xC0F6, 0x4219, {0x94, 0x52, 0xC6, 0x30, 0x33, 0x36, 0x15, 0xC2}};

// The inputs are the PCH part, the FRU content and the LAN region; the remaining members are the
// record values that should follow from them.
struct BootCase {
  const char* name;
  PchPart pch;
  const char* product;  // FRU product name; null: no FRU EEPROM (fallback board)
  bool lan_region_empty;
  uint32_t root_port_3;  // RootPortFlags of port 3
  uint32_t lan_flags;
  uint8_t usb2_port6_pin;
  uint8_t interrupt_entries;
};

class PublishedPchConfig : public testing::TestWithParam<BootCase> {};

TEST_P(PublishedPchConfig, CarriesTheBoardSeriesAndProbeResults) {
  const BootCase& c = GetParam();
  sim::MachineConfig m = Machine(c.pch);
  if (c.product == nullptr) {
    // With no EEPROM there is no product name to match, and the boot settles on the fallback
    // board.
    m.fru.present = false;
  } else {
    m.fru.fields.product_name = c.product;
  }
  if (c.lan_region_empty) m.hsio.lan_region = 0x00007FFF;
  auto p = testing_support::MakePlatform(m);
  sim::BootPlan plan;
  plan.permanent_memory = false;
  p->Boot(plan);

  const sim::PpiRecord* ppi = nullptr;
  for (const auto& record : p->foundation.Ppis()) {
    // Only PPIs installed by the module count; if several match the GUID, the last one is used.
    if (record.by_module && std::memcmp(&record.guid, &kPchConfigPpi, sizeof kPchConfigPpi) == 0) ppi = &record;
  }
  ASSERT_NE(ppi, nullptr) << "PchConfig is installed";
  // The terminate-list flag combined with the PPI descriptor flag: the descriptor is a list of
  // one.
  EXPECT_EQ(ppi->flags, 0x80000010u);
  const Record r{p->memory.ReadBytes(ppi->ppi, kPchConfigSize)};
  ASSERT_EQ(r.bytes.size(), 5160u);
  EXPECT_EQ(r.U8(0x000), 0x12);
  EXPECT_EQ(r.U32(0xA98), 0x011FF001u);
  EXPECT_EQ(r.U32(RootPort(3)), c.root_port_3);
  EXPECT_EQ(r.U32(0xABC), c.lan_flags);
  EXPECT_EQ(r.U8(Usb2Port(6) + 4), c.usb2_port6_pin);
  EXPECT_EQ(r.U8(0xBF0), c.interrupt_entries);
  // The 30 bytes from 0x140A to the end at 0x1427 must be zero in every case.
  EXPECT_EQ(r.LastNonZero(), 0x1409);
}

// On H, the fallback board adds 0x1800 to the flags of port 3. An empty LAN region turns 0x287
// into 0x282, clearing bits 0 and 2. The unlisted series has no root-port data, so port 3 reads
// zero while the board's USB value remains.
INSTANTIATE_TEST_SUITE_P(
    Boards, PublishedPchConfig,
    testing::Values(BootCase{"TesselOnH", kH, "Tessel X0", false, 0x02020025, 0x7, 3, 47},
                    BootCase{"AmberQuarryOnLp", kLp, "AmberQuarry", false, 0x02020025, 0x7, 3, 49},
                    BootCase{"FallbackOnH", kH, nullptr, false, 0x02021825, 0x287, 8, 47},
                    BootCase{"FallbackOnHNoLanRegion", kH, nullptr, true, 0x02021825, 0x282, 8, 47},
                    BootCase{"TesselOnOtherSeries", kOther, "Tessel ULT", false, 0, 0x7, 3, 47}),
    [](const testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

}  // namespace
