#pragma once

#include "pch/GpioProgramming.h"

constexpr UINT32 kBoardGpioTableCount = 192;
extern const GpioPadConfig* const BoardGpioTable;

EFI_STATUS AssignGpeGroups();
