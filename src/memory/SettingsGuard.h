// The settings-guard PPI of another module. Member 1 answers whether custom
// settings are locked out; member 0 takes a single request code.
#pragma once

#include "platform/PiBase.h"

typedef void(EFIAPI* SETTINGS_GUARD_REQUEST)(UINTN Code);
typedef UINT8(EFIAPI* SETTINGS_GUARD_QUERY)();

struct SettingsGuardPpi {
  SETTINGS_GUARD_REQUEST Request;  // member 0
  SETTINGS_GUARD_QUERY Query;      // member 1
};
static_assert(sizeof(SettingsGuardPpi) == 8, "two members in slot order");

inline constexpr EFI_GUID SettingsGuardPpiGuid = {
    0xF38D1338, 0xAF7A, 0x4FB6, {0x91, 0xDB, 0x1A, 0x9C, 0x21, 0x83, 0x57, 0x0D}};

constexpr UINTN kSettingsGuardCustomMemoryRequest = 60;
