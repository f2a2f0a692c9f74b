/*
 * Reads selected parts of a memory module's SPD over SMBus into a buffer indexed by SPD offset.
 * ReadSpd first fetches the device-type byte, uses it to choose one of the caller's range tables,
 * and walks the entries whose mask includes the current pass. SpdReadRange does the byte reads and
 * switches pages, with the selected page carried from range to range in a variable owned by
 * ReadSpd. In pass 0, CheckSpdProfileHeader decides after each range whether the walk goes on.
 */
#include "meminit/SpdServices.h"

#include "meminit/MemInitServices.h"
#include "platform/Unaligned.h"

namespace {

// Slave address bytes in 8-bit form with bit 0 clear for a write. The address itself picks the
// page; the data byte sent is 0.
constexpr UINT8 kPageSelect0 = 0x6C;
constexpr UINT8 kPageSelect1 = 0x6E;
constexpr UINT32 kDeviceTypeOffset = 2;
constexpr UINT32 kRereadOffset = 336;

constexpr UINT8 kDdr3 = 0x0B;
constexpr UINT8 kDdr4 = 0x0C;
constexpr UINT8 kLpddr3 = 0x0F;
constexpr UINT8 kLpddr3Alternate = 0xF1;

constexpr UINT16 kDdr3ProfileHeader = 176;
constexpr UINT16 kDdr4ProfileHeader = 384;
constexpr UINT32 kProfileHeaderSize = 4;

// Hands Present back unchanged, so clearing the header and stopping the walk come from one test.
bool ProfileHeaderPresent(UINT8* Buffer, UINT16 Header, bool Present) {
  if (!Present) {
    for (UINT32 Index = 0; Index < kProfileHeaderSize; Index++) {
      Buffer[Header + Index] = 0;
    }
  }
  return Present;
}

// In 32 bits: Start + Length must not wrap back below the limit.
bool SpdRangeReadable(UINT16 Start, UINT16 Length) {
  // Start 384 with Length 127 ends at byte 510 and passes; Length 128 gives 512 and is refused.
  // Start 2 with Length 0xFFFF adds up to 65537 here, where 16 bits would give 1.
  return Start < kSpdReadableLimit && (UINT32)Start + Length < kSpdReadableLimit;
}

}  // namespace

EFI_STATUS SpdReadRange(UINT8 Slave, UINT8* Destination, UINT16 Start, UINT16 Length, UINT8* Page) {
  if (Destination == nullptr || !SpdRangeReadable(Start, Length)) {
    return EFI_DEVICE_ERROR;
  }
  for (UINT32 Index = 0; Index < Length; Index++) {
    const UINT32 Offset = Start + Index;
    // The range check keeps Offset below 512, so this is 0 or 1 and never matches the initial
    // kSpdNoPage; the first byte therefore selects a page.
    const UINT8 Wanted = (UINT8)(Offset >> 8);
    if (Wanted != *Page) {
      *Page = Wanted;
      // EE1004 page select; the same write goes out whatever the module type.
      meminit::SmbusWriteByte(Wanted == 0 ? kPageSelect0 : kPageSelect1, 0, nullptr);
    }
    // The command byte is the offset within the page: offset 336 on slave 0xA0 selects page 1 and
    // gives 0x50A0. SmbusReadByte adds the read bit.
    const UINT32 Address = (Offset & 0xFFu) << 8 | Slave;
    EFI_STATUS Status = EFI_SUCCESS;
    Destination[Index] = (UINT8)meminit::SmbusReadByte(Address, &Status);
    // The second read replaces both the byte and Status, so its outcome alone counts for this
    // offset.
    if (Offset == kRereadOffset) {
      Destination[Index] = (UINT8)meminit::SmbusReadByte(Address, &Status);
    }
    if (EFI_ERROR(Status)) {
      Destination[Index] = 0;
      break;
    }
  }
  return EFI_SUCCESS;
}

