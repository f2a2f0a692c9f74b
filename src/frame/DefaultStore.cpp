#include "frame/DefaultStore.h"

#include "board/PlatformInfo.h"
#include "frame/FrameDescriptors.h"
#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "platform/PiFirmwareVolume.h"
#include "platform/PiHob.h"
#include "platform/Unaligned.h"

namespace {

constexpr UINT32 kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr UINT32 kHeaderLengthSize = sizeof(UINT16);

constexpr UINTN AlignUp4(UINTN Value) { return (Value + 3) & ~(UINTN)3; }

// Distance from a store at Store to its first variable: the header rounded up
// to the next 4-byte-aligned address.
UINT32 VariableStartDistance(const void* Store) {
  const UINTN At = reinterpret_cast<UINTN>(Store);
  return (UINT32)(AlignUp4(At + (UINTN)sizeof(VariableStoreHeader)) - At);
}

const EFI_FFS_FILE_HEADER* FindDefaultStoreFile() {
  EFI_PEI_FV_HANDLE Volume = nullptr;
  for (UINTN Instance = 0; !EFI_ERROR(FfsFindNextVolume(Instance, &Volume)); Instance++) {
    EFI_PEI_FILE_HANDLE File = nullptr;
    while (!EFI_ERROR(FfsFindNextFile(EFI_FV_FILETYPE_FREEFORM, Volume, &File)) && File != nullptr) {
      const EFI_FFS_FILE_HEADER* Header = static_cast<const EFI_FFS_FILE_HEADER*>(File);
      if (CompareGuid(&Header->Name, &DefaultStoreFileGuid)) {
        return Header;
      }
    }
  }
  return nullptr;
}

// One section of the file, its extent clamped to the file's end.
struct Section {
  const UINT8* Body;    // after the common section header
  UINT32 BodySize;
  UINT32 DataOffset;    // HeaderLength, at most BodySize
  UINT32 EntriesSize;   // bytes of DefaultSectionHeader entries within the body
};

void DescribeSection(const UINT8* Start, UINT32 Size, Section* Out) {
  Out->Body = Start + kSectionHeaderSize;
  Out->BodySize = Size - kSectionHeaderSize;
  Out->DataOffset = Out->BodySize;
  Out->EntriesSize = 0;
  if (Out->BodySize >= kHeaderLengthSize) {
    const UINT32 HeaderLength = ReadUnaligned16(Out->Body);
    if (HeaderLength <= Out->BodySize) {
      Out->DataOffset = HeaderLength;
    }
    if (Out->DataOffset > kHeaderLengthSize) {
      Out->EntriesSize = Out->DataOffset - kHeaderLengthSize;
    }
  }
}

bool SectionServes(const Section& S, UINT16 SkuId) {
  const DefaultSectionHeader* Entry = reinterpret_cast<const DefaultSectionHeader*>(S.Body + kHeaderLengthSize);
  for (UINT32 Index = 0; Index < S.EntriesSize / sizeof(DefaultSectionHeader); Index++) {
    if (Entry[Index].DefaultId == kDefaultSetStandard && Entry[Index].SkuId == SkuId) {
      return true;
    }
  }
  return false;
}

// Copies the store out of the first section into a new GUID HOB named by its
// signature. Null with *Status set when the store is unusable or the HOB
// cannot be made. *SourceDistance gets the store's own variable-start distance.
UINT8* CopyStore(const Section& First, EFI_STATUS* Status, UINT32* SourceDistance, UINT32* SourceSize) {
  const UINT8* Store = First.Body + First.DataOffset;
  const UINT32 Available = First.BodySize - First.DataOffset;
  *Status = EFI_NOT_FOUND;
  if (Available < sizeof(VariableStoreHeader)) {
    return nullptr;
  }
  const VariableStoreHeader* Header = reinterpret_cast<const VariableStoreHeader*>(Store);
  const UINT32 Size = Header->Size;
  const UINT32 Distance = VariableStartDistance(Store);
  if (Size > kMaxDefaultStoreSize) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  // A store that claims more than the file holds, or less than its own header, is not copied.
  if (Size > Available || Size < sizeof(VariableStoreHeader)) {
    return nullptr;
  }
  UINT8* Copy = static_cast<UINT8*>(BuildGuidHob(&Header->Signature, (UINTN)Size + 3));
  if (Copy == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  CopyMem(Copy, Store, sizeof(VariableStoreHeader));
  const UINT32 CopyDistance = VariableStartDistance(Copy);
  const UINT32 VariableBytes = Size > Distance ? Size - Distance : 0;
  CopyMem(Copy + CopyDistance, Store + Distance, VariableBytes);
  reinterpret_cast<VariableStoreHeader*>(Copy)->Size = VariableBytes + CopyDistance;
  *SourceDistance = Distance;
  *SourceSize = Size;
  *Status = EFI_SUCCESS;
  return Copy;
}

void ApplyDeltaRecords(const Section& S, UINT8* Copy, UINT32 SourceDistance, UINT32 SourceSize) {
  const UINT8* Record = S.Body + S.DataOffset;
  const UINT32 Count = (S.BodySize - S.DataOffset) / sizeof(DeltaRecord);
  UINT8* Variables = Copy + VariableStartDistance(Copy);
  for (UINT32 Index = 0; Index < Count; Index++, Record += sizeof(DeltaRecord)) {
    const UINT32 Offset = ReadUnaligned16(Record);
    // Only bytes of the variable area were copied; a record aimed elsewhere is skipped.
    if (Offset >= SourceDistance && Offset < SourceSize) {
      Variables[Offset - SourceDistance] = Record[2];
    }
  }
}

}  // namespace

constexpr EFI_PEI_NOTIFY_DESCRIPTOR DefaultStoreMemoryNotify = {kNotifyListFlags, &gEfiPeiMemoryDiscoveredPpiGuid,
                                                                OnMemoryConvertDefaultStore};

BOOT_STEP EFI_STATUS PublishDefaultStore() {
  PlatformInfo* Info = nullptr;
  if (EFI_ERROR(GetPlatformInfo(&Info)) || Info == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINT16 SkuId = Info->BoardId;
  const EFI_BOOT_MODE Mode = GetBootMode();
  if (Mode == BOOT_IN_RECOVERY_MODE || Mode == BOOT_WITH_DEFAULT_SETTINGS) {
    return LoadDefaultStore(SkuId);
  }
  return EFI_SUCCESS;
}

EFI_STATUS LoadDefaultStore(UINT16 SkuId) {
  const EFI_FFS_FILE_HEADER* File = FindDefaultStoreFile();
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINT32 FileSize = Ffs24BitSize(File->Size);
  if (FileSize <= sizeof(EFI_FFS_FILE_HEADER)) {
    return EFI_NOT_FOUND;
  }
  const UINT8* Bytes = reinterpret_cast<const UINT8*>(File);

  UINT8* Copy = nullptr;
  UINT32 SourceDistance = 0;
  UINT32 SourceSize = 0;
  bool Matched = false;
  // Each round advances at least 4 bytes, so the walk ends with the file.
  for (UINT32 Offset = sizeof(EFI_FFS_FILE_HEADER); !Matched && FileSize - Offset >= kSectionHeaderSize;) {
    UINT32 SectionSize = Ffs24BitSize(Bytes + Offset);
    if (SectionSize < kSectionHeaderSize) {
      break;  // a damaged size would never advance
    }
    if (SectionSize > FileSize - Offset) {
      SectionSize = FileSize - Offset;
    }
    Section S;
    DescribeSection(Bytes + Offset, SectionSize, &S);
    if (Copy == nullptr) {
      EFI_STATUS Status;
      Copy = CopyStore(S, &Status, &SourceDistance, &SourceSize);
      if (Copy == nullptr) {
        return Status;
      }
    } else {
      ApplyDeltaRecords(S, Copy, SourceDistance, SourceSize);
    }
    Matched = SectionServes(S, SkuId);
    Offset += (UINT32)AlignUp4((UINTN)SectionSize);
    if (Offset > FileSize) {
      break;
    }
  }

  if (!Matched) {
    if (Copy != nullptr) {
      // Hidden from every search: a store for another board must not be found.
      reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Copy - sizeof(EFI_HOB_GUID_TYPE))->HobType = EFI_HOB_TYPE_UNUSED;
    }
    return EFI_NOT_FOUND;
  }
  if (GetBootMode() == BOOT_IN_RECOVERY_MODE &&
      CompareGuid(&reinterpret_cast<const VariableStoreHeader*>(Copy)->Signature, &AuthenticatedStoreGuid)) {
    NotifyPpi(&DefaultStoreMemoryNotify);
  }
  return EFI_SUCCESS;
}

namespace {

// Walks the live variables of an authenticated store, Source[0, End), and
// returns the size of the plain store that holds them; writes that store's
// variables into Target when it is given. The source is aligned by address,
// from its own 4-byte phase; the target is HOB data, 8-byte aligned, so its
// offsets align as its addresses do.
UINT32 ConvertVariables(const UINT8* Source, UINT32 End, UINT8* Target) {
  const UINT32 Phase = (UINT32)reinterpret_cast<UINTN>(Source) & 3;
  const auto Align = [Phase](UINT32 Offset) { return ((Offset + Phase + 3) & ~(UINT32)3) - Phase; };
  UINT32 Written = sizeof(VariableStoreHeader);
  for (UINT32 At = Align(sizeof(VariableStoreHeader));
       At < End && End - At >= sizeof(AuthenticatedVariableHeader);) {
    const AuthenticatedVariableHeader* From = reinterpret_cast<const AuthenticatedVariableHeader*>(Source + At);
    if (From->StartId != kVariableStartId) {
      break;
    }
    const UINT32 Body = At + sizeof(AuthenticatedVariableHeader);
    const UINT32 Left = End - Body;
    const bool Fits = From->NameSize <= Left && From->DataSize <= Left - From->NameSize;
    if (From->State == kVariableLive) {
      // Copied whole: a variable that runs past the end ends the walk.
      if (!Fits) {
        break;
      }
      Written = (Written + 3) & ~(UINT32)3;
      if (Target != nullptr) {
        PlainVariableHeader* To = reinterpret_cast<PlainVariableHeader*>(Target + Written);
        To->StartId = From->StartId;
        To->State = From->State;
        To->Reserved = From->Reserved;
        To->Attributes = From->Attributes;
        To->NameSize = From->NameSize;
        To->DataSize = From->DataSize;
        CopyMem(&To->VendorGuid, &From->VendorGuid, sizeof(EFI_GUID));
        CopyMem(To + 1, From + 1, From->NameSize + From->DataSize);
      }
      Written += sizeof(PlainVariableHeader) + From->NameSize + From->DataSize;
    }
    const bool Unsized = From->State == kVariableErased || From->Attributes == 0xFFFFFFFF ||
                         From->NameSize == 0xFFFFFFFF || From->DataSize == 0xFFFFFFFF;
    if (Unsized) {
      At = Align(Body);
    } else if (Fits) {
      At = Align(Body + From->NameSize + From->DataSize);
    } else {
      break;
    }
  }
  return Written;
}

}  // namespace

EFI_STATUS EFIAPI OnMemoryConvertDefaultStore(PEI_SERVICES_PTR PeiServices,
                                              EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, void* Ppi) {
  (void)PeiServices;
  (void)NotifyDescriptor;
  (void)Ppi;

  void* Hob = GetFirstGuidHob(&AuthenticatedStoreGuid);
  if (Hob == nullptr || GetGuidHobDataSize(Hob) < sizeof(VariableStoreHeader)) {
    return EFI_NOT_FOUND;
  }
  const UINT8* Source = static_cast<const UINT8*>(GetGuidHobData(Hob));
  const VariableStoreHeader* SourceHeader = reinterpret_cast<const VariableStoreHeader*>(Source);
  // Neither the store's own size (rounded up to 4) nor its HOB may be overrun.
  const UINT32 Limit = GetGuidHobDataSize(Hob);
  UINT32 End = Limit;
  if (SourceHeader->Size < Limit) {
    const UINTN At = reinterpret_cast<UINTN>(Source);
    End = (UINT32)(AlignUp4(At + SourceHeader->Size) - At);
    if (End > Limit) {
      End = Limit;
    }
  }

  const UINT32 Total = ConvertVariables(Source, End, nullptr);
  UINT8* Target = static_cast<UINT8*>(BuildGuidHob(&PlainStoreGuid, Total + 3));
  if (Target == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  VariableStoreHeader* TargetHeader = reinterpret_cast<VariableStoreHeader*>(Target);
  CopyMem(&TargetHeader->Signature, &PlainStoreGuid, sizeof(EFI_GUID));
  TargetHeader->Format = SourceHeader->Format;
  TargetHeader->State = SourceHeader->State;
  ZeroMem(TargetHeader->Reserved, sizeof(TargetHeader->Reserved));
  TargetHeader->Size = ConvertVariables(Source, End, Target);
  return EFI_SUCCESS;
}
