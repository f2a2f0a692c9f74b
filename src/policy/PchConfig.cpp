#include "policy/PchConfig.h"

#include "board/PlatformInfo.h"
#include "pch/PchIdentity.h"
#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/Unaligned.h"
#include "policy/HsioTuning.h"
#include "policy/PcieRootPorts.h"
#include "policy/SataLan.h"
#include "policy/UsbPorts.h"

namespace {

// Header, general fields, event timer, SMBus and the option words.
constexpr PchStore kGeneralDefaults[] = {
    {0x000, 1, 0x12},        // Revision
    {0x002, 2, 0x1800},      // AcpiIoBase
    {0x008, 4, 0x72708086},  // SubsystemIds
    {0xA98, 4, 0x01000000},  // PchOptionFlags
    {0xA9C, 1, 2},
    {0xAA0, 4, 0x00000001},  // EventTimerFlags: timer enabled
    {0xAA4, 4, 0xFED00000},  // EventTimerBase
    {0xAA8, 4, 0x00004206},
    {0xAAC, 4, 0x00000002},
    {0xAB8, 2, 600},
    {0xAC4, 4, 0x00000001},  // SmbusFlags
    {0xAC8, 2, 0xEFA0},      // SmbusIoBase
    {0xACB, 1, 4},           // SmbusReservedCount
    {0xACC, 4, 0xA6A4A2A0},  // SmbusReservedAddresses A0, A2, A4, A6
    {0xB4C, 4, 0x00000007},
    {0xB50, 4, 0x00000005},
    {0xB54, 4, 0xC0000000},
    {0xB5C, 4, 0x00000002},
    {0xB60, 4, 0x00400000},
    {0xB68, 4, 3},
    {0xB6C, 4, 3},
    {0xB78, 4, 0x00000017},
    {0xB7C, 4, 0x00000042},
    {0xB84, 4, 2},
    {0xB88, 4, 4},
    {0xB8C, 4, 3},
    {0xB90, 4, 3},
    {0xB94, 4, 0x00000904},
    {0xB99, 1, 0xFF},
    {0xBB8, 4, 0x00000001},
    {0xBBC, 4, 0},
    {0xBC0, 4, 0},
    {0xBC8, 4, 0x02020202},  // DeviceModes 0-3
    {0xBCC, 4, 0x02020202},  // DeviceModes 4-7
    {0xBD0, 2, 0x0202},      // DeviceModes 8-9
    {0xBD2, 1, 0x02},        // DeviceModes 10
    {0xBD3, 1, 1},
    {0xBE0, 4, 0x00000002},
    {0xCF4, 4, 0x0B0B0A0B},  // PirqRouting A-D: 11, 10, 11, 11
    {0xCF8, 4, 0x0B0B0B0B},  // PirqRouting E-H: 11
    {0xCFC, 2, 0x090E},      // interrupt numbers 14, 9
    {0xCFE, 1, 9},
    {0xD0C, 4, 0x00000001},
    {0xD10, 4, 0x00000001},
    {0xD14, 4, 0x00800001},
    {0xD1C, 4, 0x00000001},
    {0xD50, 4, 0x00000002},
    {0xD54, 4, 0x00000001},
    {0xD58, 4, 0x0000000F},
    {0xD5C, 4, 0x035ADEEE},
    {0xD60, 4, 0xBBBBA9AA},  // bytes AA, A9, BB, BB
    {0xD64, 4, 0xCCCCBBBB},  // bytes BB, BB, CC, CC
};

// The built-in setup values of the same fields, written by the completion
// around the LAN decision (step 2).
constexpr PchStore kGeneralBuiltIns[] = {
    {0x001, 1, 0},           // PchOptionByte
    {0xAC4, 4, 0x00000009},  // SmbusFlags
    {0x00C, 4, 0x00000001},  // PchGeneralFlags
    {0xACC, 4, 0xA0A2A0A2},  // SmbusReservedAddresses A2, A0, A2, A0
};

// The remaining general fields (step 6). The eleven DeviceModes come from
// built-in options that are all 0, which translate to mode 0.
constexpr PchStore kOptionBuiltIns[] = {
    {0xA98, 4, 0x011FF001},  // PchOptionFlags
    {0xAB0, 4, 0},
    {0xAB4, 4, 0},
    {0xB60, 4, 0x00403939},
    {0xB64, 4, 0},
    {0xB80, 4, 0},
    {0xB94, 4, 0x00000905},
    {0xBC8, 4, 0},           // DeviceModes 0-3
    {0xBCC, 4, 0},           // DeviceModes 4-7
    {0xBD0, 2, 0},           // DeviceModes 8-9
    {0xBD2, 1, 0},           // DeviceModes 10
    {0xBD3, 1, 0},
    {0xBD4, 4, 0x01010000},  // 0, 0, 1, 1
    {0xBD8, 2, 0},           // 0, 0
    {0xBDA, 1, 1},
    {0xBDB, 1, 0},
    {0xBDC, 2, 0x0101},
    {0xBDE, 1, 1},
};

// Interrupt options, after the USB area.
constexpr PchStore kInterruptBuiltIns[] = {
    {0xD00, 4, 0},
    {0xD04, 4, 0x00100000},
    {0xD08, 4, 0x00100000},
    {0xD14, 4, 0x0080000D},
    {0xD58, 4, 0},
    {0xD5C, 4, 0},
    {0xD60, 4, 0},
    {0xD64, 4, 0},
};

// Interrupt routing of the PCH devices on bus 0: device, function, pin
// (1 = INTA ... 4 = INTD), I/O APIC input. The last two exist on LP only.
constexpr UINT16 kInterruptEntryCount = 0xBF0;
constexpr UINT16 kInterruptEntries = 0xBF4;
constexpr UINT8 kCommonInterruptEntries = 47;
constexpr UINT8 kInterruptEntryTable[][4] = {
    {31, 3, 1, 16}, {31, 4, 1, 16}, {31, 6, 1, 16}, {31, 7, 1, 16},
    {30, 0, 1, 20}, {30, 1, 2, 21}, {30, 2, 3, 22}, {30, 3, 4, 23}, {30, 4, 2, 21}, {30, 5, 3, 22}, {30, 6, 4, 23},
    {29, 0, 1, 16}, {29, 1, 2, 17}, {29, 2, 3, 18}, {29, 3, 4, 19},
    {29, 4, 1, 16}, {29, 5, 2, 17}, {29, 6, 3, 18}, {29, 7, 4, 19},
    {28, 0, 1, 16}, {28, 1, 2, 17}, {28, 2, 3, 18}, {28, 3, 4, 19},
    {28, 4, 1, 16}, {28, 5, 2, 17}, {28, 6, 3, 18}, {28, 7, 4, 19},
    {27, 0, 1, 16}, {27, 1, 2, 17}, {27, 2, 3, 18}, {27, 3, 4, 19},
    {25, 0, 1, 32}, {23, 0, 1, 16},
    {22, 0, 1, 16}, {22, 1, 2, 17}, {22, 2, 3, 18}, {22, 3, 4, 19}, {22, 4, 1, 16},
    {21, 0, 1, 16}, {21, 1, 2, 17}, {21, 2, 3, 18}, {21, 3, 4, 19},
    {20, 0, 1, 16}, {20, 1, 2, 17}, {20, 2, 3, 18}, {20, 3, 1, 16}, {19, 0, 1, 20},
    {25, 1, 2, 33}, {25, 2, 3, 34},
};
static_assert(CountOf(kInterruptEntryTable) == 49, "47 entries on every series, two more on LP");

void SetInterruptEntries(UINT8* Record, UINT32 Series) {
  const UINT8 Count = Series == kPchSeriesLp ? CountOf(kInterruptEntryTable) : kCommonInterruptEntries;
  CopyMem(Record + kInterruptEntries, kInterruptEntryTable, Count * sizeof(kInterruptEntryTable[0]));
  Record[kInterruptEntryCount] = Count;
}

}  // namespace