// Relies on the device-type byte already being in Buffer, and on a range that starts at a header
// reaching that header's fourth byte, which is the one tested.
bool CheckSpdProfileHeader(UINT8* Buffer, UINT16 First) {
  switch (Buffer[kDeviceTypeOffset]) {
    case kDdr3:
      if (First != kDdr3ProfileHeader) {
        return true;
      }
      return ProfileHeaderPresent(Buffer, First, Buffer[179] == 0x12 || Buffer[179] == 0x13);
    case kDdr4:
      if (First != kDdr4ProfileHeader) {
        return true;
      }
      return ProfileHeaderPresent(Buffer, First, Buffer[387] == 0x20);
    case kLpddr3:
    case kLpddr3Alternate:
      return true;
    default:
      return false;
  }
}

namespace meminit {

namespace {

// Ranges of the type's table, by its SPD device-type byte.
const UINT8* RangeTable(UINT8 DeviceType, const void* Ddr3, UINT32 Ddr3Size, const void* Ddr4, UINT32 Ddr4Size,
                        const void* Lpddr3, UINT32 Lpddr3Size, UINT32* Entries) {
  // Types not tested below keep the DDR3 table. That includes 0, which SpdReadRange stores when
  // the type byte cannot be read.
  const void* Table = Ddr3;
  UINT32 Size = Ddr3Size;
  if (DeviceType == kDdr4) {
    Table = Ddr4;
    Size = Ddr4Size;
  } else if (DeviceType == kLpddr3) {
    Table = Lpddr3;
    Size = Lpddr3Size;
  }
  // A missing table has no entries; a partial last entry is ignored.
  *Entries = Table == nullptr ? 0 : Size / kSpdRangeEntrySize;
  return static_cast<const UINT8*>(Table);
}

}  // namespace

BOOLEAN EFIAPI ReadSpd(UINT32 Pass, UINT32 Slave, UINT8* Buffer, const void* Ddr3Table, UINT32 Ddr3TableSize,
                       const void* Ddr4Table, UINT32 Ddr4TableSize, const void* Lpddr3Table, UINT32 Lpddr3TableSize) {
  if (Buffer == nullptr) {
    return 0;
  }
  UINT8 Page = kSpdNoPage;
  if (EFI_ERROR(SpdReadRange((UINT8)Slave, Buffer + kDeviceTypeOffset, kDeviceTypeOffset, 1, &Page))) {
    return 0;
  }
  UINT32 Entries = 0;
  const UINT8* Table = RangeTable(Buffer[kDeviceTypeOffset], Ddr3Table, Ddr3TableSize, Ddr4Table, Ddr4TableSize,
                                  Lpddr3Table, Lpddr3TableSize, &Entries);
  for (UINT32 Index = 0; Index < Entries; Index++) {
    const UINT8* Entry = Table + kSpdRangeEntrySize * Index;
    const UINT16 First = ReadUnaligned16(Entry);
    const UINT16 Last = ReadUnaligned16(Entry + 2);
    const UINT8 PassMask = ReadUnaligned8(Entry + 4);
    // The mask has one bit per pass: 0x05 serves passes 0 and 2. Testing Pass first keeps the
    // shift count within the mask.
    if (Pass >= 8 || ((PassMask >> Pass) & 1u) == 0) {
      continue;
    }
    // Last = First - 1 is an empty range; further back wraps to a length that reaches byte 511.
    const UINT16 Length = (UINT16)(Last - First + 1u);
    // Refused before any pointer is formed.
    if (!SpdRangeReadable(First, Length)) {
      return 0;
    }
    if (EFI_ERROR(SpdReadRange((UINT8)Slave, Buffer + First, First, Length, &Page))) {
      return 0;
    }
    // Stopping here still returns 1, because a module without a profile header is a normal result.
    if (Pass == 0 && !CheckSpdProfileHeader(Buffer, First)) {
      break;
    }
  }
  return 1;
}

}  // namespace meminit
