#pragma once

#include "board/PlatformInfo.h"

void ProgramBoardExpanders(const PlatformInfo* Info);
