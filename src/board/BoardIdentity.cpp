#include "board/BoardIdentity.h"

#include "platform/BaseMemory.h"
#include "platform/HardwareAccess.h"

namespace {

// The SMBus host is borrowed at this I/O base for the read only.
constexpr UINT16 kSmbusBase = 0xEFA0;
constexpr UINT16 kHostStatus = kSmbusBase + 0x00;
constexpr UINT16 kHostControl = kSmbusBase + 0x02;
constexpr UINT16 kTransmitAddress = kSmbusBase + 0x04;
constexpr UINT16 kHostData0 = kSmbusBase + 0x05;
constexpr UINT16 kHostData1 = kSmbusBase + 0x06;
constexpr UINT16 kHostBlockData = kSmbusBase + 0x07;
constexpr UINT16 kAuxControl = kSmbusBase + 0x0D;

constexpr UINT8 kStatusBusyOrDone = 0x0F;
constexpr UINT8 kStatusErrors = 0x0C;  // device error, bus error
constexpr UINT8 kStatusByteDone = 0x80;
constexpr UINT8 kStatusClearAll = 0xFF;
constexpr UINT8 kControlLastByte = 0x20;
constexpr UINT8 kControlStartI2cRead = 0x58;
constexpr UINT8 kFruAddressRead = 0xAF;  // 0x57 << 1 | read

constexpr UINT32 kPollRounds = 1000000;
constexpr UINTN kPollDelayUs = 10;

// The SMBus function, 0:31:4.
constexpr UINTN kSmbusCommand = PciCfgAddress(0, 31, 4, 0x04);
constexpr UINTN kSmbusIoBase = PciCfgAddress(0, 31, 4, 0x20);
constexpr UINTN kSmbusHostConfig = PciCfgAddress(0, 31, 4, 0x40);
constexpr UINT8 kIoDecode = 0x01;
constexpr UINT8 kHostEnable = 0x01;
constexpr UINT8 kHostConfigSmiAndI2c = 0x06;

// FRU layout: the common header's board-area offset (in 8-byte units) and
// the manufacturer type/length byte's place in the board area.
constexpr UINT8 kHeaderBoardAreaOffset = 3;
constexpr UINT8 kBoardManufacturerField = 6;
constexpr UINT8 kTypeLengthCount = 0x0F;

struct BoardNameRow {
  CHAR8 Text[16];
  UINT8 Length;
  UINT8 BoardId;
  UINT8 BoardFamily;
};

// Searched in order: a name matches a row when it begins with the row's text.
constexpr BoardNameRow BoardNameTable[] = {
    {"mini Tessel ULT", 15, 0x57, 2},
    {"Tessel ULT", 10, 0x56, 2},
    {"Tessel A0", 9, 0x55, 2},
    {"Tessel X0", 9, 0x54, 2},
    {"AmberQuarry", 11, 0x58, 1},
};

void ClearFirstBytes(UINT8* Buffer) { ZeroMem(Buffer, 4); }

}  // namespace

