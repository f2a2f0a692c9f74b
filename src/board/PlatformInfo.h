// The 10-byte board record published as a GUID HOB for this module's later
// steps and for later boot phases, and the product-identification record
// derived from the board controller's revision code.
#pragma once

#include "platform/PiBase.h"

#pragma pack(push, 1)
struct PlatformInfo {
  UINT8 Revision;
  UINT8 Byte1;
  UINT16 BoardId;
  UINT8 Byte4;
  UINT8 Byte5;
  UINT8 EcPresent;
  UINT8 Byte7;
  UINT8 BoardFamily;
  UINT8 Byte9;
};

struct ProductIdRecord {
  UINT32 Selector;
  EFI_GUID RecordGuid;
  UINT16 ProductId;
  UINT16 Value16;
  UINT8 Byte18;
  UINT8 Byte19;
  UINT8 Reserved1A[2];
  UINT32 Value1C;
  UINT32 Value20;
};
#pragma pack(pop)
static_assert(sizeof(PlatformInfo) == 10, "PlatformInfo is 10 bytes");
static_assert(offsetof(PlatformInfo, Byte1) == 1, "Byte1 at offset 1");
static_assert(offsetof(PlatformInfo, BoardId) == 2, "BoardId at offset 2");
static_assert(offsetof(PlatformInfo, Byte5) == 5, "Byte5 at offset 5");
static_assert(offsetof(PlatformInfo, EcPresent) == 6, "EcPresent at offset 6");
static_assert(offsetof(PlatformInfo, Byte7) == 7, "Byte7 at offset 7");
static_assert(offsetof(PlatformInfo, BoardFamily) == 8, "BoardFamily at offset 8");
static_assert(sizeof(ProductIdRecord) == 36, "ProductIdRecord is 36 bytes");
static_assert(offsetof(ProductIdRecord, RecordGuid) == 0x04, "RecordGuid at 0x04");
static_assert(offsetof(ProductIdRecord, ProductId) == 0x14, "ProductId at 0x14");
static_assert(offsetof(ProductIdRecord, Value16) == 0x16, "Value16 at 0x16");
static_assert(offsetof(ProductIdRecord, Byte18) == 0x18, "Byte18 at 0x18");
static_assert(offsetof(ProductIdRecord, Byte19) == 0x19, "Byte19 at 0x19");
static_assert(offsetof(ProductIdRecord, Value1C) == 0x1C, "Value1C at 0x1C");
static_assert(offsetof(ProductIdRecord, Value20) == 0x20, "Value20 at 0x20");

inline constexpr EFI_GUID PlatformInfoHobGuid = {
    0x54C61C94, 0x287D, 0x4DC5, {0x99, 0xD5, 0xD3, 0x8D, 0x1A, 0x53, 0xAE, 0x6B}};
inline constexpr EFI_GUID ProductIdRecordGuid = {
    0x5C2F9E1F, 0xDC31, 0x4D16, {0x98, 0x92, 0x37, 0xFE, 0x56, 0x93, 0x5D, 0xD9}};
inline constexpr EFI_GUID ProductIdRecordDataGuid = {
    0x29206FC2, 0x9EAB, 0x4612, {0xAC, 0xA1, 0x1E, 0x3D, 0x09, 0x8F, 0xB1, 0xB3}};

// The PCD token that receives the product identifier.
constexpr UINTN kProductIdPcdToken = 6;

// Finds the published record; EFI_NOT_FOUND (and null) when there is none.
EFI_STATUS GetPlatformInfo(PlatformInfo** Info);
// Completes the working copy; publishes ProductIdRecord (unless one exists) and the PCD value.
EFI_STATUS CompletePlatformInfo(PlatformInfo* Info);
// The revision code from the board controller's page 0x0C.
UINT8 ReadBoardRevisionCode();
