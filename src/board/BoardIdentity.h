#pragma once

#include "board/PlatformInfo.h"

// Fills BoardId, BoardFamily and EcPresent of the working copy from the FRU product name.
void IdentifyBoard(PlatformInfo* Info);
