// The services of the memory-init call table. The memory-training code calls
// them through 32-bit addresses in the IA-32 convention (EFIAPI): every
// argument is one 32-bit stack word (a 64-bit value takes two, low first),
// so narrow arguments are taken as whole words and only their low bits used.
#pragma once

#include "platform/PiBase.h"

namespace meminit {

// Port and memory-mapped access: one access of the stated width each.
UINT8 EFIAPI IoRead8(UINT32 Port);
UINT16 EFIAPI IoRead16(UINT32 Port);
UINT32 EFIAPI IoRead32(UINT32 Port);
UINT8 EFIAPI IoWrite8(UINT32 Port, UINT32 Value);
UINT16 EFIAPI IoWrite16(UINT32 Port, UINT32 Value);
UINT32 EFIAPI IoWrite32(UINT32 Port, UINT32 Value);
UINT8 EFIAPI MmioRead8(UINT32 Address);
UINT16 EFIAPI MmioRead16(UINT32 Address);
UINT32 EFIAPI MmioRead32(UINT32 Address);
UINT64 EFIAPI MmioRead64(UINT32 Address);
UINT8 EFIAPI MmioWrite8(UINT32 Address, UINT32 Value);
UINT16 EFIAPI MmioWrite16(UINT32 Address, UINT32 Value);
UINT32 EFIAPI MmioWrite32(UINT32 Address, UINT32 Value);
UINT64 EFIAPI MmioWrite64(UINT32 Address, UINT64 Value);

// SMBus host transactions; Status may be null.
UINT16 EFIAPI SmbusReadByte(UINT32 SmbusAddress, EFI_STATUS* Status);
UINT16 EFIAPI SmbusReadWord(UINT32 SmbusAddress, EFI_STATUS* Status);
UINT16 EFIAPI SmbusWriteByte(UINT32 SmbusAddress, UINT32 Value, EFI_STATUS* Status);
UINT16 EFIAPI SmbusWriteWord(UINT32 SmbusAddress, UINT32 Value, EFI_STATUS* Status);

UINT32 EFIAPI PciCf8Address(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register);
UINT32 EFIAPI PciExpressOffset(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register);

UINT16 EFIAPI ReadRtcTime(UINT8* Seconds, UINT8* Minutes, UINT8* Hours, UINT8* Day, UINT8* Month, UINT16* Year);
UINT64 EFIAPI ReadCpuTimeMs();

void* EFIAPI CopyBytes(void* Destination, const void* Source, UINT32 Length);
void* EFIAPI FillBytes(void* Buffer, UINT32 Length, UINT32 Value);
void* EFIAPI FillWords16(void* Buffer, UINT32 Count, UINT32 Value);
void* EFIAPI FillWords32(void* Buffer, UINT32 Count, UINT32 Value);

UINT64 EFIAPI ShiftLeft64(UINT64 Value, UINT32 Count);
UINT64 EFIAPI ShiftRight64(UINT64 Value, UINT32 Count);
UINT64 EFIAPI Multiply64By32(UINT64 Value, UINT32 Multiplier);
UINT64 EFIAPI Divide64By64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder);

BOOLEAN EFIAPI ReadSpd(UINT32 Pass, UINT32 Slave, UINT8* Buffer, const void* Ddr3Table, UINT32 Ddr3TableSize,
                       const void* Ddr4Table, UINT32 Ddr4TableSize, const void* Lpddr3Table, UINT32 Lpddr3TableSize);
UINT32 EFIAPI GetRandom32();

EFI_STATUS EFIAPI CpuMailboxRead(UINT32 Type, UINT32 Command, UINT32* Data, UINT32* Status);
EFI_STATUS EFIAPI CpuMailboxWrite(UINT32 Type, UINT32 Command, UINT32 Data, UINT32* Status);

UINT32 EFIAPI PassValueHook(void* Context, UINT32 Value);
UINT32 EFIAPI PassRequestHook(void* Context, UINT32 Current, UINT32 Requested);
UINT32 EFIAPI TrainingEventHook(void* Context, UINT32 Event);
EFI_STATUS EFIAPI ReportCheckpoint(void* Context, UINT32 Code);
void EFIAPI DebugMessage(const CHAR8* Text);
UINT8 EFIAPI CmosRead(UINT32 Index);
UINT64 EFIAPI ReadMsr64(UINT32 Index);
UINT64 EFIAPI WriteMsr64(UINT32 Index, UINT64 Value);
void EFIAPI IoDelay();
void EFIAPI SetPmcConfigBit26(UINT32 PciExpressBase, UINT32 Bit);

// The handler at position 53, called by TrainingEventHook on event 0x43.
typedef void(EFIAPI* TrainingEventHandler)(void* Context);

}  // namespace meminit
