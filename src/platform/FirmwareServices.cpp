/*
 * Wraps the PEI services in plain functions and builds variable reads, HOB lookup and creation,
 * and the TSC frequency on top of them. Each wrapper fetches the services pointer and hands it
 * back to the service as its first argument. Variable reads locate their PPI first, and ASCII
 * names are widened on the way. What must outlast a call goes into the HOB list: GetTscFrequency
 * searches it before measuring and adds its result there. Failures come back as a status, null or
 * false, except from GetBootMode and the void HOB builders, which report none.
 */
#include "platform/FirmwareServices.h"

#include "platform/BaseMemory.h"
#include "platform/HardwareAccess.h"

// The PEI foundation keeps pointers to the descriptors, not copies, so the list must stay valid
// after the call and cannot live on a caller's stack.
EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  return (*Services)->InstallPpi(Services, PpiList);
}

EFI_STATUS LocatePpi(const EFI_GUID* Guid, void** Ppi) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  return (*Services)->LocatePpi(Services, Guid, 0, nullptr, Ppi);
}

EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  return (*Services)->NotifyPpi(Services, NotifyList);
}

EFI_BOOT_MODE GetBootMode() {
  PEI_SERVICES_PTR Services = GetPeiServices();
  // The service's status is dropped, so this preset is what a caller gets when no mode is written.
  EFI_BOOT_MODE Mode = BOOT_WITH_FULL_CONFIGURATION;
  (*Services)->GetBootMode(Services, &Mode);
  return Mode;
}

EFI_STATUS SetBootMode(EFI_BOOT_MODE BootMode) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  return (*Services)->SetBootMode(Services, BootMode);
}

void* GetHobList() {
  PEI_SERVICES_PTR Services = GetPeiServices();
  void* HobList = nullptr;
  if (EFI_ERROR((*Services)->GetHobList(Services, &HobList))) {
    return nullptr;
  }
  return HobList;
}

EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, void** Hob) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  return (*Services)->CreateHob(Services, Type, Length, Hob);
}

EFI_STATUS FfsFindNextVolume(UINTN Instance, EFI_PEI_FV_HANDLE* VolumeHandle) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  return (*Services)->FfsFindNextVolume(Services, Instance, VolumeHandle);
}

EFI_STATUS FfsFindNextFile(EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                           EFI_PEI_FILE_HANDLE* FileHandle) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  return (*Services)->FfsFindNextFile(Services, SearchType, VolumeHandle, FileHandle);
}

