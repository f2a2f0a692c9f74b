/*
 * Turns short per-community pad counts into a table of register offsets for every group, then uses
 * that table for set-up, queries and lock handling. Register contents live in the sideband window,
 * and offsets repeat between communities, so each access needs the port ID with the offset. The
 * constructor adds the ports and sets which bits ordinary writes can change. Lock bits arrive
 * through MessageWrite, which stores them and then has ApplyLocks narrow the write masks of the
 * pads' configuration registers.
 */
#include "sim/machine/devices/GpioCommunity.h"

namespace sim {

namespace {

struct CommunitySpec {
  uint8_t pid;
  std::vector<uint8_t> pads;  // per group, in group-index order
  bool smi_nmi;               // the community has SMI and NMI registers
};

// Group indices run through the communities in this order.
const std::vector<CommunitySpec>& Communities(bool lp) {
  // The order matters: group IDs are numbered across the whole list, so on H the group of 0xAC is
  // 0x0108 and that of 0xAD 0x0109. Moving or inserting an entry renumbers the groups after it.
  static const std::vector<CommunitySpec> h = {
      {0xAF, {24, 24}, true}, {0xAE, {24, 24, 13, 24, 24, 24}, true}, {0xAC, {11}, true}, {0xAD, {12}, false}};
  static const std::vector<CommunitySpec> low_power = {
      {0xAF, {24, 24}, true}, {0xAE, {24, 24, 24}, true}, {0xAC, {24, 8}, false}, {0xAD, {12}, false}};
  return lp ? low_power : h;
}

constexpr uint16_t kNone = GpioGroupRegisters::kNone;

std::vector<GpioGroupRegisters> Layout(bool lp) {
  std::vector<GpioGroupRegisters> groups;
  const uint32_t series = lp ? 0x0200 : 0x0100;
  // LP reserves four ownership registers per group, H packs them; both
  // keep a configuration and a TX lock per group, from different bases.
  const uint16_t lock_base = lp ? 0xA0 : 0x90;
  for (const auto& community : Communities(lp)) {
    uint16_t own = 0x20;
    uint16_t cfg = 0x400;
    for (size_t k = 0; k < community.pads.size(); ++k) {
      const uint8_t pads = community.pads[k];
      const uint16_t i = uint16_t(4 * k);
      GpioGroupRegisters g{};
      g.group_id = series | uint32_t(groups.size());
      g.pid = community.pid;
      g.pads = pads;
      g.pad_own = own;
      g.host_sw_own = uint16_t(0xD0 + i);
      g.gpi_is = uint16_t(0x100 + i);
      g.gpi_ie = uint16_t(0x120 + i);
      g.gpe_sts = uint16_t(0x140 + i);
      g.gpe_en = uint16_t(0x160 + i);
      g.smi_sts = community.smi_nmi ? uint16_t(0x180 + i) : kNone;
      g.smi_en = community.smi_nmi ? uint16_t(0x1A0 + i) : kNone;
      g.nmi_sts = community.smi_nmi ? uint16_t(0x1C0 + i) : kNone;
      g.nmi_en = community.smi_nmi ? uint16_t(0x1E0 + i) : kNone;
      g.cfg_lock = uint16_t(lock_base + 8 * k);
      g.cfg_lock_tx = uint16_t(g.cfg_lock + 4);
      g.cfg_base = cfg;
      groups.push_back(g);
      // H needs one 32-bit ownership register per eight pads, rounded up: 24 pads advance by 12
      // bytes, 13 pads by 8.
      own = uint16_t(own + (lp ? 0x10 : 4 * ((pads + 7) / 8)));
      // Each pad has two 32-bit registers, so a 24-pad group at 0x400 puts the next at 0x4C0.
      cfg = uint16_t(cfg + 8 * pads);
    }
  }
  return groups;
}

}  // namespace

GpioCommunities::GpioCommunities(SidebandWindow& window, bool lp)
    : Device("gpio"), window_(window), lp_(lp), groups_(Layout(lp)) {
  for (uint8_t pid : kPids) window_.AddPort(pid);
  for (const auto& g : groups_) {
    RegisterBlock& regs = window_.Registers(g.pid);
    const uint32_t pads = g.PadMask();
    for (uint32_t r = 0; r < (g.pads + 7u) / 8; ++r) regs.SetWritable(g.pad_own + 4 * r, 4, 0);
    regs.SetWritable(g.host_sw_own, 4, pads);
    for (uint16_t status : {g.gpi_is, g.gpe_sts, g.smi_sts, g.nmi_sts}) {
      if (status == kNone) continue;
      // Ordinary writing is off, so a written 1 clears an event and no ordinary write can raise
      // one.
      regs.SetWritable(status, 4, 0);
      regs.SetWriteOneToClear(status, 4, pads);
    }
    for (uint16_t enable : {g.gpi_ie, g.gpe_en, g.smi_en, g.nmi_en}) {
      if (enable != kNone) regs.SetWritable(enable, 4, pads);
    }
    regs.SetWritable(g.cfg_lock, 4, 0);
    regs.SetWritable(g.cfg_lock_tx, 4, 0);
  }
}

const GpioGroupRegisters* GpioCommunities::Group(uint32_t group_id) const {
  for (const auto& g : groups_) {
    if (g.group_id == group_id) return &g;
  }
  return nullptr;
}

uint32_t GpioCommunities::Dw0(uint32_t pad) const {
  const auto* g = Group(pad >> 16);
  return g == nullptr ? 0xFFFFFFFFu : window_.Get(g->pid, g->Dw0(pad & 0xFFFF));
}

uint32_t GpioCommunities::Dw1(uint32_t pad) const {
  const auto* g = Group(pad >> 16);
  return g == nullptr ? 0xFFFFFFFFu : window_.Get(g->pid, g->Dw1(pad & 0xFFFF));
}

uint32_t GpioCommunities::Owner(uint32_t pad) const {
  const auto* g = Group(pad >> 16);
  if (g == nullptr) return 0xFF;
  const uint32_t n = pad & 0xFFFF;
  // Four bits per pad, eight pads per register: pad 13 is bits 20 to 23 of the second one.
  return (window_.Get(g->pid, g->OwnRegister(n)) >> (4 * (n % 8))) & 0xF;
}

void GpioCommunities::SetOwner(uint32_t pad, uint8_t owner) {
  const auto* g = Group(pad >> 16);
  // Without the range check, a pad number past the group could alter a register that is not the
  // group's own.
  if (g == nullptr || (pad & 0xFFFF) >= g->pads) return;
  const uint32_t n = pad & 0xFFFF;
  const uint32_t shift = 4 * (n % 8);
  const uint32_t value = window_.Get(g->pid, g->OwnRegister(n));
  window_.Set(g->pid, g->OwnRegister(n), 4, (value & ~(0xFu << shift)) | (uint32_t(owner & 0xF) << shift));
}

bool GpioCommunities::PadBit(uint32_t pad, uint16_t GpioGroupRegisters::*reg) const {
  const auto* g = Group(pad >> 16);
  return g != nullptr && ((window_.Get(g->pid, g->*reg) >> (pad & 31)) & 1) != 0;
}

void GpioCommunities::RaiseAllEvents() {
  for (const auto& g : groups_) {
    for (uint16_t status : {g.gpi_is, g.gpe_sts, g.smi_sts, g.nmi_sts}) {
      if (status != kNone) window_.Set(g.pid, status, 4, g.PadMask());
    }
  }
}

// Recomputes both masks from the stored lock bits, so clearing a lock makes the pad writable
// again. For Dw0, a configuration lock alone leaves mask 0x00000001, a TX lock alone 0xFFFFFFFE,
// and both together 0.
void GpioCommunities::ApplyLocks(const GpioGroupRegisters& g) {
  RegisterBlock& regs = window_.Registers(g.pid);
  const uint32_t locked = window_.Get(g.pid, g.cfg_lock);
  const uint32_t tx_locked = window_.Get(g.pid, g.cfg_lock_tx);
  for (uint32_t n = 0; n < g.pads; ++n) {
    const bool cfg = (locked >> n) & 1;
    const bool tx = (tx_locked >> n) & 1;
    // The configuration lock leaves the TX state alone; the TX lock covers exactly that bit.
    regs.SetWritable(g.Dw0(n), 4, (cfg ? 0x00000001u : 0xFFFFFFFFu) & (tx ? ~1u : 0xFFFFFFFFu));
    regs.SetWritable(g.Dw1(n), 4, cfg ? 0 : 0xFFFFFFFFu);
  }
}

uint8_t GpioCommunities::MessageWrite(const SidebandMessage& m) {
  RegisterBlock& regs = window_.Registers(m.pid);
  const GpioGroupRegisters* lock_group = nullptr;
  for (const auto& g : groups_) {
    if (g.pid == m.pid && (m.offset == g.cfg_lock || m.offset == g.cfg_lock_tx)) lock_group = &g;
  }
  ForEachEnabledByte(regs, m, [&](uint32_t at, uint8_t value, unsigned byte) {
    if (lock_group != nullptr) {
      // Set is needed because the lock registers refuse ordinary writes. Bits beyond the group's
      // pads are dropped, so for 13 pads byte 1 keeps only its low five bits.
      regs.Set(at, 1, value & uint8_t(lock_group->PadMask() >> (8 * byte)));
    } else {
      regs.Write(at, 1, value);
    }
  });
  // Runs after all bytes are stored, since it reads the lock registers back.
  if (lock_group != nullptr) ApplyLocks(*lock_group);
  return SidebandMessageInterface::kResponseSuccess;
}

}  // namespace sim
