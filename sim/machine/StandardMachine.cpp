/*
 * Populates a Machine from one MachineConfig before a boot runs on it. The entry point at the end
 * adds the bridges and PCI functions first, then hands over to helpers that find some of them
 * again by name and wire sideband, GPIO and bus devices to them. The order of the Add calls
 * matters twice: a device must exist before another takes a reference to it, and the machine
 * offers an access in the order of adding, so the earlier claimant wins. The machine owns the
 * devices; the helpers pass around plain references.
 */
#include "sim/machine/StandardMachine.h"

#include "sim/machine/devices/AcpiPm.h"
#include "sim/machine/devices/CpuMailboxes.h"
#include "sim/machine/devices/DebugPorts.h"
#include "sim/machine/devices/HostBridge.h"
#include "sim/machine/devices/IntegratedGraphics.h"
#include "sim/machine/devices/HsioLanes.h"
#include "sim/machine/devices/IoExpander.h"
#include "sim/machine/devices/LpcBridge.h"
#include "sim/machine/devices/MeFunction.h"
#include "sim/machine/devices/Pit8254.h"
#include "sim/machine/devices/PlatformMisc.h"
#include "sim/machine/devices/Pmc.h"
#include "sim/machine/devices/ResetControl.h"
#include "sim/machine/devices/RtcCmos.h"
#include "sim/machine/devices/Sideband.h"
#include "sim/machine/devices/SmbusController.h"
#include "sim/machine/devices/SpiController.h"
#include "sim/machine/devices/Tco.h"

