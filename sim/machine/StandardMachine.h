// The board's device set, configured from one description.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/devices/BoardController.h"
#include "sim/machine/devices/FruEeprom.h"
#include "sim/machine/devices/I2cController.h"
#include "sim/machine/devices/MeFunction.h"
#include "sim/machine/devices/SmbusHost.h"
#include "sim/machine/devices/SpdEeprom.h"
#include "sim/machine/devices/GpioCommunity.h"
#include "sim/machine/devices/SidebandMessage.h"
#include "sim/machine/devices/CpuMailboxes.h"
#include "sim/machine/devices/RtcCmos.h"

namespace sim {

// The PCH's sideband window and units, TCO watchdog, SMI and NMI status.
struct PchMachineConfig {
  // Window already placed at 0xFD000000 by earlier firmware (the early PCH
  // stage places it otherwise); closed, every sideband access reads all-ones.
  bool sideband_window_open = false;
  bool dmi_locked = false;        // 0xEF:0x2234 bit 31
  bool boot_bios_on_lpc = false;  // 0xEF:0x274C bit 10: BIOS decode lives in the LPC bridge, not the SPI controller
  struct SidebandPreset {
    uint8_t pid;
    uint16_t offset;
    uint8_t width;
    uint32_t value;
  };
  std::vector<SidebandPreset> sideband_presets;

  bool smbus_present = true;
  // TCO base as earlier firmware left it (0: not placed).
  uint16_t tco_base = 0;
  bool tco_decode = false;
  bool tco_locked = false;
  uint16_t tco1_status = 0;  // at 0x04 of the TCO block
  uint16_t tco2_status = 0;  // at 0x06 (port 0x406 once placed); bit 1 = second timeout
  bool tco_running_at_reset = false;
  bool tco_never_expires = false;
  uint32_t smi_status = 0;  // ACPI base + 0x34; bit 13 follows the TCO1 status
  uint8_t nmi_status = 0;   // port 0x61 bits 7:6

  // LPC bridge decodes as earlier firmware left them.
  uint16_t lpc_io_decode_ranges = 0;  // 0x80
  uint16_t lpc_io_enables = 0;        // 0x82
  uint32_t lpc_generic_decodes[4] = {0, 0, 0, 0};  // 0x84-0x90
  bool spi_present = true;

  // ME functions 0-4 on device 22 (device IDs and presence are above).
  MeFunctionBehaviour me[5];
};

// What the PCH policy probes: HSIO lane owners, the LAN's lane, whether the
// power-management controller has the LAN switched off, the flash's LAN region.
struct HsioMachineConfig {
  // 0xCF:0x250-0x25C, four bits a lane (0 = PCI Express, 2 = SATA): lanes
  // 22-29 to SATA, all others to PCI Express.
  uint32_t lane_owners[4] = {0x00000000, 0x00000000, 0x22000000, 0x00222222};
  uint32_t lan_lane = 0x80000000;  // 0xCF:0x200: bit 31 a lane is given, bits 28-30 which
  bool lan_disabled_in_pmc = false;  // PWRM + 0x644 bit 0
  uint32_t spi_bar = 0xFE010000;     // 0:31:5 0x10, as earlier firmware placed it
  uint32_t lan_region = 0x00030003;  // SPI registers + 0x60; 0x00007FFF is an empty region
};

// GPIO communities, the sideband bridge's message interface and hiding.
struct GpioMachineConfig {
  GpioLayout layout = GpioLayout::Auto;  // Auto: LP silicon for an LPC device ID 0x9D4x, else H
  struct PadOwner {
    uint32_t pad;  // group ID << 16 | pad number
    uint8_t owner;
  };
  std::vector<PadOwner> pad_owners;  // pads not listed belong to the host (0)
  bool events_pending = false;       // every status bit set at power-on
  bool bridge_hidden = false;        // the sideband bridge hidden by earlier firmware
  SidebandMessageInterface::Settings message;
};

struct MachineConfig {
  uint16_t lpc_device_id = 0xA145;  // an H-series PCH
  uint8_t lpc_revision = 0x31;
  bool pmc_present = true;
  uint8_t pmc_a4 = 0x00;
  uint16_t host_bridge_device_id = 0x191F;
  uint64_t tsc_hz = 2400000000ull;
  bool acpi_timer_stopped = false;
  bool wake_status = false;
  uint32_t sleep_type = 0;  // PM1 control bits 12:10
  bool ignore_resets = false;
  uint16_t me_device_ids[5] = {0xA13A, 0xA13B, 0xA13C, 0xA13D, 0xA13E};
  bool me_present[5] = {true, true, true, true, true};
  PchMachineConfig pch;
  HsioMachineConfig hsio;

  // Board identification: the SMBus host and the FRU EEPROM on it, the board
  // controller, the I2C controller and the two I/O expanders on it.
  SmbusHostConfig smbus_host;
  FruConfig fru;
  BoardControllerConfig board_controller;
  I2cControllerConfig i2c;
  bool expander_present[2] = {true, true};
  // Processor: the highest extended CPUID leaf and the physical address
  // width that leaf 0x80000008 reports when it exists.
  uint32_t cpuid_max_extended_leaf = 0x80000008;
  uint8_t physical_address_bits = 39;

  // Processor identity and security features, and the PMC status byte the
  // SGX step clears.
  uint32_t cpuid_leaf1_eax = 0x000906E9;
  uint32_t cpuid_leaf1_ecx = 0;        // bit 6: safer-mode extensions
  uint32_t getsec_capabilities = 0;    // GETSEC[CAPABILITIES] EAX; bit 0: trusted-execution chipset
  uint64_t msr_feature_control = 0;    // 0x3A: bit 0 locked, bit 18 SGX enabled
  uint64_t msr_mtrr_cap = 0x0D0A;      // 0xFE: bit 12 PRMRR supported
  uint64_t msr_prmrr_valid_config = 0; // 0x1FB: bit n allows a PRMRR of 2^(n+20) bytes
  uint8_t pmc_a5 = 0x00;               // PMC 0xA4 bits 15:8: bit 9 a setting, bit 14 a status

  GpioMachineConfig gpio;

  // Integrated graphics at 0:2:0; absent, its configuration space reads all-ones.
  struct GraphicsConfig {
    bool present = true;
    uint16_t vendor_id = 0x8086;
    uint16_t device_id = 0x1912;
  } graphics;
  // Memory-init platform: clock and CMOS, processor mailboxes and ratio,
  // random source.
  RtcTime rtc_time{};
  uint64_t rtc_update_reads = 0;  // reads of register A that show an update in progress
  bool rtc_update_stuck = false;
  uint8_t platform_ratio = 24;  // MSR 0xCE bits 15:8; the TSC runs at ratio x 100 MHz
  MailboxBehaviour mailboxes[3]{};  // types 1, 2, 3
  uint64_t random_fail_first = 0;
  bool random_always_fail = false;

  // SPD EEPROMs of the memory modules on the SMBus, by slave address byte
  // (0xA0 is 7-bit 0x50); the host controller's faults are in smbus_host.
  std::vector<SpdDeviceConfig> spd_devices;
};

void BuildStandardMachine(Machine& machine, const MachineConfig& config);

}  // namespace sim