EFI_STATUS BuildPchConfig(void** Record) {
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Series = PchSeries();
  UINT8* Pch = static_cast<UINT8*>(AllocateZeroPool(kPchConfigSize));
  if (Pch == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ApplyPchStores(Pch, Packed<kGeneralDefaults>);
  SetInterruptEntries(Pch, Series);
  SetRootPortDefaults(Pch, Series);
  SetSataDefaults(Pch);
  SetUsbDefaults(Pch + kUsbArea);
  *Record = Pch;
  return EFI_SUCCESS;
}

EFI_STATUS CompletePchConfig(void* Record) {
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8* Pch = static_cast<UINT8*>(Record);
  PlatformInfo* Info = nullptr;
  // Without the board record no board rule applies.
  UINT16 BoardId = 0;
  UINT8 BoardFamily = 0;
  if (!EFI_ERROR(GetPlatformInfo(&Info)) && Info != nullptr) {
    BoardId = ReadUnaligned16(&Info->BoardId);
    BoardFamily = Info->BoardFamily;
  }

  DecideLan(Pch);
  ApplyPchStores(Pch, Packed<kGeneralBuiltIns>);
  SetSataMode(Pch);
  CompleteSata(Pch);
  const EFI_STATUS Status = ReadPcieSetupVariables(Pch);
  CompleteRootPorts(Pch, BoardId);
  ApplyPchStores(Pch, Packed<kOptionBuiltIns>);
  ConfigureUsbPorts(Pch + kUsbArea, BoardFamily, BoardId);
  ApplyPchStores(Pch, Packed<kInterruptBuiltIns>);
  TuneHsioLanes(Pch, BoardId);
  return Status;
}