namespace sim {

namespace {

// The fabric's function-disable registers of the ME functions lie where the PCH series puts them.
bool IsLpSeries(uint16_t lpc_device_id) {
  for (uint16_t id : {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48}) {
    if (lpc_device_id == id) return true;
  }
  return false;
}
// Indexed by ME function number. BuildPchDevices adds 0x1C to the entry, so function 0 uses
// register 0xA1C of port 0xBA with this table and 0x61C with the other.
constexpr uint16_t kMeDisableBlockLp[5] = {0xA00, 0x800, 0xC00, 0xB00, 0x700};
constexpr uint16_t kMeDisableBlockH[5] = {0x600, 0x400, 0x800, 0x700, 0x300};

// What the PCH policy probes: lane owners, the LAN lane, PWRM + 0x644, the SPI registers.
void BuildHsioDevices(Machine& machine, const HsioMachineConfig& config, SidebandWindow& sideband, PwrmWindow& pwrm,
                      SpiController& spi) {
  AddHsioLanes(sideband, config.lane_owners, config.lan_lane);
  pwrm.Registers().Set(0x644, 4, config.lan_disabled_in_pmc ? 1 : 0);
  // Zero means no earlier firmware placed the register window, so the base register is left as the
  // controller's constructor set it.
  if (config.spi_bar != 0) spi.PlaceBar(config.spi_bar);
  machine.Add<SpiRegisters>(spi).Registers().Set(SpiRegisters::kLanRegion, 4, config.lan_region);
}

void BuildPchDevices(Machine& machine, const MachineConfig& machine_config, Pmc& pmc, SmbusController& smbus) {
  const PchMachineConfig& config = machine_config.pch;
  SidebandBridge& bridge = machine.Add<SidebandBridge>();
  if (config.sideband_window_open) bridge.Open(0xFD000000);
  SidebandWindow& sideband = machine.Add<SidebandWindow>(bridge);
  // The units the PCH stages reach: DMI, RTC, interrupt/timer, 0xC6, the read-back unit, the ME fabric.
  for (uint8_t pid : {0xEF, 0xC3, 0xC4, 0xC6, 0xC7, 0xBA}) sideband.AddPort(pid);
  if (config.dmi_locked) sideband.Set(0xEF, 0x2234, 4, 0x80000000);
  if (config.boot_bios_on_lpc) sideband.Set(0xEF, 0x274C, 4, 0x00000400);
  // Applied after the two flags above, so a preset for 0xEF:0x2234 or 0xEF:0x274C replaces what
  // they stored.
  for (const auto& preset : config.sideband_presets) {
    sideband.Set(preset.pid, preset.offset, preset.width, preset.value);
  }

  smbus.SetPresent(config.smbus_present);
  // Any one of the three settings is enough: a locked TCO with base 0 is still passed on, while
  // the all-default configuration leaves the controller's own reset state alone.
  if (config.tco_base != 0 || config.tco_decode || config.tco_locked) {
    smbus.PresetTco(config.tco_base, config.tco_decode, config.tco_locked);
  }
  TcoTimer& tco = machine.Add<TcoTimer>(smbus);
  tco.PresetTco1Status(config.tco1_status);
  tco.PresetTco2Status(config.tco2_status);
  tco.SetNeverExpires(config.tco_never_expires);
  if (config.tco_running_at_reset) tco.StartAtReset();
  machine.Add<SmiStatus>(pmc, tco).PresetBits(config.smi_status);
  machine.Add<NmiStatusControl>().PresetStatus(config.nmi_status);

  PwrmWindow& pwrm = machine.Add<PwrmWindow>(pmc);
  SpiController& spi = machine.Add<SpiController>();
  spi.SetPresent(config.spi_present);
  BuildHsioDevices(machine, machine_config.hsio, sideband, pwrm, spi);
  if (auto* lpc = machine.FindAs<LpcBridge>("lpc")) {
    lpc->Config().Set(0x80, 2, config.lpc_io_decode_ranges);
    lpc->Config().Set(0x82, 2, config.lpc_io_enables);
    for (uint16_t slot = 0; slot < 4; ++slot) {
      // The four decode registers are 32 bits wide and adjacent, so slot 3 lies 12 bytes above
      // slot 0.
      lpc->Config().Set(LpcBridge::kGenericDecode0 + 4 * slot, 4, config.lpc_generic_decodes[slot]);
    }
  }

  const uint16_t* blocks = IsLpSeries(machine_config.lpc_device_id) ? kMeDisableBlockLp : kMeDisableBlockH;
  for (uint8_t function = 0; function < 5; ++function) {
    // Found by name, so the functions must have been added before this helper runs; a missing one
    // is skipped and its behaviour entry goes unused.
    auto* me = machine.FindAs<MeFunction>("me" + std::to_string(function));
    if (me == nullptr) continue;
    me->SetBehaviour(config.me[function]);
    me->AttachDisableBit(sideband, 0xBA, uint16_t(blocks[function] + 0x1C));
  }
}

// The SMBus host with the FRU EEPROM, the board controller, the I2C controller with the expanders.
void BuildBoardIdentificationDevices(Machine& machine, const MachineConfig& config) {
  // The lookup result is dereferenced unchecked: the SMBus controller must already be on the
  // machine.
  SmbusHost& host = machine.Add<SmbusHost>(*machine.FindAs<SmbusController>("smbus"), config.smbus_host);
  if (config.fru.present) {
    // A supplied image is used as it stands and the fields are then ignored; only an empty image
    // is built from them.
    FruEeprom& fru = host.Targets().Attach<FruEeprom>(
        kFruEepromAddress, config.fru.image.empty() ? BuildFruImage(config.fru.fields) : config.fru.image);
    fru.SetNoAcknowledge(config.fru.no_acknowledge);
  }
  AttachSpdDevices(host.Targets(), config.spd_devices);
  machine.Add<BoardController>(config.board_controller);
  I2cController& i2c = machine.Add<I2cController>(config.i2c);
  for (uint8_t e = 0; e < 2; ++e) {
    // The index picks the bus address: expander 0 answers at 0x22, expander 1 at 0x23, and either
    // can be left out alone.
    if (config.expander_present[e]) i2c.Targets().Attach<IoExpander>(static_cast<uint8_t>(0x22 + e));
  }
}

void BuildGpioDevices(Machine& machine, const MachineConfig& config) {
  // Both sideband devices come from BuildPchDevices, which has to run first.
  auto& bridge = *machine.FindAs<SidebandBridge>("sideband-bridge");
  auto& window = *machine.FindAs<SidebandWindow>("sideband");
  // Masking off the low digit accepts the whole 0x9D4x range: 0x9D43 becomes 0x9D40, while 0xA145
  // becomes 0xA140 and selects H. An explicit layout overrides the result.
  bool lp = (config.lpc_device_id & 0xFFF0) == 0x9D40;
  if (config.gpio.layout != GpioLayout::Auto) lp = config.gpio.layout == GpioLayout::Lp;
  GpioCommunities& gpio = machine.Add<GpioCommunities>(window, lp);
  for (const auto& owner : config.gpio.pad_owners) gpio.SetOwner(owner.pad, owner.owner);
  if (config.gpio.events_pending) gpio.RaiseAllEvents();

  bridge.SetHidden(config.gpio.bridge_hidden);
  bridge.Messages().Configure(bridge.Config(), config.gpio.message);
  // The sink outlives this function but captures references to the devices themselves, which stay
  // at their heap addresses while the machine's device list grows.
  bridge.Messages().SetSink([&gpio, &window](const SidebandMessage& m) -> uint8_t {
    if (m.opcode != SidebandMessageInterface::kOpcodeRegisterWrite || m.extended_offset != 0) {
      return SidebandMessageInterface::kResponseUnsuccessful;
    }
    // GPIO ports are tried before the plain window, so their messages go through the community
    // model instead of straight into register storage.
    for (uint8_t pid : GpioCommunities::kPids) {
      if (pid == m.pid) return gpio.MessageWrite(m);
    }
    if (!window.HasPort(m.pid)) return SidebandMessageInterface::kResponseUnsuccessful;
    RegisterBlock& regs = window.Registers(m.pid);
    // Written a byte at a time, so bytes the message does not enable keep their values.
    ForEachEnabledByte(regs, m, [&](uint32_t at, uint8_t value, unsigned) { regs.Write(at, 1, value); });
    return SidebandMessageInterface::kResponseSuccess;
  });
}

}  // namespace

void BuildStandardMachine(Machine& machine, const MachineConfig& config) {
  machine.Clock().SetTscHz(config.tsc_hz);
  if (config.acpi_timer_stopped) machine.Clock().StopAcpiTimer(0x123456);

  machine.Add<LpcBridge>(config.lpc_device_id, config.lpc_revision);
  Pmc& pmc = machine.Add<Pmc>();
  pmc.SetPresent(config.pmc_present);
  // Stored directly in the register block, not through ConfigWrite, which would drop the value
  // when the function is absent.
  pmc.Config().Set(0xA4, 1, config.pmc_a4);
  SmbusController& smbus = machine.Add<SmbusController>();
  AcpiPm& acpi = machine.Add<AcpiPm>(pmc);
  acpi.SetWakeStatus(config.wake_status);
  acpi.SetSleepType(config.sleep_type);

  HostBridge& bridge = machine.Add<HostBridge>(config.host_bridge_device_id);

  // Memory-init platform. The mailboxes claim their registers ahead of the
  // memory-controller window's plain storage, so they come first.
  {
    CpuMailboxes& mailboxes = machine.Add<CpuMailboxes>(bridge);
    // Mailbox types count from 1 and the configuration array from 0.
    for (unsigned type = 1; type <= 3; ++type) mailboxes.Behaviour(type) = config.mailboxes[type - 1];
    RtcCmos& rtc = machine.Add<RtcCmos>();
    rtc.SetTime(config.rtc_time);
    rtc.HoldUpdate(config.rtc_update_reads);
    rtc.SetUpdateStuck(config.rtc_update_stuck);
    machine.Add<IoDelayPort>();
    // The ratio goes in bits 15:8: 24 gives 0x1800.
    machine.SetMsr(0xCE, uint64_t(config.platform_ratio) << 8);
    machine.Random().fail_first = config.random_fail_first;
    machine.Random().always_fail = config.random_always_fail;
  }

  machine.Add<MchWindow>(bridge);
  machine.Add<IntegratedGraphics>(config.graphics.vendor_id, config.graphics.device_id)
      .SetPresent(config.graphics.present);

  for (uint8_t function = 0; function < 5; ++function) {
    MeFunction& me = machine.Add<MeFunction>(function, config.me_device_ids[function]);
    me.SetPresent(config.me_present[function]);
  }

  BuildPchDevices(machine, config, pmc, smbus);
  BuildGpioDevices(machine, config);

  machine.Add<Pit8254>();
  machine.Add<ResetControl>().SetIgnoreResets(config.ignore_resets);
  machine.Add<DebugPorts>();

  BuildBoardIdentificationDevices(machine, config);

  machine.SetCpuId(0x80000000, {config.cpuid_max_extended_leaf, 0, 0, 0});
  if (config.cpuid_max_extended_leaf >= 0x80000008) {
    // Linear address width in bits 15:8, physical width in bits 7:0: 48 and 39 give 0x3027. The
    // leaf is not registered when the maximum is lower.
    machine.SetCpuId(0x80000008, {uint32_t{48} << 8 | config.physical_address_bits, 0, 0, 0});
  }

  // Processor identity and security features.
  machine.SetCpuId(1, CpuIdResult{config.cpuid_leaf1_eax, 0, config.cpuid_leaf1_ecx, 0});
  machine.SetGetSecCapabilities(config.getsec_capabilities);
  machine.SetMsr(0x3A, config.msr_feature_control);
  machine.SetMsr(0xFE, config.msr_mtrr_cap);
  machine.SetMsr(0x1FB, config.msr_prmrr_valid_config);
  // This is the upper byte of the 16-bit register at 0xA4, so bits 9 and 14 there are bits 1 and 6
  // here.
  pmc.Config().Set(0xA5, 1, config.pmc_a5);
}

}  // namespace sim
