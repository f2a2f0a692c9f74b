// The byte sequences each scenario's board writes to its two I2C I/O
// expanders (0x22 and 0x23): output, polarity, then configuration image,
// each a command byte with auto-increment and three port bytes, each ended
// with a stop. Boards without an expander table write nothing.
#include <vector>

#include "sim/machine/devices/I2cController.h"
#include "sim/machine/devices/IoExpander.h"
#include "tests/e2e/ScenarioBoot.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sequences = std::vector<Bytes>;

struct ExpanderFacts {
  const char* scenario;
  Sequences to_0x22;
  Sequences to_0x23;
};

// Table A: expander 0 inputs 5-7, 10, 11, 15, 19, outputs low 3, 8, 14, 21, the rest high;
// expander 1 pins 0-7 outputs high, 8-23 left as inputs.
const Sequences kTableA0 = {{0x84, 0xF7, 0xBE, 0xDF}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0xE0, 0x8C, 0x08}};
const Sequences kTableA1 = {{0x84, 0xFF, 0x00, 0x00}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0x00, 0xFF, 0xFF}};
// Table B: expander 0 the same inputs, every other pin high; expander 1 pins 0-11 outputs high.
const Sequences kTableB0 = {{0x84, 0xFF, 0xFF, 0xFF}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0xE0, 0x8C, 0x08}};
const Sequences kTableB1 = {{0x84, 0xFF, 0x0F, 0x00}, {0x88, 0x00, 0x00, 0x00}, {0x8C, 0x00, 0xF0, 0xFF}};

class ExpanderSequences : public ::testing::TestWithParam<ExpanderFacts> {};

TEST_P(ExpanderSequences, AreTheBoardsTableOrNothing) {
  const ExpanderFacts& f = GetParam();
  e2e::BootedScenario b = e2e::BootScenarioFile(f.scenario);
  ASSERT_TRUE(b.platform);
  auto* i2c = b.platform->machine.FindAs<sim::I2cController>("i2c");
  ASSERT_NE(i2c, nullptr);
  const std::pair<uint8_t, const Sequences*> expanders[] = {{0x22, &f.to_0x22}, {0x23, &f.to_0x23}};
  for (const auto& [address, expected] : expanders) {
    auto* expander = dynamic_cast<sim::IoExpander*>(i2c->Targets().At(address));
    ASSERT_NE(expander, nullptr) << "expander 0x" << std::hex << int(address);
    Sequences sent;
    for (const auto& t : expander->Transactions()) {
      sent.push_back(t.written);
      EXPECT_TRUE(t.stopped) << "a transfer to 0x" << std::hex << int(address) << " did not end with a stop";
      EXPECT_TRUE(t.read.empty());
    }
    EXPECT_EQ(sent, *expected) << "expander 0x" << std::hex << int(address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Library, ExpanderSequences,
    ::testing::Values(ExpanderFacts{"default.toml", {}, {}}, ExpanderFacts{"lp-series.toml", {}, {}},
                      ExpanderFacts{"tessel-x0.toml", {}, {}}, ExpanderFacts{"tessel-a0.toml", {}, {}},
                      ExpanderFacts{"tessel-ult.toml", {}, {}}, ExpanderFacts{"mini-tessel-ult.toml", {}, {}},
                      ExpanderFacts{"amberquarry.toml", {}, {}}, ExpanderFacts{"tessel-a0-on-lp.toml", {}, {}},
                      ExpanderFacts{"expanders-board-4.toml", kTableA0, kTableA1},
                      ExpanderFacts{"expanders-board-10.toml", kTableB0, kTableB1},
                      // A part that does not acknowledge its address never sees a transfer start.
                      ExpanderFacts{"expander-no-ack.toml", kTableB0, {}}),
    [](const auto& info) { return e2e::ScenarioTestName(info.param.scenario); });

// The stuck expander (a long boot, so booted once): the first expander
// takes its table; the second's three transfers and the disables after
// them each wait out the 1,600,000,000-tick deadline, and the bus stays held.
TEST(ExpanderFaultScenarios, AStuckExpanderCostsItsTransfersDeadlines) {
  e2e::BootedScenario b = e2e::BootScenarioFile("expander-stuck.toml");
  ASSERT_TRUE(b.platform);
  auto* i2c = b.platform->machine.FindAs<sim::I2cController>("i2c");
  Sequences sent;
  for (const auto& t : dynamic_cast<sim::IoExpander*>(i2c->Targets().At(0x22))->Transactions()) sent.push_back(t.written);
  EXPECT_EQ(sent, kTableB0);
  EXPECT_TRUE(dynamic_cast<sim::IoExpander*>(i2c->Targets().At(0x23))->Transactions().empty());
  EXPECT_TRUE(i2c->BusHeld());
  EXPECT_EQ(i2c->Aborts(), 0u);
  const uint64_t deadline_ns = 1600000000ull * 1000000000ull / 8000000000ull;
  const auto& phases = b.outcome.phases;
  ASSERT_GE(phases.size(), 2u);
  EXPECT_GE(phases[1].end_ns - phases[1].start_ns, 6 * deadline_ns);
  EXPECT_LE(phases[1].end_ns - phases[1].start_ns, 6 * deadline_ns + 100000000ull);
}

TEST(ExpanderFaultScenarios, ANotAcknowledgingExpanderAbortsEachOfItsTransfers) {
  e2e::BootedScenario b = e2e::BootScenarioFile("expander-no-ack.toml");
  ASSERT_TRUE(b.platform);
  auto* i2c = b.platform->machine.FindAs<sim::I2cController>("i2c");
  EXPECT_EQ(i2c->Aborts(), 3u);
  EXPECT_FALSE(i2c->BusHeld());
}

}  // namespace
