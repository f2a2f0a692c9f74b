// The ME policy: two setup variables mapped onto the MePolicy record, and
// the constant ME information HOB.
#pragma once

#include "platform/PiBase.h"

#pragma pack(push, 1)
struct MePolicy {
  UINT8 Revision;
  UINT8 MePolicyFlags;
  UINT16 Reserved;
  UINT16 FirstInterval;   // from "MeOptions" byte 12
  UINT16 SecondInterval;  // from "MeOptions" byte 13
};
#pragma pack(pop)
static_assert(sizeof(MePolicy) == 8, "MePolicy is 8 bytes");
static_assert(offsetof(MePolicy, FirstInterval) == 4, "first interval at 4");
static_assert(offsetof(MePolicy, SecondInterval) == 6, "second interval at 6");

inline constexpr EFI_GUID MeOptionsVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID MeBiosExtensionSetupGuid = {
    0xAF013532, 0xC828, 0x4FBD, {0x20, 0xAE, 0xFE, 0xE6, 0xAF, 0xBE, 0xDD, 0x4E}};
inline constexpr EFI_GUID MeInfoHobGuid = {
    0xACC8E1E4, 0x9F9F, 0x4E40, {0xA5, 0x7E, 0xF9, 0x9E, 0x52, 0xF3, 0x4C, 0xA5}};

constexpr UINTN kMeOptionsSize = 42;
constexpr UINTN kMeBiosExtensionSetupSize = 26;

// Interval codes 0 to 4 give 300 to 1500 in steps of 300; any other code 0.
UINT16 MeIntervalFromCode(UINT8 Code);

// Fills the MePolicy record (a MePolicy*) and builds MeInfoHob. Returns the
// status of the "MeBiosExtensionSetup" read, or 0 with nothing done when
// the variable service is not there.
EFI_STATUS MePolicyStep(void* Policy);
