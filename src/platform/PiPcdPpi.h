// The PCD PPI of the firmware's configuration-database module: a table of
// services; the one this module calls sets a 16-bit value by token number.
#pragma once

#include "platform/PiBase.h"

inline constexpr EFI_GUID PcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

typedef EFI_STATUS(EFIAPI* PCD_PPI_SET_16)(UINTN TokenNumber, UINT16 Value);

struct PCD_PPI {
  VOID* OtherServices[16];
  PCD_PPI_SET_16 Set16;  // the seventeenth service
};
static_assert(offsetof(PCD_PPI, Set16) == 16 * 4, "Set16 is entry 16");
