// The PCH policy record: 5160 bytes that the PCH initialization code reads by
// offset, built from the parts that own its areas.
#pragma once

#include "platform/PiBase.h"
#include "policy/PchConfigFields.h"

// Allocates the record with its defaults; EFI_OUT_OF_RESOURCES and nothing
// stored on failure; EFI_INVALID_PARAMETER, with no access at all, for a null Record.
EFI_STATUS BuildPchConfig(void** Record);
// Completes the record from the built-in setup values, the board, two setup
// variables and the hardware probes; returns the status of the read of
// "Quorin_EarlyPcie". EFI_INVALID_PARAMETER, with no access at all, for a null Record.
EFI_STATUS CompletePchConfig(void* Record);
