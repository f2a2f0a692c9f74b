// PEI services table, PPI and notify descriptors, and the PPIs of other
// modules that every subsystem uses (PI volume 1, IA-32 binding).
#pragma once

#include "platform/PiBase.h"
#include "platform/PiFirmwareVolume.h"

constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_PIC = 0x00000001;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
// Mask of both notify kinds, 0x20 | 0x40, for telling a notify descriptor from a PPI descriptor.
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
// Lists carry no count, so the last entry must have this flag or the walk runs on past the array.
// A list of one PPI has the flags 0x80000010.
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// Declared ahead because the notify function type names both structs before their definitions.
struct EFI_PEI_SERVICES;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

// The PEI core records pointers to installed descriptors rather than copies, so a descriptor, its
// GUID and its interface must outlive the function that installs them.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  VOID* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor");

typedef EFI_STATUS(EFIAPI* EFI_PEIM_NOTIFY_ENTRY_POINT)(const EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                        VOID* Ppi);

// Same size and field offsets as EFI_PEI_PPI_DESCRIPTOR; only Flags tells whether the third word
// is an interface or a function to call.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "notify descriptor");

typedef EFI_STATUS(EFIAPI* EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "table header");

// The low byte is stored first, so memory holds 50 45 49 20 and then 53 45 52 56.
constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"

// Points to a pointer to the table, so a call has the form
// (*PeiServices)->GetBootMode(PeiServices, &Mode).
typedef const EFI_PEI_SERVICES** PEI_SERVICES_PTR;

// Every member takes the services pointer first, except CopyMem and SetMem.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI* InstallPpi)(PEI_SERVICES_PTR, const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS(EFIAPI* ReInstallPpi)(PEI_SERVICES_PTR, const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                   const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
  // Instance counts from 0 among the PPIs installed under the same GUID.
  EFI_STATUS(EFIAPI* LocatePpi)(PEI_SERVICES_PTR, const EFI_GUID* Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
  // Also covers PPIs that are already installed, so registering after the installation does not
  // miss it.
  EFI_STATUS(EFIAPI* NotifyPpi)(PEI_SERVICES_PTR, const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
  EFI_STATUS(EFIAPI* GetBootMode)(PEI_SERVICES_PTR, EFI_BOOT_MODE* BootMode);
  EFI_STATUS(EFIAPI* SetBootMode)(PEI_SERVICES_PTR, EFI_BOOT_MODE BootMode);
  EFI_STATUS(EFIAPI* GetHobList)(PEI_SERVICES_PTR, VOID** HobList);
  // Length includes the generic header. The service fills in that header; the caller writes the
  // fields behind it.
  EFI_STATUS(EFIAPI* CreateHob)(PEI_SERVICES_PTR, UINT16 Type, UINT16 Length, VOID** Hob);
  EFI_STATUS(EFIAPI* FfsFindNextVolume)(PEI_SERVICES_PTR, UINTN Instance, EFI_PEI_FV_HANDLE* VolumeHandle);
  // FileHandle is input and output: start with null, then pass the previous result back to get the
  // next file.
  EFI_STATUS(EFIAPI* FfsFindNextFile)(PEI_SERVICES_PTR, EFI_FV_FILETYPE SearchType,
                                      EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE* FileHandle);
  // SectionData points past the section header, at the contents.
  EFI_STATUS(EFIAPI* FfsFindSectionData)(PEI_SERVICES_PTR, EFI_SECTION_TYPE SectionType,
                                         EFI_PEI_FILE_HANDLE FileHandle, VOID** SectionData);
  EFI_STATUS(EFIAPI* InstallPeiMemory)(PEI_SERVICES_PTR, EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
  // Pages counts units of 4 KiB, so 3 asks for 12 KiB.
  EFI_STATUS(EFIAPI* AllocatePages)(PEI_SERVICES_PTR, UINT32 MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS* Memory);
  // The table has no service that frees a pool buffer, so repeated calls keep using up memory.
  EFI_STATUS(EFIAPI* AllocatePool)(PEI_SERVICES_PTR, UINTN Size, VOID** Buffer);
  VOID(EFIAPI* CopyMem)(VOID* Destination, const VOID* Source, UINTN Length);
  VOID(EFIAPI* SetMem)(VOID* Buffer, UINTN Size, UINT8 Value);
  // These slots hold the layout and have no signature; a call needs a cast to the right function
  // type. The eleven pointers from offset 88 put ResetSystem2 at 88 + 10 * 4 = 128.
  VOID* ReportStatusCode;
  VOID* ResetSystem;
  VOID* CpuIo;
  VOID* PciCfg;
  VOID* FfsFindFileByName;
  VOID* FfsGetFileInfo;
  VOID* FfsGetVolumeInfo;
  VOID* RegisterForShadow;
  VOID* FindSectionData3;
  VOID* FfsGetFileInfo2;
  VOID* ResetSystem2;
};
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "services table");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 76, "services table");
static_assert(offsetof(EFI_PEI_SERVICES, ResetSystem2) == 128, "services table");

// The read-only variable PPI of the variable module.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
// DataSize is input and output: the buffer's capacity goes in and the variable's size comes out.
// With EFI_BUFFER_TOO_SMALL it holds the size needed for a second call.
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                  const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                                  UINT32* Attributes, UINTN* DataSize, VOID* Data);
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  VOID* NextVariableName;
};

// The module's own reset service.
typedef EFI_STATUS(EFIAPI* EFI_PEI_RESET_SYSTEM)(PEI_SERVICES_PTR PeiServices);
struct EFI_PEI_RESET_PPI {
  EFI_PEI_RESET_SYSTEM ResetSystem;
};

// Being inline, each GUID is one object shared by all source files that include this header, so
// its address is the same everywhere.
inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};
inline constexpr EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};
inline constexpr EFI_GUID gEfiPeiResetPpiGuid = {
    0xEF398D58, 0x9DFD, 0x4103, {0xBF, 0x94, 0x78, 0xC6, 0xF4, 0xFE, 0x71, 0x2F}};
inline constexpr EFI_GUID gEfiPeiMasterBootModePpiGuid = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
