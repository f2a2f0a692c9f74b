// The board controller as a machine description sets it up: the revision
// code, how long it takes to become ready, the page it asks to go back to,
// and registers of its other pages.
#include <gtest/gtest.h>

#include <vector>

#include "sim/foundation/ppis/PcdPpi.h"
#include "runner/DescriptionSupport.h"
#include "tests/e2e/ScenarioBoot.h"

namespace {

// Boots a machine description and compares the recorded port traffic of the board controller with
// an exact list, then feeds faulty descriptions to the parser and expects one error from each. The
// boot test filters the machine's trace down to the controller's port window and reduces each
// access to direction, port and value, so that whole sequences compare with ==. It ends with a
// configuration value that follows from the revision.
struct PortAccess {
  sim::Op op;
  uint16_t port;
  uint32_t value;
  bool operator==(const PortAccess& o) const { return op == o.op && port == o.port && value == o.value; }
};

std::vector<PortAccess> BoardControllerAccesses(const sim::Machine& machine) {
  std::vector<PortAccess> out;
  for (const sim::Access& a : machine.Trace().Entries()) {
    // Both bounds are inclusive, and 0xA03 is needed because the boot reads it for the home page.
    // The check also ensures that the address fits the 16-bit port below.
    if (a.space == sim::Space::Io && a.address >= 0x900 && a.address <= 0xA03) {
      out.push_back({a.op, static_cast<uint16_t>(a.address), static_cast<uint32_t>(a.value)});
    }
  }
  return out;
}

TEST(BoardControllerScenario, RevisionReadinessAndHomePageAreTheDescriptions) {
  e2e::BootedScenario b = e2e::BootScenarioFile("board-controller-revision.toml");
  ASSERT_TRUE(b.platform);
  using sim::Op;
  // Two status rounds not ready, the third ready, the preset bits showing
  // throughout; the revision on page 0x0C; back to the home page's low four bits.
  const std::vector<PortAccess> expected = {
      {Op::Write, 0x9FF, 0x00}, {Op::Read, 0x904, 0xF0}, {Op::Write, 0x9FF, 0x00}, {Op::Read, 0x904, 0xF0},
      {Op::Write, 0x9FF, 0x00}, {Op::Read, 0x904, 0xF4}, {Op::Write, 0x9FF, 0x0C}, {Op::Read, 0x982, 0xC4},
      {Op::Read, 0xA03, 0x1B},  {Op::Write, 0x9FF, 0x0B}};
  // The order and number of accesses count as well as the values. Bit 0x04 marks ready, so 0xF0 is
  // polled again and 0xF4 ends the wait; home page 0x1B is written back as 0x1B & 0x0F = 0x0B.
  EXPECT_EQ(BoardControllerAccesses(b.platform->machine), expected);
  ASSERT_TRUE(b.outcome.pcd);
  EXPECT_EQ(b.outcome.pcd->values.at(6), 0x8183u) << "product ID of revision code 4";
}

TEST(BoardControllerScenario, BadValuesAreRefused) {
  using description_support::BadCase;
  for (const BadCase& c : {
           // Several values sit just past a limit: 0x100 exceeds a byte, 0x100000000 exceeds 32
           // bits and 0x8FF is one below the first port. Port 0x9FF lies inside the range but is
           // refused as the page select.
           BadCase{"revision", "[board_controller]\nrevision = 0x100", 2, "board_controller.revision", "out of range"},
           BadCase{"home_page", "[board_controller]\nhome_page = -1", 2, "board_controller.home_page", "out of range"},
           BadCase{"never_ready", "[board_controller]\nnever_ready = 1", 2, "board_controller.never_ready", "true or false"},
           BadCase{"reads", "[board_controller]\nready_after_reads = 0x100000000", 2, "board_controller.ready_after_reads",
                   "out of range"},
           BadCase{"unknown", "[board_controller]\nspeed = 1", 2, "board_controller.speed", "unknown key"},
           BadCase{"below", "[board_controller]\nregisters = [ { page = 0, port = 0x8FF, value = 0 } ]", 2,
                   "board_controller.registers.port", "0x900-0xA02"},
           BadCase{"page_select", "[board_controller]\nregisters = [ { page = 0, port = 0x9FF, value = 0 } ]", 2,
                   "board_controller.registers.port", "page select"},
           BadCase{"page", "[board_controller]\nregisters = [ { page = 0x100, port = 0x900, value = 0 } ]", 2,
                   "board_controller.registers.page", "out of range"},
           BadCase{"no_port", "[board_controller]\nregisters = [ { page = 1, value = 0 } ]", 2,
                   "board_controller.registers.port", "missing"},
           BadCase{"no_value", "[board_controller]\nregisters = [ { page = 1, port = 0x900 } ]", 2,
                   "board_controller.registers.value", "missing"},
       }) {
    SCOPED_TRACE(c.name);
    description_support::ExpectOneError(c);
  }
}

}  // namespace
