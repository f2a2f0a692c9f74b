#include "board/BoardExpanders.h"

#include "platform/HardwareAccess.h"

namespace {

// Pin table entries.
constexpr ExpanderPinEntry Pin(UINT8 Expander, UINT8 Number, bool Input, bool High) {
  return (ExpanderPinEntry)(Expander | (Number << 1) | (Input ? 1u << 6 : 0) | (High ? 1u << 7 : 0));
}
// Inputs carry output level 1 as well.
constexpr ExpanderPinEntry In(UINT8 Expander, UINT8 Number) { return Pin(Expander, Number, true, true); }
constexpr ExpanderPinEntry High(UINT8 Expander, UINT8 Number) { return Pin(Expander, Number, false, true); }
constexpr ExpanderPinEntry Low(UINT8 Expander, UINT8 Number) { return Pin(Expander, Number, false, false); }

constexpr ExpanderPinEntry ExpanderTableA[] = {
    High(0, 0),  High(0, 1),  High(0, 2),  Low(0, 3),   High(0, 4),  In(0, 5),    In(0, 6),    In(0, 7),
    Low(0, 8),   High(0, 9),  In(0, 10),   In(0, 11),   High(0, 12), High(0, 13), Low(0, 14),  In(0, 15),
    High(0, 16), High(0, 17), High(0, 18), In(0, 19),   High(0, 20), Low(0, 21),  High(0, 22), High(0, 23),
    High(1, 0),  High(1, 1),  High(1, 2),  High(1, 3),  High(1, 4),  High(1, 5),  High(1, 6),  High(1, 7),
};
static_assert(sizeof(ExpanderTableA) / sizeof(ExpanderTableA[0]) == 32, "24 + 8 entries");

constexpr ExpanderPinEntry ExpanderTableB[] = {
    High(0, 0),  High(0, 1),  High(0, 2),  High(0, 3),  High(0, 4),  In(0, 5),    In(0, 6),    In(0, 7),
    High(0, 8),  High(0, 9),  In(0, 10),   In(0, 11),   High(0, 12), High(0, 13), High(0, 14), In(0, 15),
    High(0, 16), High(0, 17), High(0, 18), In(0, 19),   High(0, 20), High(0, 21), High(0, 22), High(0, 23),
    High(1, 0),  High(1, 1),  High(1, 2),  High(1, 3),  High(1, 4),  High(1, 5),  High(1, 6),  High(1, 7),
    High(1, 8),  High(1, 9),  High(1, 10), High(1, 11),
};
static_assert(sizeof(ExpanderTableB) / sizeof(ExpanderTableB[0]) == 36, "24 + 12 entries");

constexpr UINT8 kCommandOutput = 0x84;  // register 0x04 with auto-increment
constexpr UINT8 kCommandPolarity = 0x88;
constexpr UINT8 kCommandConfiguration = 0x8C;

// The serial-bus controller, 0:25:2.
constexpr UINTN kI2cVendorId = PciCfgAddress(0, 25, 2, 0x00);
constexpr UINTN kI2cBar = PciCfgAddress(0, 25, 2, 0x10);
constexpr UINT16 kOwnVendor = 0x8086;

// Controller registers, offsets from its base.
constexpr UINTN kControl = 0x00;
constexpr UINTN kTargetAddress = 0x04;
constexpr UINTN kDataCommand = 0x10;
constexpr UINTN kStandardHighCount = 0x14;
constexpr UINTN kStandardLowCount = 0x18;
constexpr UINTN kInterruptStatus = 0x2C;
constexpr UINTN kClearInterrupts = 0x40;
constexpr UINTN kClearTxAbort = 0x54;
constexpr UINTN kEnable = 0x6C;
constexpr UINTN kStatus = 0x70;
constexpr UINTN kSdaHold = 0x7C;
constexpr UINTN kEnableStatus = 0x9C;

constexpr UINT32 kTxAbort = 1u << 6;
constexpr UINT32 kStatusActivity = 1u << 0;
constexpr UINT32 kStatusTxNotFull = 1u << 1;
constexpr UINT32 kStopAfterByte = 1u << 9;
constexpr UINT32 kMasterFastRestartNoSlave = 0x65;
constexpr UINTN kTransferBytes = 4;

// Every wait on the controller, the ones after a disable included, ends
// after this many time-stamp-counter ticks.
constexpr UINT64 kTransferTicks = 1600000000ull;

struct ExpanderImages {
  UINT32 Configuration;
  UINT32 Output;
  UINT32 Polarity;
};

void SetBit(UINT32* Image, UINT32 Bit, bool Value) { *Image = Value ? (*Image | Bit) : (*Image & ~Bit); }

// True when enable status bit 0 reached Set before the bound.
bool WaitEnableStatus(UINTN Base, bool Set) {
  const UINT64 Start = ReadTsc();
  while (((MmioRead32(Base + kEnableStatus) & 1) != 0) != Set) {
    if (ReadTsc() - Start > kTransferTicks) {
      return false;
    }
  }
  return true;
}

EFI_STATUS Disable(UINTN Base, EFI_STATUS Status) {
  MmioAnd32(Base + kEnable, ~1u);
  WaitEnableStatus(Base, false);
  return Status;
}

}  // namespace

