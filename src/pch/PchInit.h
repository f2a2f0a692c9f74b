// The two PCH stages and the single-register operations other code calls.
// Every operation that places an I/O or memory decode writes it a second
// time into its DMI mirror (sideband port 0xEF) and does neither while the
// DMI lock (0xEF:0x2234 bit 31) is set: EFI_UNSUPPORTED.
#pragma once

#include "platform/PiBase.h"

// Run by the module entry, before any notification is registered.
void EarlyPchInit();
// Run by the main sequence once the policies are installed and the GPIO pads programmed.
void MainPchInit();

constexpr UINT16 kAcpiIoBase = 0x1800;
constexpr UINT16 kTcoIoBase = 0x400;
constexpr UINT32 kPwrmBase = 0xFE000000;

// PMC ACPI I/O base 0x1800; EFI_UNSUPPORTED when the PMC does not answer.
EFI_STATUS ProgramAcpiBase();
// PMC power-management MMIO base 0xFE000000; EFI_UNSUPPORTED when the PMC does not answer.
EFI_STATUS ProgramPwrmBase();
// The PMC's power-management MMIO base (low 16 bits clear).
EFI_STATUS GetPwrmBase(UINT32* Base);
// SMBus TCO base 0x400, decoded and locked; EFI_UNSUPPORTED when the SMBus
// function does not answer, EFI_DEVICE_ERROR when the base is already locked.
EFI_STATUS ProgramTcoBase();
// LPC I/O decode ranges (0:31:0 register 0x80) = 0x0010; nothing when already so.
EFI_STATUS SetLpcIoDecodeRanges();
// Writes the LPC I/O decode enables (0:31:0 register 0x82); nothing when they already hold Value.
EFI_STATUS SetLpcIoEnables(UINT16 Value);
// BIOS decode enables 0xFFCF, in the LPC bridge or the SPI controller, whichever the boot flash hangs off.
EFI_STATUS ProgramBiosDecodeEnables();

// One LPC generic I/O decode register (0:31:0 0x84 + 4 x slot), decoded.
struct LpcGenericDecodeRange {
  UINT16 Base;
  UINT16 Length : 15;  // bytes
  UINT16 Enabled : 1;
};
constexpr UINT32 kLpcGenericDecodeSlots = 4;

EFI_STATUS ReadLpcGenericDecodes(LpcGenericDecodeRange* Ranges);
// Makes sure 0x6A0-0x6AF is decoded to LPC: an overlapping range is widened
// to cover it, or a free slot receives it; EFI_OUT_OF_RESOURCES when neither.
EFI_STATUS EnsureLpcGenericDecode();
// A pending TCO status is flushed by letting the timer run out once (at most 1.5 s).
void FlushTcoTimeout();

// Left for later phases: byte 0 of its data is 1 when the TCO second-timeout
// status was set as the early stage began.
inline constexpr EFI_GUID TcoStatusHobGuid = {
    0x3E405418, 0x0D8C, 0x4F1A, {0xB0, 0x55, 0xBE, 0xF9, 0x08, 0x41, 0x46, 0x8D}};
constexpr UINT16 kTcoStatusHobLength = 28;
