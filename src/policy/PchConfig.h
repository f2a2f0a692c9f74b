#pragma once

#include "platform/PiBase.h"

// Allocates the PCH policy record with its defaults; EFI_OUT_OF_RESOURCES and nothing stored on failure.
EFI_STATUS BuildPchConfig(void** Record);
// Completes the record from the board and setup variables.
EFI_STATUS CompletePchConfig(void* Record);
