/*
 * Decides whether memory is to be cleared on this boot, looking first at a UEFI variable and then
 * at a CMOS bit. TakeMemoryClearRequest drives the rest: a request in the variable ends the search
 * with CMOS untouched, while one in CMOS is used up by clearing its bit, after which the checksum
 * is rebuilt.
 */
#include "memory/MemoryOverwrite.h"

#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace {

// CMOS is reached through a port pair: the index written first selects the byte that the data port
// then reads or writes, so nothing may touch the index port in between.
UINT8 CmosRead(UINT8 Index) {
  IoWrite8(kCmosIndexPort, Index);
  return IoRead8(kCmosDataPort);
}

void CmosWrite(UINT8 Index, UINT8 Value) {
  IoWrite8(kCmosIndexPort, Index);
  IoWrite8(kCmosDataPort, Value);
}

}  // namespace

EFI_STATUS ReadMemoryOverwriteRequest(void** Buffer, UINTN* Size) {
  if (Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *Size = 0;
  void* Ppi = nullptr;
  EFI_STATUS Status = LocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, &Ppi);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Ppi == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Ppi);
  CHAR16 Name[kVariableNameCapacity];
  WidenVariableName("MemoryOverwriteRequestControl", Name);
  UINTN DataSize = 0;
  // Asked with size 0 and no buffer, the service reports the needed size through
  // EFI_BUFFER_TOO_SMALL; the second call fetches the data.
  Status = Variables->GetVariable(Variables, Name, &MemoryOverwriteRequestControlGuid,
                                  nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // Success here means an empty variable: there is no byte to look at.
    return Status;
  }
  void* Data = AllocatePool(DataSize);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = DataSize;
  Status = Variables->GetVariable(Variables, Name, &MemoryOverwriteRequestControlGuid,
                                  nullptr, &ReadSize, Data);
  if (EFI_ERROR(Status) || ReadSize > DataSize) {
    return EFI_ERROR(Status) ? Status : EFI_BUFFER_TOO_SMALL;
  }
  *Buffer = Data;
  *Size = ReadSize;
  return Status;
}

void CmosChecksumUpdate(UINT8 First, UINT8 End) {
  UINT16 Sum = 0;
  for (UINT16 Index = First; Index < End; Index++) {
    Sum = (UINT16)(Sum + CmosRead((UINT8)Index));
  }
  // A sum of 0x1234 over 0x40-0x6D is stored as 0x12 at 0x6E and 0x34 at 0x6F.
  CmosWrite(End, (UINT8)(Sum >> 8));
  CmosWrite((UINT8)(End + 1u), (UINT8)Sum);
}

UINT8 TakeMemoryClearRequest() {
  void* Request = nullptr;
  UINTN Size = 0;
  // The size test guards the dereference: an empty variable counts as success yet has a null
  // buffer.
  if (!EFI_ERROR(ReadMemoryOverwriteRequest(&Request, &Size)) && Size != 0 &&
      (*static_cast<const UINT8*>(Request) & 1u) != 0) {
    return 1;
  }
  const UINT8 Cmos = CmosRead(kCmosMemoryClearIndex);
  if ((Cmos & 1u) == 0) {
    return 0;
  }
  // The bit has to be cleared before the checksum is renewed, since the sum reads the bytes back
  // from CMOS and includes index 0x40.
  CmosWrite(kCmosMemoryClearIndex, (UINT8)(Cmos & ~1u));
  CmosChecksumUpdate(kCmosChecksumFirst, kCmosChecksumEnd);
  return 1;
}
