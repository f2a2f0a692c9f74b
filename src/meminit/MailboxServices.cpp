// The three processor mailboxes: a command register with a run/busy bit and
// a data register each, reached through MMIO (type 1) or MSRs (types 2, 3).
#include "meminit/MemInitServices.h"
#include "platform/Delay.h"
#include "platform/HardwareAccess.h"

namespace meminit {

namespace {

constexpr UINT32 kMailboxMmio = 1;
constexpr UINT32 kMailboxMsrPair = 2;
constexpr UINT32 kMailboxMsrSplit = 3;

constexpr UINT32 kMmioMailboxData = 0x5DA0;
constexpr UINT32 kMmioMailboxInterface = 0x5DA4;
constexpr UINT32 kPairMailboxMsr = 0x150;
constexpr UINT32 kSplitInterfaceMsr = 0x607;
constexpr UINT32 kSplitDataMsr = 0x608;
constexpr UINT32 kRunBusy = 0x80000000u;

constexpr UINT32 kReadyPolls = 1000;
constexpr UINTN kReadBackGapUs = 10;

// The memory-controller base, read afresh: 0:0:0 register 0x48 without its enable bit.
UINT32 MchBase() { return ::MmioRead32(PciCfgAddress(0, 0, 0, 0x48)) & ~1u; }

// 0, or all-ones from an absent host bridge: no window is placed, and the
// mailbox offsets would wrap into low memory.
bool Unplaced(UINT32 Base) { return Base == 0 || Base == (0xFFFFFFFFu & ~1u); }

bool MailboxBusy(UINT32 Type) {
  switch (Type) {
    case kMailboxMmio: {
      // An unplaced window never reads ready, like an unknown type.
      const UINT32 Base = MchBase();
      return Unplaced(Base) || (::MmioRead32(Base + kMmioMailboxInterface) & kRunBusy) != 0;
    }
    case kMailboxMsrPair:
      return (::ReadMsr64(kPairMailboxMsr) >> 63) != 0;
    case kMailboxMsrSplit:
      return (::ReadMsr64(kSplitInterfaceMsr) & kRunBusy) != 0;
    default:
      return true;
  }
}

EFI_STATUS WaitMailboxReady(UINT32 Type) {
  for (UINT32 Poll = 0; Poll < kReadyPolls; Poll++) {
    const bool Busy = MailboxBusy(Type);
    MicroSecondDelay(1);
    if (!Busy) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

// One reading of the mailbox as two compared parts. The completion code is
// always the low byte of Interface: type 2 keeps the register's upper half
// there, type 3 the low half of register 0x607.
struct MailboxReading {
  UINT64 Interface;
  UINT64 Data;
};

// WithDataRegister: type 3 reads register 0x608 as the data part instead of
// the upper half of register 0x607.
MailboxReading ReadMailbox(UINT32 Type, bool WithDataRegister) {
  MailboxReading Reading = {0, 0};
  if (Type == kMailboxMmio) {
    Reading.Interface = ::MmioRead32(MchBase() + kMmioMailboxInterface);
    Reading.Data = ::MmioRead32(MchBase() + kMmioMailboxData);
  } else if (Type == kMailboxMsrPair) {
    const UINT64 Value = ::ReadMsr64(kPairMailboxMsr);
    Reading.Interface = Value >> 32;
    Reading.Data = (UINT32)Value;
  } else if (WithDataRegister) {
    Reading.Interface = ::ReadMsr64(kSplitInterfaceMsr);
    Reading.Data = ::ReadMsr64(kSplitDataMsr);
  } else {
    const UINT64 Value = ::ReadMsr64(kSplitInterfaceMsr);
    Reading.Interface = (UINT32)Value;
    Reading.Data = Value >> 32;
  }
  return Reading;
}

// Reads twice, 10 us apart; false when both compared parts changed between the readings.
bool ReadMailboxSettled(UINT32 Type, bool WithDataRegister, MailboxReading* First) {
  *First = ReadMailbox(Type, WithDataRegister);
  MicroSecondDelay(kReadBackGapUs);
  const MailboxReading Second = ReadMailbox(Type, WithDataRegister);
  return First->Interface == Second.Interface || First->Data == Second.Data;
}

UINT32 CompletionCode(const MailboxReading& Reading) { return (UINT32)Reading.Interface & 0xFFu; }

}  // namespace

EFI_STATUS EFIAPI CpuMailboxWrite(UINT32 Type, UINT32 Command, UINT32 Data, UINT32* Status) {
  const EFI_STATUS Ready = WaitMailboxReady(Type);
  if (EFI_ERROR(Ready)) {
    return Ready;
  }
  if (Type == kMailboxMmio) {
    ::MmioWrite32(MchBase() + kMmioMailboxData, Data);
    ::MmioWrite32(MchBase() + kMmioMailboxInterface, Command | kRunBusy);
  } else if (Type == kMailboxMsrPair) {
    ::WriteMsr64(kPairMailboxMsr, (UINT64)(Command | kRunBusy) << 32 | Data);
  } else {
    ::WriteMsr64(kSplitDataMsr, Data);
    ::WriteMsr64(kSplitInterfaceMsr, Command | kRunBusy);
  }
  (void)WaitMailboxReady(Type);

  MailboxReading First;
  if (!ReadMailboxSettled(Type, false, &First)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Status != nullptr) {
    *Status = CompletionCode(First);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuMailboxRead(UINT32 Type, UINT32 Command, UINT32* Data, UINT32* Status) {
  const EFI_STATUS Ready = WaitMailboxReady(Type);
  if (EFI_ERROR(Ready)) {
    return Ready;
  }
  if (Type == kMailboxMmio) {
    ::MmioWrite32(MchBase() + kMmioMailboxInterface, Command | kRunBusy);
  } else if (Type == kMailboxMsrPair) {
    ::WriteMsr64(kPairMailboxMsr, (UINT64)(Command | kRunBusy) << 32 | (Data != nullptr ? *Data : 0));
  } else {
    ::WriteMsr64(kSplitInterfaceMsr, Command | kRunBusy);
  }
  (void)WaitMailboxReady(Type);

  MailboxReading First;
  if (!ReadMailboxSettled(Type, true, &First)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data != nullptr) {
    *Data = (UINT32)First.Data;
  }
  if (Status != nullptr) {
    *Status = Type == kMailboxMmio ? (UINT32)First.Interface : CompletionCode(First);
  }
  return EFI_SUCCESS;
}

}  // namespace meminit
