// SMBus host-controller transactions of the training code: byte-data and
// word-data reads and writes, optionally with packet error checking.
#include "meminit/SmbusServices.h"

#include "meminit/MemInitServices.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINT16 kHostStatus = 0x00;
constexpr UINT16 kHostControl = 0x02;
constexpr UINT16 kHostCommand = 0x03;
constexpr UINT16 kTransmitSlaveAddress = 0x04;
constexpr UINT16 kHostData0 = 0x05;
constexpr UINT16 kHostData1 = 0x06;
constexpr UINT16 kAuxStatus = 0x0C;
constexpr UINT16 kAuxControl = 0x0D;

constexpr UINT8 kStatusBusy = 0x01;
constexpr UINT8 kStatusInUse = 0x40;
constexpr UINT8 kStatusDoneMask = 0x9E;   // interrupt, device/bus error, failed, byte done
constexpr UINT8 kStatusErrorMask = 0x1C;  // device error, bus error, failed
constexpr UINT8 kStatusClearAll = 0xFF;
constexpr UINT8 kAuxStatusCrcError = 0x01;
constexpr UINT8 kControlStart = 0x40;
constexpr UINT8 kControlPec = 0x80;
constexpr UINT32 kAddressPec = 1u << 22;

UINT16 SmbusIoBase() { return (UINT16)(MmioRead32(PciCfgAddress(0, 31, 4, 0x20)) & ~0x1Fu); }

// Claims the controller: the in-use flag reads 0 exactly once for its claimer.
EFI_STATUS SmbusAcquire(UINT16 Base) {
  const UINT8 Status = IoRead8(Base + kHostStatus);
  if ((Status & kStatusInUse) != 0) {
    return EFI_TIMEOUT;
  }
  if ((Status & kStatusBusy) != 0) {
    IoWrite8(Base + kHostStatus, kStatusClearAll);
    return EFI_TIMEOUT;
  }
  IoWrite8(Base + kHostStatus, Status);
  return EFI_SUCCESS;
}

// Starts the transaction and waits for any completion flag, for at most
// kSmbusDoneTimeoutUs: a controller that never completes must not stall the boot.
EFI_STATUS SmbusWaitDone(UINT16 Base, UINT8 Control) {
  IoWrite8(Base + kHostControl, (UINT8)(Control + kControlStart));
  const UINT64 Ticks = GetTscFrequency() / 1000000u * kSmbusDoneTimeoutUs;
  const UINT64 Start = ReadTsc();
  for (;;) {
    const UINT8 Status = IoRead8(Base + kHostStatus);
    if ((Status & kStatusDoneMask) != 0) {
      if ((Status & kStatusErrorMask) == 0) {
        return EFI_SUCCESS;
      }
      IoWrite8(Base + kHostStatus, kStatusErrorMask);
      return (IoRead8(Base + kAuxStatus) & kAuxStatusCrcError) != 0 ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
    }
    if (ReadTsc() - Start > Ticks) {
      return EFI_TIMEOUT;
    }
  }
}

}  // namespace

UINT16 SmbusExecute(UINT8 Protocol, UINT32 SmbusAddress, UINT16 Data, EFI_STATUS* Status) {
  const UINT16 Base = SmbusIoBase();
  UINT16 Result = Data;
  EFI_STATUS Outcome = SmbusAcquire(Base);
  if (!EFI_ERROR(Outcome)) {
    UINT8 Control = Protocol;
    UINT8 Aux = 0;
    if ((SmbusAddress & kAddressPec) != 0) {
      Control = (UINT8)(Control + kControlPec);
      Aux = 1;
    }
    IoWrite8(Base + kHostCommand, (UINT8)(SmbusAddress >> 8));
    IoWrite8(Base + kHostData0, (UINT8)Data);
    IoWrite8(Base + kHostData1, (UINT8)(Data >> 8));
    IoWrite8(Base + kAuxControl, Aux);
    IoWrite8(Base + kTransmitSlaveAddress, (UINT8)SmbusAddress);
    Outcome = SmbusWaitDone(Base, Control);
    if (Outcome != EFI_TIMEOUT) {
      const UINT8 High = IoRead8(Base + kHostData1);
      Result = (UINT16)(High << 8 | IoRead8(Base + kHostData0));
    }
    // Releases the controller and clears the CRC flag.
    IoWrite8(Base + kHostStatus, kStatusClearAll);
    IoWrite8(Base + kAuxStatus, kAuxStatusCrcError);
  }
  if (Status != nullptr) {
    *Status = Outcome;
  }
  return Result;
}

namespace meminit {

UINT16 EFIAPI SmbusReadByte(UINT32 SmbusAddress, EFI_STATUS* Status) {
  return SmbusExecute(kSmbusByteData, SmbusAddress | 1u, 0, Status);
}

UINT16 EFIAPI SmbusReadWord(UINT32 SmbusAddress, EFI_STATUS* Status) {
  return SmbusExecute(kSmbusWordData, SmbusAddress | 1u, 0, Status);
}

UINT16 EFIAPI SmbusWriteByte(UINT32 SmbusAddress, UINT32 Value, EFI_STATUS* Status) {
  return SmbusExecute(kSmbusByteData, SmbusAddress, (UINT16)(Value & 0xFFu), Status);
}

UINT16 EFIAPI SmbusWriteWord(UINT32 SmbusAddress, UINT32 Value, EFI_STATUS* Status) {
  return SmbusExecute(kSmbusWordData, SmbusAddress, (UINT16)Value, Status);
}

}  // namespace meminit
