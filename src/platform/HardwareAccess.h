// The only route from the module to the hardware. Each accessor performs
// exactly one access of its width; the backends (platform/ia32 for the
// image, sim/host for the host build) provide the primitives.
#pragma once

#include "platform/PiBase.h"

// Port I/O.
UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
void IoWrite8(UINT16 Port, UINT8 Value);
void IoWrite16(UINT16 Port, UINT16 Value);
void IoWrite32(UINT16 Port, UINT32 Value);

// Memory-mapped I/O.
UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
void MmioWrite8(UINTN Address, UINT8 Value);
void MmioWrite16(UINTN Address, UINT16 Value);
void MmioWrite32(UINTN Address, UINT32 Value);
void MmioWrite64(UINTN Address, UINT64 Value);

// Read-modify-write: (value AND AndMask) OR OrMask, one read then one write.
UINT8 MmioOr8(UINTN Address, UINT8 OrMask);
UINT8 MmioAnd8(UINTN Address, UINT8 AndMask);
UINT16 MmioOr16(UINTN Address, UINT16 OrMask);
UINT16 MmioAndThenOr16(UINTN Address, UINT16 AndMask, UINT16 OrMask);
UINT32 MmioOr32(UINTN Address, UINT32 OrMask);
UINT32 MmioAnd32(UINTN Address, UINT32 AndMask);
UINT32 MmioAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrMask);

// PCI configuration space through the memory-mapped window.
constexpr UINTN kPciExpressBase = 0xE0000000;
constexpr UINTN PciCfgAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return kPciExpressBase + (((UINTN)Bus << 20) | ((UINTN)Device << 15) | ((UINTN)Function << 12) | Register);
}

// Processor.
UINT64 ReadMsr64(UINT32 Index);
void WriteMsr64(UINT32 Index, UINT64 Value);
void CpuId(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT64 ReadTsc();
// One attempt of the processor's random-number instruction: true with a
// value, false (Value = 0) when the processor had none ready.
bool ReadRandom32(UINT32* Value);
void CpuPause();
[[noreturn]] void CpuDeadLoop();

// Control register 4 and the safer-mode instruction. GETSEC raises #UD
// unless CR4.SMXE is set, so callers enable it around the instruction.
constexpr UINTN kCr4Smxe = 1u << 14;
UINTN ReadCr4();
void WriteCr4(UINTN Value);
// GETSEC[CAPABILITIES] (EAX = 0) with EBX = Index; returns the EAX it leaves.
UINT32 GetSecCapabilities(UINT32 Index);
