// The 10-byte board record published as a GUID HOB for this module's later
// steps and for later boot phases.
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
#pragma pack(pop)
static_assert(sizeof(PlatformInfo) == 10, "PlatformInfo is 10 bytes");
static_assert(offsetof(PlatformInfo, BoardId) == 2, "BoardId at offset 2");
static_assert(offsetof(PlatformInfo, EcPresent) == 6, "EcPresent at offset 6");
static_assert(offsetof(PlatformInfo, BoardFamily) == 8, "BoardFamily at offset 8");

inline constexpr EFI_GUID PlatformInfoHobGuid = {
    0x54C61C94, 0x287D, 0x4DC5, {0x99, 0xD5, 0xD3, 0x8D, 0x1A, 0x53, 0xAE, 0x6B}};

// Finds the published record; EFI_NOT_FOUND (and null) when there is none.
EFI_STATUS GetPlatformInfo(PlatformInfo** Info);
// Completes the working copy from the board controller; publishes ProductIdRecord and the PCD.
EFI_STATUS CompletePlatformInfo(PlatformInfo* Info);