void* AllocatePool(UINTN Size) {
  PEI_SERVICES_PTR Services = GetPeiServices();
  void* Buffer = nullptr;
  if (EFI_ERROR((*Services)->AllocatePool(Services, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

void* AllocateZeroPool(UINTN Size) {
  void* Buffer = AllocatePool(Size);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

EFI_STATUS GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, void* Data) {
  void* Ppi = nullptr;
  if (EFI_ERROR(LocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, &Ppi)) || Ppi == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Ppi);
  return Variables->GetVariable(Variables, Name, Guid, Attributes, DataSize, Data);
}

namespace {

// Char picks the GetVariable overload, so one body serves both name widths. A variable shorter
// than Size also counts as read: the actual length is dropped and the tail of Buffer keeps what
// the caller put there.
template <class Char>
bool ReadVariableFixed(const Char* Name, const EFI_GUID* Guid, void* Buffer, UINTN Size) {
  UINTN DataSize = Size;
  return !EFI_ERROR(GetVariable(Name, Guid, nullptr, &DataSize, Buffer));
}

template <class Char>
void* ReadVariableWhole(const Char* Name, const EFI_GUID* Guid, UINTN* Size) {
  UINTN DataSize = 0;
  *Size = 0;
  // The query offers zero bytes, so a variable with data must answer EFI_BUFFER_TOO_SMALL and
  // leave its length in DataSize. Any other answer, success included, reads as absent.
  if (GetVariable(Name, Guid, nullptr, &DataSize, nullptr) != EFI_BUFFER_TOO_SMALL || DataSize == 0) {
    return nullptr;
  }
  void* Buffer = AllocateZeroPool(DataSize);
  if (Buffer == nullptr) {
    return nullptr;
  }
  UINTN ReadSize = DataSize;
  // ReadSize starts as the buffer's capacity and comes back as the length read; a larger one
  // cannot describe this buffer. *Size is still 0 on this path.
  if (EFI_ERROR(GetVariable(Name, Guid, nullptr, &ReadSize, Buffer)) || ReadSize > DataSize) {
    return nullptr;
  }
  *Size = ReadSize;
  return Buffer;
}

}  // namespace

bool GetVariableFixed(const CHAR16* Name, const EFI_GUID* Guid, void* Buffer, UINTN Size) {
  return ReadVariableFixed(Name, Guid, Buffer, Size);
}

void* GetVariableWhole(const CHAR16* Name, const EFI_GUID* Guid, UINTN* Size) {
  return ReadVariableWhole(Name, Guid, Size);
}

bool WidenVariableName(const CHAR8* Name, CHAR16 (&Wide)[kVariableNameCapacity]) {
  for (UINTN Index = 0; Index < kVariableNameCapacity; Index++) {
    // The cast stops sign extension where CHAR8 is signed: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    Wide[Index] = (UINT8)Name[Index];
    if (Name[Index] == 0) {
      return true;
    }
  }
  return false;
}

// Out of line: the wide name is on the stack only during the call.
SEPARATE_FRAME EFI_STATUS GetVariable(const CHAR8* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                      void* Data) {
  CHAR16 Wide[kVariableNameCapacity];
  if (!WidenVariableName(Name, Wide)) {
    return EFI_NOT_FOUND;
  }
  return GetVariable(Wide, Guid, Attributes, DataSize, Data);
}

bool GetVariableFixed(const CHAR8* Name, const EFI_GUID* Guid, void* Buffer, UINTN Size) {
  return ReadVariableFixed(Name, Guid, Buffer, Size);
}

void* GetVariableWhole(const CHAR8* Name, const EFI_GUID* Guid, UINTN* Size) {
  return ReadVariableWhole(Name, Guid, Size);
}

// The search includes HobStart itself, so a caller that wants the following match must pass
// HobNext of the last one, or it gets the same HOB again. A null start returns null.
void* GetNextHob(UINT16 Type, const void* HobStart) {
  const EFI_HOB_GENERIC_HEADER* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(HobStart);
  // A zero length would never advance; treat it as the end of a damaged list.
  while (Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength != 0) {
    if (Hob->HobType == Type) {
      return const_cast<EFI_HOB_GENERIC_HEADER*>(Hob);
    }
    Hob = HobNext(Hob);
  }
  return nullptr;
}

void* GetNextGuidHob(const EFI_GUID* Guid, const void* HobStart) {
  const void* Hob = HobStart;
  while ((Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Hob)) != nullptr) {
    const EFI_HOB_GUID_TYPE* GuidHob = static_cast<const EFI_HOB_GUID_TYPE*>(Hob);
    // The length is checked first, so that a HOB too short to hold a GUID is not compared beyond
    // its end.
    if (GuidHob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) && CompareGuid(&GuidHob->Name, Guid)) {
      return const_cast<EFI_HOB_GUID_TYPE*>(GuidHob);
    }
    Hob = HobNext(&GuidHob->Header);
  }
  return nullptr;
}

void* GetFirstGuidHob(const EFI_GUID* Guid) { return GetNextGuidHob(Guid, GetHobList()); }

void* GetGuidHobData(const void* GuidHob) {
  return const_cast<UINT8*>(static_cast<const UINT8*>(GuidHob) + sizeof(EFI_HOB_GUID_TYPE));
}

UINT16 GetGuidHobDataSize(const void* GuidHob) {
  // Needs a HOB at least as long as the GUID header, which GetNextGuidHob ensures for those it
  // returns; a shorter one would wrap to a large size.
  return (UINT16)(static_cast<const EFI_HOB_GENERIC_HEADER*>(GuidHob)->HobLength - sizeof(EFI_HOB_GUID_TYPE));
}

void* BuildGuidHob(const EFI_GUID* Guid, UINTN DataLength) {
  // HOB lengths are 16 bits and rounded up to 8, so 0xFFF8 is the largest total. With the 24-byte
  // header, up to 0xFFE0 data bytes fit; more would be cut off by the cast below.
  if (DataLength > 0xFFF8u - sizeof(EFI_HOB_GUID_TYPE)) {
    return nullptr;
  }
  void* Hob = nullptr;
  if (EFI_ERROR(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + DataLength), &Hob)) ||
      Hob == nullptr) {
    return nullptr;
  }
  CopyMem(&static_cast<EFI_HOB_GUID_TYPE*>(Hob)->Name, Guid, sizeof(EFI_GUID));
  // The caller gets the data area, not the header, and must fill it: nothing here initialises
  // those bytes.
  return GetGuidHobData(Hob);
}

