// The board's two 24-bit I2C I/O expanders, programmed from a built-in pin
// table for the boards that carry them.
#pragma once

#include "board/PlatformInfo.h"

// ExpanderPinEntry: bit 0 expander, bits 5:1 pin, bit 6 input, bit 7 output level, bit 8 polarity inversion.
typedef UINT32 ExpanderPinEntry;

constexpr UINT8 kExpanderAddress = 0x22;  // expander 0; expander 1 is the next address
constexpr UINTN kDefaultI2cControllerBase = 0xFE028000;

void ProgramBoardExpanders(const PlatformInfo* Info);
EFI_STATUS ProgramExpanderTable(const ExpanderPinEntry* Table, UINTN Count);
EFI_STATUS WriteExpanderRegisters(UINT8 Expander, UINT32 Configuration, UINT32 Polarity, UINT32 Output);
// Writes the four bytes to the 7-bit Address, the last with a stop.
EFI_STATUS I2cWrite(UINTN Base, UINT8 Address, const UINT8* Bytes);
// The serial-bus controller at 0:25:2: its BAR, or the fixed default when the function is not there.
UINTN GetI2cControllerBase();
