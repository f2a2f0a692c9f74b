// The one-shot request to clear memory: the TCG variable, or a CMOS bit.
#pragma once

#include "platform/PiBase.h"

inline constexpr EFI_GUID MemoryOverwriteRequestControlGuid = {
    0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};

constexpr UINT8 kCmosIndexPort = 0x70;
constexpr UINT8 kCmosDataPort = 0x71;
constexpr UINT8 kCmosMemoryClearIndex = 0x40;
constexpr UINT8 kCmosChecksumFirst = 0x40;
constexpr UINT8 kCmosChecksumEnd = 0x6E;

// Reads "MemoryOverwriteRequestControl" whole into a new pool buffer.
// EFI_INVALID_PARAMETER for a null Buffer; the variable PPI's failure;
// EFI_OUT_OF_RESOURCES when the buffer cannot be allocated; else the variable
// service's status. *Buffer is null whenever the result is not a buffer of
// *Size bytes (an empty variable reads as success with no buffer and size 0).
EFI_STATUS ReadMemoryOverwriteRequest(void** Buffer, UINTN* Size);

// Sums CMOS bytes First..End-1 into 16 bits; the high byte goes to index
// End, the low byte to End + 1.
void CmosChecksumUpdate(UINT8 First, UINT8 End);

// The request: the variable's bit 0, else CMOS 0x40 bit 0, which is then
// cleared with the checksum renewed. Returns 1 when memory is to be cleared.
UINT8 TakeMemoryClearRequest();
