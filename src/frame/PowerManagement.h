#pragma once

#include "platform/PiBase.h"

constexpr UINT16 kFixedAcpiBase = 0x1800;

// PMC 0xA4, the PM1 and GPE enables, and the sleep type in PM1 control
// unless a wake is pending.
void PrepareSleepRegisters();
