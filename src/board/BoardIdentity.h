// Board identification from the product name in the board's FRU EEPROM.
#pragma once

#include "board/PlatformInfo.h"

constexpr UINT16 BoardNameNotFoundCode = 0xBD40;
constexpr UINT16 kFallbackBoardId = 0x42;  // 'B'
constexpr UINT8 kFallbackBoardFamily = 1;
// The product-name buffer: at most 15 name bytes, always followed by zeros.
constexpr UINTN kProductNameBufferSize = 22;

// Sets Revision, and BoardId and BoardFamily from the name table or the
// fallback. Precondition: the caller has set EcPresent to 1; it becomes 0
// only when a name matched.
void IdentifyBoard(PlatformInfo* Info);
// True when a table row matched; the record then holds its BoardId and
// BoardFamily and EcPresent 0. An unlisted name writes BoardNameNotFoundCode to port 0x80.
bool MatchBoardName(PlatformInfo* Info);
// Reads the FRU board area's product name into Buffer (kProductNameBufferSize bytes).
EFI_STATUS ReadFruProductName(UINT8* Buffer);
// Reads Count bytes from EEPROM offset Offset over the SMBus host at its borrowed base.
EFI_STATUS FruEepromRead(UINT8 Offset, UINT8 Count, UINT8* Buffer);
