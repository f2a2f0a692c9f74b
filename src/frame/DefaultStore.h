// The board's built-in default variables: one store plus per-SKU patches in
// a firmware file, published as a GUID HOB on recovery and default-settings
// boots, and on recovery converted to the plain format once memory exists.
#pragma once

#include "platform/PiPeiServices.h"

inline constexpr EFI_GUID DefaultStoreFileGuid = {
    0x003E7B41, 0x98A2, 0x4BE2, {0xB2, 0x7A, 0x6C, 0x30, 0xC7, 0x65, 0x52, 0x25}};
inline constexpr EFI_GUID AuthenticatedStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
inline constexpr EFI_GUID PlainStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};

constexpr UINT16 kVariableStartId = 0x55AA;
constexpr UINT8 kVariableLive = 0x3F;
constexpr UINT8 kVariableErased = 0xFF;
constexpr UINT16 kDefaultSetStandard = 0;

// The largest store whose copy (Size + 3 bytes) a GUID HOB can hold: HOB
// lengths are 16 bits, in 8-byte steps, and include the 24-byte header.
constexpr UINT32 kMaxDefaultStoreSize = 0xFFF8 - 24 - 3;

// Every layout below may lie at any byte address in flash: packed.
#pragma pack(push, 1)

struct VariableStoreHeader {
  EFI_GUID Signature;
  UINT32 Size;  // header included
  UINT8 Format;
  UINT8 State;
  UINT8 Reserved[6];
};
static_assert(sizeof(VariableStoreHeader) == 28, "store header");

// Follows a section's 16-bit HeaderLength: the (default set, SKU) pairs it serves.
struct DefaultSectionHeader {
  UINT16 DefaultId;
  UINT16 SkuId;
};
static_assert(sizeof(DefaultSectionHeader) == 4, "section entry");

// Offset counts from the start of the store as it lies in the first section.
struct DeltaRecord {
  UINT16 Offset;
  UINT8 Value;
};
static_assert(sizeof(DeltaRecord) == 3, "delta record");

struct AuthenticatedVariableHeader {
  UINT16 StartId;
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  UINT8 Authentication[28];  // counter, time stamp, key index: not interpreted here
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(AuthenticatedVariableHeader) == 60, "authenticated variable header");
static_assert(offsetof(AuthenticatedVariableHeader, NameSize) == 36, "authenticated variable header");

struct PlainVariableHeader {
  UINT16 StartId;
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(PlainVariableHeader) == 32, "plain variable header");

#pragma pack(pop)

extern const EFI_PEI_NOTIFY_DESCRIPTOR DefaultStoreMemoryNotify;

EFI_STATUS PublishDefaultStore();
EFI_STATUS LoadDefaultStore(UINT16 SkuId);
EFI_STATUS EFIAPI OnMemoryConvertDefaultStore(PEI_SERVICES_PTR PeiServices,
                                              EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, void* Ppi);
