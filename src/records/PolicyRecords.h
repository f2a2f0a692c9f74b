// The GUIDs the pre-memory silicon policies are published under, and the
// layouts of the small records.
#pragma once

#include "platform/PiBase.h"

// PublishPolicy stores the address of the GUID in the descriptor, so these must be objects with
// static storage.
inline constexpr EFI_GUID EarlyResourcePolicyGuid = {
    0xAEBFFA01, 0x7EDC, 0x49FF, {0x8D, 0x88, 0xCB, 0x84, 0x8C, 0x5E, 0x86, 0x70}};
inline constexpr EFI_GUID PchConfigGuid = {
    0x33551CC0, 0xC0F6, 0x4219, {0x94, 0x52, 0xC6, 0x30, 0x33, 0x36, 0x15, 0xC2}};
inline constexpr EFI_GUID CpuPolicyGuid = {
    0xF8D5438E, 0x26E1, 0x481D, {0xB6, 0x3C, 0x30, 0xD6, 0xEF, 0xF4, 0xA4, 0x20}};
// The third group really is 02DD.
inline constexpr EFI_GUID FlagsPolicyGuid = {
    0x1C46D34A, 0x4163, 0x02DD, {0x56, 0x69, 0x2D, 0xA7, 0xCA, 0x93, 0xEB, 0xF3}};
// Goes with the whole PolicyBlockTable, not with a single block.
inline constexpr EFI_GUID EarlySiliconPolicyGuid = {
    0xF5621AF5, 0xF70B, 0x4360, {0x84, 0xF3, 0xC2, 0xCF, 0x51, 0x43, 0xCD, 0xB8}};
inline constexpr EFI_GUID MePolicyGuid = {
    0x2549016D, 0x2B17, 0x4D00, {0xB5, 0xA4, 0x1D, 0x44, 0x3A, 0x01, 0x38, 0xF8}};

#pragma pack(push, 1)
// The Reserved byte brings MmioWindowBase to offset 4, and the later fields follow without gaps up
// to 20 bytes.
struct EarlyResourcePolicy {
  UINT8 Revision;
  UINT8 RangeFirst;
  UINT8 RangeLast;
  UINT8 Reserved;
  UINT32 MmioWindowBase;
  UINT32 MmioWindowSize;
  UINT16 IoWindowBase;
  UINT16 IoWindowSize;
  UINT32 ResourceFlags;
};
struct FlagsPolicy {
  UINT8 Revision;
  UINT8 Flags;
  UINT16 Reserved;
};
// The same eight bytes that MePolicyStep treats as a MePolicy. Flags is its MePolicyFlags, and
// Body covers two reserved bytes and the two intervals, so both layouts must change together.
struct MePolicyHeader {
  UINT8 Revision;
  UINT8 Flags;
  UINT8 Body[6];
};
#pragma pack(pop)
static_assert(sizeof(EarlyResourcePolicy) == 20, "EarlyResourcePolicy is 20 bytes");
static_assert(offsetof(EarlyResourcePolicy, ResourceFlags) == 16, "ResourceFlags at 16");
static_assert(sizeof(FlagsPolicy) == 4, "FlagsPolicy is 4 bytes");
static_assert(sizeof(MePolicyHeader) == 8, "MePolicy is 8 bytes");

// Shared by the early-resource, flags and ME records; the CPU policy and the block table have
// revisions of their own.
constexpr UINT8 kPolicyRevision = 2;
constexpr UINT8 kFlagsPolicyFlags = 0x06;
// Bits 2 and 4 set. These reach consumers unchanged when the variable service is missing.
constexpr UINT8 kMePolicyInitialFlags = 0x14;
