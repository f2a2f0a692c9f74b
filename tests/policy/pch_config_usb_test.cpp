// USB in the PCH policy record: port enables per series, tuning by board
// family, over-current inputs by board.
#include "policy/PchConfigSupport.h"

namespace {

using namespace pch_config_test;
using Bytes = std::vector<uint8_t>;

struct UsbCase {
  PchPart pch;
  Board board;
  // Ports below this count are enabled, and the rest of the 16 slots must read as disabled. The
  // next member does the same for the 10 USB 3 slots.
  unsigned usb2_ports;
  unsigned usb3_ports;
};

class UsbPorts : public testing::TestWithParam<UsbCase> {};

// The built-in pins pair neighbouring ports: ports 2 and 3 share 1, and so on up to ports 12 and
// 13 with 6, after which the value returns to 0.
const uint8_t kUsb2PinsDefault[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0, 0};
const uint8_t kUsb3PinsDefault[10] = {0, 0, 1, 1, 2, 2, 0, 0, 0, 0};
// Expected only after completion, and only on the board with id 0x42; the other boards keep the
// default pins.
const uint8_t kUsb2PinsFallback[16] = {2, 5, 4, 4, 1, 1, 8, 0, 5, 2, 8, 6, 3, 6, 0, 0};
const uint8_t kUsb3PinsFallback[10] = {8, 1, 1, 0, 0, 8, 2, 2, 3, 8};

// Pins and tuning are filled in for all slots, enabled or not. On kLp, port 12 is disabled yet
// still carries pin 6 and the common tuning bytes.
TEST_P(UsbPorts, DefaultsEnableTheSeriesPortsWithPairedPinsAndOneTuningSet) {
  const UsbCase& c = GetParam();
  PchSetup setup;
  setup.machine = Machine(c.pch);
  setup.board = c.board;
  const Record d = BuildAndComplete(setup).defaults;
  for (unsigned i = 0; i < 16; ++i) {
    SCOPED_TRACE(testing::Message() << "USB 2 port " << i);
    EXPECT_EQ(d.U32(Usb2Port(i)), i < c.usb2_ports ? 1u : 0u);
    EXPECT_EQ(d.U8(Usb2Port(i) + 4), kUsb2PinsDefault[i]);
    EXPECT_EQ(d.Span(Usb2Port(i) + 8, 4), (Bytes{3, 2, 1, 1}));
  }
  for (unsigned j = 0; j < 10; ++j) {
    SCOPED_TRACE(testing::Message() << "USB 3 port " << j);
    EXPECT_EQ(d.U32(Usb3Port(j)), j < c.usb3_ports ? 1u : 0u);
    EXPECT_EQ(d.U8(Usb3Port(j) + 4), kUsb3PinsDefault[j]);
  }
  EXPECT_EQ(d.U32(0xA74), 0u);
  EXPECT_EQ(d.U32(0xA78), 0u);
  EXPECT_EQ(d.U32(0xA7C), 0u);
}

TEST_P(UsbPorts, CompletionSetsFlagsTuningByFamilyAndTheBoardsPins) {
  const UsbCase& c = GetParam();
  PchSetup setup;
  setup.machine = Machine(c.pch);
  setup.board = c.board;
  const Record r = BuildAndComplete(setup).record;
  const bool fallback = c.board.id == 0x42;
  EXPECT_EQ(r.U32(0x8D0), 0u);
  EXPECT_EQ(r.U32(0xA74), 0u);
  EXPECT_EQ(r.U32(0xA78), 1u);
  EXPECT_EQ(r.U32(0xA7C), 1u);
  for (unsigned i = 0; i < 16; ++i) {
    SCOPED_TRACE(testing::Message() << "USB 2 port " << i);
    EXPECT_EQ(r.U32(Usb2Port(i)), i < c.usb2_ports ? 1u : 0u);
    EXPECT_EQ(r.U8(Usb2Port(i) + 4), fallback ? kUsb2PinsFallback[i] : kUsb2PinsDefault[i]);
    // Family 1 gets one tuning set for all 16 ports. On other families only ports 0 to 9 change,
    // while ports 10 to 15 keep the bytes from the build, {3, 2, 1, 1}.
    const Bytes tuning = c.board.family == 1 ? Bytes{7, 0, 3, 0} : i < 10 ? Bytes{7, 0, 2, 1} : Bytes{3, 2, 1, 1};
    EXPECT_EQ(r.Span(Usb2Port(i) + 8, 4), tuning);
    // Nothing else in the entry.
    EXPECT_EQ(r.Span(Usb2Port(i) + 5, 3), Bytes(3, 0));
    EXPECT_EQ(r.Span(Usb2Port(i) + 12, 4), Bytes(4, 0));
  }
  for (unsigned j = 0; j < 10; ++j) {
    SCOPED_TRACE(testing::Message() << "USB 3 port " << j);
    EXPECT_EQ(r.U32(Usb3Port(j)), j < c.usb3_ports ? 1u : 0u);
    EXPECT_EQ(r.U8(Usb3Port(j) + 4), fallback ? kUsb3PinsFallback[j] : kUsb3PinsDefault[j]);
    // An entry is 16 bytes: the enable word, the pin byte, then 11 bytes that must stay zero.
    // Unlike USB 2, there is no tuning here.
    EXPECT_EQ(r.Span(Usb3Port(j) + 5, 11), Bytes(11, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    SeriesAndBoards, UsbPorts,
    testing::Values(UsbCase{kH, kTesselX0, 16, 10}, UsbCase{kH, kAmberQuarry, 16, 10},
                    UsbCase{kH, kFallback, 16, 10}, UsbCase{kLp, kAmberQuarry, 12, 6},
                    UsbCase{kLp, kTesselUlt, 12, 6}, UsbCase{kLp, kFallback, 12, 6},
                    UsbCase{kOther, kTesselX0, 0, 0}, UsbCase{kOther, kFallback, 0, 0}),
    [](const testing::TestParamInfo<UsbCase>& info) {
      // Series and boards both repeat in the list, so only the pair gives a unique name.
      return std::string(info.param.pch.name) + "_" + info.param.board.name;
    });

}  // namespace