UINTN GetI2cControllerBase() {
  if (MmioRead16(kI2cVendorId) == kOwnVendor) {
    return MmioRead32(kI2cBar) & 0xFFFFF000u;
  }
  return kDefaultI2cControllerBase;
}

EFI_STATUS I2cWrite(UINTN Base, UINT8 Address, const UINT8* Bytes) {
  const UINT32 Present = MmioRead32(Base + kControl);
  if (Present == 0xFFFFFFFFu || Present == 0) {
    return EFI_DEVICE_ERROR;
  }

  MmioWrite32(Base + kEnable, 0);
  (void)MmioRead32(Base + kClearInterrupts);
  (void)MmioRead32(Base + kClearTxAbort);
  MmioWrite32(Base + kSdaHold, 0x001C001C);
  MmioWrite32(Base + kStandardHighCount, 0x210);
  MmioWrite32(Base + kStandardLowCount, 0x280);
  MmioWrite32(Base + kTargetAddress, Address);
  MmioWrite32(Base + kControl, kMasterFastRestartNoSlave);
  MmioWrite32(Base + kEnable, 1);

  // A controller that never shows enabled is left enabled.
  const UINT64 Start = ReadTsc();
  if (!WaitEnableStatus(Base, true)) {
    return EFI_TIMEOUT;
  }

  UINTN Sent = 0;
  for (;;) {
    // Activity is sampled before the abort bit: an abort ends the activity,
    // so a transfer seen finished here is one whose abort the next read shows.
    const bool Finished = Sent == kTransferBytes && (MmioRead32(Base + kStatus) & kStatusActivity) == 0;
    if ((MmioRead32(Base + kInterruptStatus) & kTxAbort) != 0) {
      (void)MmioRead32(Base + kClearTxAbort);
      return Disable(Base, EFI_DEVICE_ERROR);
    }
    if (Finished) {
      return Disable(Base, EFI_SUCCESS);
    }
    if (Sent < kTransferBytes && (MmioRead32(Base + kStatus) & kStatusTxNotFull) != 0) {
      MmioWrite32(Base + kDataCommand, Bytes[Sent] | (Sent == kTransferBytes - 1 ? kStopAfterByte : 0));
      Sent++;
    }
    if (ReadTsc() - Start > kTransferTicks) {
      return Disable(Base, EFI_TIMEOUT);
    }
  }
}

EFI_STATUS WriteExpanderRegisters(UINT8 Expander, UINT32 Configuration, UINT32 Polarity, UINT32 Output) {
  const UINT8 Address = (UINT8)(kExpanderAddress + Expander);
  const struct {
    UINT8 Command;
    UINT32 Image;
  } Writes[] = {{kCommandOutput, Output}, {kCommandPolarity, Polarity}, {kCommandConfiguration, Configuration}};
  EFI_STATUS Status = EFI_SUCCESS;
  for (const auto& Write : Writes) {
    const UINT8 Bytes[kTransferBytes] = {Write.Command, (UINT8)Write.Image, (UINT8)(Write.Image >> 8),
                                         (UINT8)(Write.Image >> 16)};
    Status = I2cWrite(GetI2cControllerBase(), Address, Bytes);
  }
  return Status;
}

EFI_STATUS ProgramExpanderTable(const ExpanderPinEntry* Table, UINTN Count) {
  ExpanderImages Images[2] = {{0xFFFFFF, 0, 0}, {0xFFFFFF, 0, 0}};
  for (UINTN Index = 0; Index < Count; Index++) {
    const ExpanderPinEntry Entry = Table[Index];
    ExpanderImages* Image = &Images[Entry & 1];
    const UINT32 Bit = 1u << ((Entry >> 1) & 0x1F);
    SetBit(&Image->Configuration, Bit, (Entry & (1u << 6)) != 0);
    SetBit(&Image->Output, Bit, (Entry & (1u << 7)) != 0);
    SetBit(&Image->Polarity, Bit, (Entry & (1u << 8)) != 0);
  }
  WriteExpanderRegisters(0, Images[0].Configuration, Images[0].Polarity, Images[0].Output);
  return WriteExpanderRegisters(1, Images[1].Configuration, Images[1].Polarity, Images[1].Output);
}

BOOT_STEP void ProgramBoardExpanders(const PlatformInfo* Info) {
  switch (Info->BoardId) {
    case 4:
    case 5:
    case 11:
    case 12:
    case 20:
    case 27:
      ProgramExpanderTable(ExpanderTableA, sizeof(ExpanderTableA) / sizeof(ExpanderTableA[0]));
      break;
    case 10:
      ProgramExpanderTable(ExpanderTableB, sizeof(ExpanderTableB) / sizeof(ExpanderTableB[0]));
      break;
    default:
      break;
  }
}
