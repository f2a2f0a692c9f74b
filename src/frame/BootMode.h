#pragma once

#include "platform/PiBase.h"

EFI_STATUS DetermineBootMode();
