// The module's only route to the PEI foundation and other modules' PPIs.
// The services pointer is fetched anew for every call: the module keeps no state.
#pragma once

#include "platform/PiBase.h"
#include "platform/PiHob.h"
#include "platform/PiPeiServices.h"

// Backend: the pointer kept in the 4 bytes below the IDT base.
PEI_SERVICES_PTR GetPeiServices();

EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
// Instance 0, no descriptor returned.
EFI_STATUS LocatePpi(const EFI_GUID* Guid, void** Ppi);
EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
EFI_BOOT_MODE GetBootMode();
EFI_STATUS SetBootMode(EFI_BOOT_MODE BootMode);
void* GetHobList();
EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, void** Hob);
EFI_STATUS FfsFindNextVolume(UINTN Instance, EFI_PEI_FV_HANDLE* VolumeHandle);
EFI_STATUS FfsFindNextFile(EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE* FileHandle);
void* AllocatePool(UINTN Size);
void* AllocateZeroPool(UINTN Size);

// GetVariable of the read-only variable PPI, located at each call.
// EFI_NOT_FOUND when the PPI is not installed.
EFI_STATUS GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, void* Data);
// Reads a variable into a fixed-size buffer; true only when it was read
// successfully. On false the buffer is unchanged unless the variable service wrote it.
bool GetVariableFixed(const CHAR16* Name, const EFI_GUID* Guid, void* Buffer, UINTN Size);
// Reads a whole variable: a size query, then a pool buffer of the size
// returned (never freed). Null when absent or unreadable; *Size gets its size.
void* GetVariableWhole(const CHAR16* Name, const EFI_GUID* Guid, UINTN* Size);

// The same for the module's own names, kept in the image in ASCII (half the
// bytes) and widened on the stack for the call. A name longer than
// kVariableNameCapacity - 1 characters reads as absent.
constexpr UINTN kVariableNameCapacity = 32;
bool WidenVariableName(const CHAR8* Name, CHAR16 (&Wide)[kVariableNameCapacity]);
EFI_STATUS GetVariable(const CHAR8* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, void* Data);
bool GetVariableFixed(const CHAR8* Name, const EFI_GUID* Guid, void* Buffer, UINTN Size);
void* GetVariableWhole(const CHAR8* Name, const EFI_GUID* Guid, UINTN* Size);

// HOB helpers; null on failure.
void* GetFirstGuidHob(const EFI_GUID* Guid);
void* GetNextGuidHob(const EFI_GUID* Guid, const void* HobStart);
void* GetGuidHobData(const void* GuidHob);
UINT16 GetGuidHobDataSize(const void* GuidHob);
void* GetNextHob(UINT16 Type, const void* HobStart);
void* BuildGuidHob(const EFI_GUID* Guid, UINTN DataLength);
void* BuildGuidDataHob(const EFI_GUID* Guid, const void* Data, UINTN DataLength);
void BuildResourceDescriptorHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
void BuildMemoryAllocationHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
void BuildCpuHob(UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace);

inline const EFI_HOB_GENERIC_HEADER* HobNext(const EFI_HOB_GENERIC_HEADER* Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const UINT8*>(Hob) + Hob->HobLength);
}

inline constexpr EFI_GUID TscFrequencyHobGuid = {
    0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}};

// ACPI timer used to calibrate the TSC.
constexpr UINT16 kAcpiTimerPort = 0x1808;
// A stopped or absent ACPI timer ends the calibration after this many reads;
// every real read takes far longer than 1 ms / this.
constexpr UINT32 kTscCalibrationMaxReads = 200000;
// No processor this board takes runs its TSC faster; a frequency of 0 or
// above this, found in a HOB or measured, is not believed.
constexpr UINT64 kMaxTscFrequency = 5000000000ull;
// Frequency assumed when the timer never advances or the TSC barely moves:
// the highest there is, so every delay lasts at least as long as asked.
constexpr UINT64 kFallbackTscFrequency = kMaxTscFrequency;

// TSC ticks per second: the first HOB that holds a believable one, else
// measured once per boot against the ACPI timer and kept in a HOB.
UINT64 GetTscFrequency();
