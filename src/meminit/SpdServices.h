// SPD reading over SMBus, with DDR4 page selection.
#pragma once

#include "platform/PiBase.h"

constexpr UINT32 kSpdReadableLimit = 512;  // byte 511 and above are never read
constexpr UINT32 kSpdRangeEntrySize = 8;
constexpr UINT8 kSpdNoPage = 0xFF;

// Reads SPD bytes Start .. Start + Length - 1 of the device at Slave into
// Destination. EFI_DEVICE_ERROR when refused (null destination, range
// reaching byte 511); a failed byte read ends the range early, zeroed, and
// is not reported. *Page remembers the page last selected.
EFI_STATUS SpdReadRange(UINT8 Slave, UINT8* Destination, UINT16 Start, UINT16 Length, UINT8* Page);

// Pass 0 only: true to go on with the next range; false stops the walk
// (a missing profile header's four bytes are cleared first).
bool CheckSpdProfileHeader(UINT8* Buffer, UINT16 First);
