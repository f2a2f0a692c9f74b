#include "policy/SataLan.h"

#include "pch/PchIdentity.h"
#include "pch/PchInit.h"
#include "pch/Sideband.h"
#include "platform/HardwareAccess.h"
#include "platform/Unaligned.h"
#include "policy/PchConfigFields.h"

namespace {

constexpr UINT16 kSataFlags = 0x84C;
constexpr UINT16 kSataMode = 0x850;
constexpr UINT16 kSataFlags2 = 0x898;

constexpr PchStore kSataDefaults[] = {
    {kSataMode, 4, 0},
    {0x89C + 0x0C * 0 + 1, 1, 100},  // SataOptionEntries
    {0x89C + 0x0C * 1 + 1, 1, 100},
    {0x89C + 0x0C * 2 + 1, 1, 100},
    {kLanFlags, 4, 0x00000003},
};
constexpr PchBits kSataDefaultBits[] = {
    {kSataFlags, 0, (1u << 0) | (1u << 2)},
    {kSataFlags2, (1u << 7) | (1u << 8), 0x00001E7E},
    {kSataFlags, 0, 1u << 3},
};
// Per port: enabled, bits 8-11 = 0xF, bits 12-21 = 0x271.
constexpr PchBits kSataPortDefaultBits[] = {
    {0, (1u << 19) | (1u << 20) | (7u << 13), 0x00271F01},
};

// Built-in values per port: bit 0 = 1, bits 1, 3, 5, 6, 7 = 0, bit 4 = 1,
// bits 8-11 = 0xF, bits 12-21 = 0x271. Bit 1 is 0, so bit 2 is left alone.
constexpr PchBits kSataPortBuiltInBits[] = {
    {0, 0x003FFFFB, 0x00271F11},
};
constexpr PchBits kSataBuiltInBits[] = {
    {kSataFlags2, 0x00001FFF, 0x00001E7E},  // bits 0-12
    {kSataFlags, 1u << 2, 1u << 2},
    // The option entries take their built-in bits 0-5 only when both the
    // SATA option and the SATA mode option are 1; the mode option is 0.
    {0x89C + 0x0C * 0, 1u << 0, 0},
    {0x89C + 0x0C * 1, 1u << 0, 0},
    {0x89C + 0x0C * 2, 1u << 0, 0},
};

// LanFlags: bit 0 enabled, bits 1 and 2 options, bit 7 clock request used,
// bits 8-11 the request number.
constexpr UINT32 kLanEnabled = 1u << 0;
constexpr UINT32 kLanOption2 = 1u << 2;
constexpr UINT32 kLanClockRequest2 = (1u << 7) | (2u << 8);
constexpr UINT32 kLanClockRequestMask = 0xFu << 8;

constexpr UINT8 kHsioPid = 0xCF;
constexpr UINT16 kLanLaneRegister = 0x200;
constexpr UINT32 kLanLaneAssigned = 1u << 31;
constexpr UINT8 kNoLane = 0xFF;
// By bits 28-30 of the lane register.
constexpr UINT8 kLanLanesLp[8] = {3, 4, 5, 9, 10, kNoLane, kNoLane, kNoLane};
constexpr UINT8 kLanLanesH[8] = {4, 5, 9, 12, 13, kNoLane, kNoLane, kNoLane};

constexpr UINT16 kPwrmLanControl = 0x644;
constexpr UINT32 kPwrmLanDisabled = 1u << 0;
constexpr UINTN kSpiBar = PciCfgAddress(0, 31, 5, 0x10);
constexpr UINT32 kSpiBarMask = ~0xFFFu;
constexpr UINT16 kSpiLanRegion = 0x60;
constexpr UINT32 kEmptyRegion = 0x00007FFF;

bool LanUsable() {
  UINT32 Pwrm;
  if (EFI_ERROR(GetPwrmBase(&Pwrm)) || (MmioRead32(Pwrm + kPwrmLanControl) & kPwrmLanDisabled) != 0) {
    return false;
  }
  UINT8 Lane;
  if (EFI_ERROR(LanLane(&Lane))) {
    return false;
  }
  // Unplaced, or the controller absent: the flash's LAN region cannot be read.
  const UINT32 Spi = MmioRead32(kSpiBar) & kSpiBarMask;
  if (Spi == 0 || Spi == kSpiBarMask) {
    return false;
  }
  return MmioRead32(Spi + kSpiLanRegion) != kEmptyRegion;
}

PchEntries SataPorts() { return {kSataPortBase, kSataPortSize, PchMaxSataPorts()}; }

}  // namespace

void SetSataDefaults(UINT8* Record) {
  ApplyPchBits(Record, kSataPortDefaultBits, CountOf(kSataPortDefaultBits), SataPorts());
  ApplyPchBits(Record, kSataDefaultBits, CountOf(kSataDefaultBits));
  ApplyPchStores(Record, Packed<kSataDefaults>);
}

void SetSataMode(UINT8* Record) {
  WriteUnalignedN(Record + kSataMode, 4, 0);
  UpdatePchField(Record, kSataFlags, 1u << 0, 1u << 0);
}

void CompleteSata(UINT8* Record) {
  ApplyPchBits(Record, kSataPortBuiltInBits, CountOf(kSataPortBuiltInBits), SataPorts());
  ApplyPchBits(Record, kSataBuiltInBits, CountOf(kSataBuiltInBits));
}

EFI_STATUS LanLane(UINT8* Lane) {
  UINT32 Value;
  if (EFI_ERROR(SidebandRead32(kHsioPid, kLanLaneRegister, &Value)) || (Value & kLanLaneAssigned) == 0) {
    return EFI_UNSUPPORTED;
  }
  const UINT8* Lanes = PchSeries() == kPchSeriesLp ? kLanLanesLp : kLanLanesH;
  const UINT8 Found = Lanes[(Value >> 28) & 0x7];
  if (Found == kNoLane) {
    return EFI_UNSUPPORTED;
  }
  *Lane = Found;
  return EFI_SUCCESS;
}

void DecideLan(UINT8* Record) {
  if (LanUsable()) {
    UpdatePchField(Record, kLanFlags, kLanEnabled | kLanOption2, kLanEnabled | kLanOption2);
  } else {
    UpdatePchField(Record, kLanFlags, kLanEnabled, 0);
  }
}

void SetLanClockRequest(UINT8* Record) {
  UpdatePchField(Record, kLanFlags, kLanClockRequestMask | (1u << 7), kLanClockRequest2);
}