void* BuildGuidDataHob(const EFI_GUID* Guid, const void* Data, UINTN DataLength) {
  void* HobData = BuildGuidHob(Guid, DataLength);
  if (HobData != nullptr) {
    CopyMem(HobData, Data, DataLength);
  }
  return HobData;
}

void BuildResourceDescriptorHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  void* Hob = nullptr;
  // When the HOB cannot be created the range simply goes undescribed, and the caller is not told.
  if (EFI_ERROR(CreateHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), &Hob)) ||
      Hob == nullptr) {
    return;
  }
  EFI_HOB_RESOURCE_DESCRIPTOR* Resource = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
  ZeroMem(&Resource->Owner, sizeof(EFI_GUID));
  Resource->ResourceType = EFI_RESOURCE_MEMORY_MAPPED_IO;
  Resource->ResourceAttribute =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE;
  Resource->PhysicalStart = Base;
  Resource->ResourceLength = Length;
}

void BuildMemoryAllocationHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  void* Hob = nullptr;
  if (EFI_ERROR(CreateHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION), &Hob)) ||
      Hob == nullptr) {
    return;
  }
  EFI_HOB_MEMORY_ALLOCATION* Allocation = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(Hob);
  // Clears the whole descriptor, so the name GUID and reserved bytes, not set below, are zero.
  ZeroMem(&Allocation->AllocDescriptor, sizeof(Allocation->AllocDescriptor));
  Allocation->AllocDescriptor.MemoryBaseAddress = Base;
  Allocation->AllocDescriptor.MemoryLength = Length;
  Allocation->AllocDescriptor.MemoryType = EfiMemoryMappedIO;
}

void BuildCpuHob(UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace) {
  void* Hob = nullptr;
  if (EFI_ERROR(CreateHob(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU), &Hob)) || Hob == nullptr) {
    return;
  }
  EFI_HOB_CPU* Cpu = static_cast<EFI_HOB_CPU*>(Hob);
  Cpu->SizeOfMemorySpace = SizeOfMemorySpace;
  Cpu->SizeOfIoSpace = SizeOfIoSpace;
  ZeroMem(Cpu->Reserved, sizeof(Cpu->Reserved));
}

namespace {

// The upper limit is inclusive, so kFallbackTscFrequency passes and a stored fallback is accepted
// on later calls.
bool TscFrequencyBelievable(UINT64 Frequency) { return Frequency != 0 && Frequency <= kMaxTscFrequency; }

}  // namespace

UINT64 GetTscFrequency() {
  // A short or unbelievable HOB is passed over; skipping it, rather than
  // stopping at it, lets the one this function adds be found next time.
  for (void* Hob = GetFirstGuidHob(&TscFrequencyHobGuid); Hob != nullptr;
       Hob = GetNextGuidHob(&TscFrequencyHobGuid, HobNext(static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob)))) {
    if (GetGuidHobDataSize(Hob) >= sizeof(UINT64)) {
      const UINT64 Frequency = *static_cast<const UINT64*>(GetGuidHobData(Hob));
      if (TscFrequencyBelievable(Frequency)) {
        return Frequency;
      }
    }
  }

  // The ACPI timer runs at 3.579545 MHz, so 3579 ticks are about 1 ms. A start of 0xFFFFFF gives
  // target 0x1000DFA; after the counter wraps, bit 23 of the difference stays clear until the
  // count reaches 0xDFB. The port is 8 above kAcpiIoBase, so that base has to be decoded before
  // the first call for the timer to be found.
  UINT32 Target = IoRead32(kAcpiTimerPort) + 3579;
  UINT64 Start = ReadTsc();
  UINT64 Frequency = kFallbackTscFrequency;
  for (UINT32 Reads = 0; Reads < kTscCalibrationMaxReads; Reads++) {
    // 24-bit counter: bit 23 of the difference turns on once the target has passed.
    if (((Target - IoRead32(kAcpiTimerPort)) & 0x800000u) != 0) {
      // Ticks in 1 ms times 1000 are ticks per second: 2400000 become 2.4 GHz. A TSC that did not
      // move gives 0, and the fallback stands.
      const UINT64 Measured = (ReadTsc() - Start) * 1000u;
      if (TscFrequencyBelievable(Measured)) {
        Frequency = Measured;
      }
      break;
    }
    CpuPause();
  }

  // The fallback is stored as well, so a dead timer costs the full read limit once, not at every
  // delay. If the HOB cannot be built, the value is still returned and the next call measures
  // again.
  BuildGuidDataHob(&TscFrequencyHobGuid, &Frequency, sizeof(Frequency));
  return Frequency;
}