EFI_STATUS FruEepromRead(UINT8 Offset, UINT8 Count, UINT8* Buffer) {
  IoWrite8(kHostData0, 0);
  IoWrite8(kHostData1, 0);
  IoWrite8(kHostBlockData, 0);

  UINT32 Rounds = 0;
  while ((IoRead8(kHostStatus) & kStatusBusyOrDone) != 0) {
    IoWrite8(kHostStatus, kStatusClearAll);
    MicroSecondDelay(kPollDelayUs);
    if (++Rounds >= kPollRounds) {
      return EFI_TIMEOUT;
    }
  }

  IoWrite8(kAuxControl, 0);
  (void)IoRead8(kHostControl);  // resets the block-data index
  IoWrite8(kTransmitAddress, kFruAddressRead);
  IoWrite8(kHostData1, Offset);
  IoWrite8(kHostControl, kControlStartI2cRead);

  for (UINT8 Index = 0; Index < Count; Index++) {
    // A byte whose byte-done never comes keeps its earlier contents; the transfer goes on.
    for (UINT32 Poll = 0; Poll < kPollRounds; Poll++) {
      const UINT8 Status = IoRead8(kHostStatus);
      if ((Status & kStatusErrors) != 0) {
        // Releases the in-use semaphore our first status read took: left
        // held, every later SMBus user (the SPD reads of memory training)
        // would find the controller in use for the rest of the boot.
        IoWrite8(kHostStatus, kStatusClearAll);
        return EFI_DEVICE_ERROR;
      }
      if ((Status & kStatusByteDone) != 0) {
        Buffer[Index] = IoRead8(kHostBlockData);
        break;
      }
      MicroSecondDelay(kPollDelayUs);
    }
    if (Index == Count - 1) {
      IoWrite8(kHostControl, (UINT8)(IoRead8(kHostControl) | kControlLastByte));
    }
    IoWrite8(kHostStatus, kStatusByteDone);
  }

  IoWrite8(kHostStatus, kStatusClearAll);
  return EFI_SUCCESS;
}

EFI_STATUS ReadFruProductName(UINT8* Buffer) {
  const UINT32 SavedIoBase = MmioRead32(kSmbusIoBase);
  MmioWrite16(kSmbusIoBase, kSmbusBase);
  MmioOr8(kSmbusCommand, kIoDecode);
  MmioWrite8(kSmbusHostConfig, (UINT8)((MmioRead8(kSmbusHostConfig) & ~kHostConfigSmiAndI2c) | kHostEnable));

  EFI_STATUS Status = FruEepromRead(kHeaderBoardAreaOffset, 1, Buffer);
  if (EFI_ERROR(Status) || Buffer[0] == 0) {
    Status = EFI_NOT_FOUND;
  } else {
    // EEPROM offsets are one byte: all of this wraps at 256. The statuses of
    // the two type/length reads do not count; a failed one leaves 0 behind.
    const UINT8 Board = (UINT8)(Buffer[0] * 8);
    ClearFirstBytes(Buffer);
    FruEepromRead((UINT8)(Board + kBoardManufacturerField), 1, Buffer);
    const UINT8 Name = (UINT8)(Board + kBoardManufacturerField + (Buffer[0] & kTypeLengthCount) + 1);
    ClearFirstBytes(Buffer);
    FruEepromRead(Name, 1, Buffer);
    const UINT8 Count = (UINT8)(Buffer[0] & kTypeLengthCount);
    ClearFirstBytes(Buffer);
    Status = FruEepromRead((UINT8)(Name + 1), Count, Buffer);
  }

  // The decode and host-enable bits are left cleared, not restored.
  MmioAnd8(kSmbusCommand, (UINT8)~kIoDecode);
  MmioWrite32(kSmbusIoBase, SavedIoBase);
  MmioAnd8(kSmbusHostConfig, (UINT8)~kHostEnable);
  return Status;
}

bool MatchBoardName(PlatformInfo* Info) {
  UINT8 Name[kProductNameBufferSize];
  ZeroMem(Name, sizeof(Name));
  if (EFI_ERROR(ReadFruProductName(Name))) {
    return false;
  }
  for (const BoardNameRow& Row : BoardNameTable) {
    if (CompareMemEqual(Name, Row.Text, Row.Length)) {
      Info->EcPresent = 0;
      Info->BoardId = Row.BoardId;
      Info->BoardFamily = Row.BoardFamily;
      return true;
    }
  }
  IoWrite16(0x80, BoardNameNotFoundCode);
  return false;
}

BOOT_STEP void IdentifyBoard(PlatformInfo* Info) {
  Info->Revision = 1;
  if (MatchBoardName(Info)) {
    return;
  }
  Info->BoardId = kFallbackBoardId;
  Info->BoardFamily = kFallbackBoardFamily;
}
