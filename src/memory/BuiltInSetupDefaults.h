// The setup option bytes compiled into the module: one constant record,
// never written. Options are named by their byte offset; multi-byte options
// are little-endian and may lie unaligned. Bytes that no step reads are zero.
#pragma once

#include "platform/PiBase.h"

constexpr UINT32 kBuiltInSetupDefaultsSize = 452;

struct BuiltInSetupRecord {
  UINT8 Bytes[kBuiltInSetupDefaultsSize];
};

extern const BuiltInSetupRecord BuiltInSetupDefaults;
