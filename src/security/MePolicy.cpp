/*
 * Turns two setup variables into the flag bits and intervals of the ME record, then builds a
 * constant information HOB. "MeOptions" decides bits 0, 1, 2 and 4 and the intervals;
 * "MeBiosExtensionSetup" decides bits 3 and 5. Flags are gathered in a local copy and stored once
 * both reads are done.
 */
#include "security/MePolicy.h"

#include "platform/FirmwareServices.h"
#include "platform/PiPeiServices.h"

namespace {

constexpr UINT16 kIntervals[] = {300, 600, 900, 1200, 1500};
constexpr UINT32 kMeInfo[3] = {69, 49, 50};

constexpr UINT8 kFlag0 = 1u << 0;
constexpr UINT8 kFlag1 = 1u << 1;
constexpr UINT8 kFlag2 = 1u << 2;
constexpr UINT8 kFlag3 = 1u << 3;
constexpr UINT8 kFlag4 = 1u << 4;
constexpr UINT8 kFlag5 = 1u << 5;

// Only bit 0 of the source byte counts, so a value of 2 clears the flag.
UINT8 WithBit(UINT8 Flags, UINT8 Bit, UINT8 SourceByte) {
  return (UINT8)((SourceByte & 1) != 0 ? (Flags | Bit) : (Flags & ~Bit));
}

}  // namespace

UINT16 MeIntervalFromCode(UINT8 Code) { return Code < sizeof(kIntervals) / sizeof(kIntervals[0]) ? kIntervals[Code] : 0; }

EFI_STATUS MePolicyStep(void* Record) {
  MePolicy* Policy = static_cast<MePolicy*>(Record);
  void* Variables = nullptr;
  // Leaves the record as the caller prepared it, and no HOB is built.
  if (EFI_ERROR(LocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, &Variables)) || Variables == nullptr) {
    return EFI_SUCCESS;
  }

  // Zero-filled, so a shorter variable reads as zeros beyond its end.
  UINT8 Options[kMeOptionsSize] = {};
  const bool OptionsRead = GetVariableFixed("MeOptions", &MeOptionsVariableGuid, Options, sizeof(Options));
  // Byte 0 or byte 9 being zero switches the options off; a failed read does not count as off.
  const bool OptionsOff = OptionsRead && (Options[9] == 0 || Options[0] == 0);
  UINT8 Flags = Policy->MePolicyFlags;
  if (!OptionsRead) {
    Policy->FirstInterval = 0;
    Policy->SecondInterval = 0;
    // From the initial 0x14 this gives 0x15.
    Flags = (UINT8)((Flags & ~kFlag1) | kFlag0 | kFlag2 | kFlag4);
  } else if (OptionsOff) {
    // The intervals are not written here, so they keep the zeros of the caller's allocation.
    Flags &= (UINT8)~(kFlag0 | kFlag1 | kFlag2 | kFlag4);
  } else {
    Flags = WithBit(Flags, kFlag0, Options[6]);
    Flags = WithBit(Flags, kFlag1, Options[11]);
    Policy->SecondInterval = MeIntervalFromCode(Options[13]);
    Policy->FirstInterval = MeIntervalFromCode(Options[12]);
    Flags = WithBit(Flags, kFlag2, Options[10]);
    Flags = WithBit(Flags, kFlag4, Options[2]);
  }

  UINT8 Extension[kMeBiosExtensionSetupSize] = {};
  UINTN Size = sizeof(Extension);
  const EFI_STATUS Status = GetVariable("MeBiosExtensionSetup", &MeBiosExtensionSetupGuid, nullptr, &Size, Extension);
  if (EFI_ERROR(Status)) {
    Flags &= (UINT8)~(kFlag3 | kFlag5);
  } else {
    Flags = WithBit(Flags, kFlag3, Extension[8]);
    // Bit 5 needs both variables: options that are off force it to 0 whatever byte 10 holds.
    Flags = WithBit(Flags, kFlag5, OptionsOff ? 0 : Extension[10]);
  }
  Policy->MePolicyFlags = Flags;

  // Built even when the second read failed; that failure is still returned.
  BuildGuidDataHob(&MeInfoHobGuid, kMeInfo, sizeof(kMeInfo));
  return Status;
}
