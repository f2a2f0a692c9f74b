// The CpuPolicy record's layout: the processor's pre-memory settings for the
// silicon code, with the trusted-execution record where the platform supports it.
#pragma once

#include "platform/PiBase.h"

// 84 bytes; attached only when the processor has safer-mode extensions and
// GETSEC reports a chipset capable of trusted execution.
struct TrustedExecutionRecord {
  UINT32 Word0;
  UINT32 Word4;
  UINT32 Word8;
  UINT32 Word12;
  UINT8 Reserved16[64];
  UINT32 Flags;
};
static_assert(sizeof(TrustedExecutionRecord) == 84, "the trusted-execution record is 84 bytes");
static_assert(offsetof(TrustedExecutionRecord, Flags) == 80, "its flags at 80");

// The SGX record (8 bytes) and the 20-byte record its second word points to.
constexpr UINTN kSgxSettingsSize = 20;
struct SgxRecord {
  UINT32 Reserved;
  UINT8* Settings;
};
static_assert(sizeof(SgxRecord) == 8, "the SGX record is 8 bytes");

struct CpuPolicy {
  UINT8 Revision;
  UINT8 Reserved1[3];
  UINT32 CpuFlags;
  UINT32 PrmrrSize;
  TrustedExecutionRecord* TrustedExecutionConfig;
  UINT32 CpuSettings;
  UINT8 Reserved20[8];
  SgxRecord* SgxConfig;
  UINT32 Reserved32;
};
static_assert(sizeof(CpuPolicy) == 36, "CpuPolicy is 36 bytes");
static_assert(offsetof(CpuPolicy, CpuFlags) == 4, "CpuFlags at 4");
static_assert(offsetof(CpuPolicy, PrmrrSize) == 8, "PrmrrSize at 8");
static_assert(offsetof(CpuPolicy, TrustedExecutionConfig) == 12, "TrustedExecutionConfig at 12");
static_assert(offsetof(CpuPolicy, CpuSettings) == 16, "CpuSettings at 16");
static_assert(offsetof(CpuPolicy, SgxConfig) == 28, "SgxConfig at 28");

constexpr UINT8 kCpuPolicyRevision = 12;
constexpr UINT32 kCpuSettings = 0x18004000;
// CpuFlags as built: bits 3, 4 and 6; the SGX step rewrites bits 0 and 2 to 6.
constexpr UINT32 kCpuFlagsDefault = 0x58;
constexpr UINT32 kCpuFlagSgxEnabled = 1u << 5;
