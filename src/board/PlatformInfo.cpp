/*
 * Reads a revision code from a board controller through paged I/O ports and turns it into a
 * product identifier, which goes to a PCD token and into a GUID HOB. CompletePlatformInfo drives
 * this and also sets fixed fields in the caller's record, leaving BoardId and BoardFamily alone.
 * GetPlatformInfo is the separate lookup through which a step reaches the published record.
 */
#include "board/PlatformInfo.h"

#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "platform/PiPcdPpi.h"

namespace {

// Board controller on the LPC bus.
constexpr UINT16 kBoardControllerPage = 0x9FF;
constexpr UINT16 kBoardControllerStatus = 0x904;    // page 0
constexpr UINT16 kBoardControllerRevision = 0x982;  // page 0x0C
constexpr UINT16 kBoardControllerHomePage = 0xA03;
constexpr UINT8 kStatusPage = 0x00;
constexpr UINT8 kRevisionPage = 0x0C;
constexpr UINT8 kReady = 0x04;
constexpr UINT32 kReadyRounds = 1000;

// LPC bridge I/O decode ranges and enables as one 32-bit pair; bit 27 is the 0x62/0x66 decode.
constexpr UINTN kLpcDecodePair = PciCfgAddress(0, 31, 0, 0x80);
constexpr UINT32 kEmbeddedControllerDecode = 1u << 27;

constexpr UINT8 kRevisionCodeMask = 0x3F;
constexpr UINT32 kProductRecordValue = 0x713F0003;

UINT16 ProductIdFor(UINT8 Code) {
  switch (Code) {
    case 1: return 0x802E;
    case 3: return 0x802F;
    case 4: return 0x8183;
    default: return 0x8888;
  }
}

}  // namespace

EFI_STATUS GetPlatformInfo(PlatformInfo** Info) {
  *Info = nullptr;
  // The caller gets a pointer into the HOB itself, so writes through it change the published
  // record.
  void* Hob = GetFirstGuidHob(&PlatformInfoHobGuid);
  if (Hob == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Info = static_cast<PlatformInfo*>(GetGuidHobData(Hob));
  return EFI_SUCCESS;
}

UINT8 ReadBoardRevisionCode() {
  // Not being ready is no error: the revision is read regardless.
  for (UINT32 Round = 0; Round < kReadyRounds; Round++) {
    IoWrite8(kBoardControllerPage, kStatusPage);
    if ((IoRead8(kBoardControllerStatus) & kReady) != 0) {
      break;
    }
  }
  IoWrite8(kBoardControllerPage, kRevisionPage);
  const UINT8 Code = IoRead8(kBoardControllerRevision);
  // Leaves page 0x0C by selecting the page named in the home-page port's low four bits: a reading
  // of 0x35 selects page 5.
  IoWrite8(kBoardControllerPage, (UINT8)(IoRead8(kBoardControllerHomePage) & 0x0F));
  return Code;
}

BOOT_STEP EFI_STATUS CompletePlatformInfo(PlatformInfo* Info) {
  // The top two bits are dropped before the code is compared: 0xC3 becomes 3, giving Selector 0
  // and ProductId 0x802F.
  const UINT8 Code = (UINT8)(ReadBoardRevisionCode() & kRevisionCodeMask);
  const bool RecordExists = GetFirstGuidHob(&ProductIdRecordGuid) != nullptr;
  ProductIdRecord Record;
  // Reserved1A is never assigned below, so without this the HOB would carry stray stack bytes.
  ZeroMem(&Record, sizeof(Record));

  const UINT32 SavedDecode = MmioRead32(kLpcDecodePair);
  MmioWrite32(kLpcDecodePair, SavedDecode | kEmbeddedControllerDecode);

  Info->Revision = 1;
  Info->Byte5 = 0;
  Info->Byte1 = 1;
  Info->EcPresent = 0;
  Info->Byte7 = 1;

  CopyMem(&Record.RecordGuid, &ProductIdRecordDataGuid, sizeof(EFI_GUID));
  Record.Value1C = kProductRecordValue;
  Record.Value20 = kProductRecordValue;
  Record.Byte19 = 0;
  Record.Selector = Code == 3 ? 0 : 1;
  Record.ProductId = ProductIdFor(Code);

  void* Ppi = nullptr;
  // The PCD is set even when the record HOB already exists; a missing PPI is no error.
  if (!EFI_ERROR(LocatePpi(&PcdPpiGuid, &Ppi)) && Ppi != nullptr) {
    static_cast<const PCD_PPI*>(Ppi)->Set16(kProductIdPcdToken, Record.ProductId);
  }

  Record.Value16 = 0x2258;
  Record.Byte18 = 1;
  if (!RecordExists) {
    BuildGuidDataHob(&ProductIdRecordGuid, &Record, sizeof(Record));
  }

  MmioWrite32(kLpcDecodePair, SavedDecode);
  return EFI_SUCCESS;
}
