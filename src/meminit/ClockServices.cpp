// The real-time clock, CMOS and the processor's millisecond count.
#include "meminit/MemInitServices.h"
#include "platform/HardwareAccess.h"

namespace meminit {

namespace {

constexpr UINT16 kRtcIndexPort = 0x70;
constexpr UINT16 kRtcDataPort = 0x71;
constexpr UINT16 kCmosLowerIndexPort = 0x74;
constexpr UINT16 kCmosLowerDataPort = 0x75;
constexpr UINT16 kCmosUpperIndexPort = 0x76;
constexpr UINT16 kCmosUpperDataPort = 0x77;

constexpr UINT8 kRtcStatusA = 0x0A;
constexpr UINT8 kRtcStatusB = 0x0B;
constexpr UINT8 kRtcStatusC = 0x0C;
constexpr UINT8 kRtcStatusD = 0x0D;
constexpr UINT8 kUpdateInProgress = 0x80;
constexpr UINT32 kUpdatePolls = 0xFFFFF;

constexpr UINT32 kPlatformInfoMsr = 0xCE;

// The index write selects what the data port returns, so no other index write may come between the
// two accesses.
UINT8 RtcRead(UINT8 Register) {
  ::IoWrite8(kRtcIndexPort, Register);
  return ::IoRead8(kRtcDataPort);
}

void RtcWrite(UINT8 Register, UINT8 Value) {
  ::IoWrite8(kRtcIndexPort, Register);
  ::IoWrite8(kRtcDataPort, Value);
}

// Turns packed BCD into binary: 0x59 gives 5 * 10 + 9 = 59.
UINT8 FromBcd(UINT8 Value) { return (UINT8)((Value >> 4) * 10u + (Value & 0xFu)); }

}  // namespace

// All six pointers are written without a check and must not be null. The year register holds two
// digits, so a stored 0x24 becomes 2024.
UINT16 EFIAPI ReadRtcTime(UINT8* Seconds, UINT8* Minutes, UINT8* Hours, UINT8* Day, UINT8* Month, UINT16* Year) {
  bool Settled = false;
  // Waits for a moment outside the clock's update cycle, since the registers can be inconsistent
  // during one. The bound keeps a stuck clock from hanging the caller.
  for (UINT32 Poll = 0; Poll < kUpdatePolls && !Settled; Poll++) {
    Settled = (RtcRead(kRtcStatusA) & kUpdateInProgress) == 0;
  }
  if (!Settled) {
    // A clock that never leaves its update is set going again, then read anyway.
    RtcWrite(kRtcStatusB, 0x82);
    RtcWrite(kRtcStatusA, 0x26);
    (void)RtcRead(kRtcStatusC);
    (void)RtcRead(kRtcStatusD);
    // Clearing bit 7 lets updates resume after register A was rewritten. The value also selects
    // 24-hour mode and BCD, the format FromBcd expects.
    RtcWrite(kRtcStatusB, 0x02);
  }
  *Seconds = FromBcd(RtcRead(0x00));
  *Minutes = FromBcd(RtcRead(0x02));
  *Hours = FromBcd(RtcRead(0x04));
  *Day = FromBcd(RtcRead(0x07));
  *Month = FromBcd(RtcRead(0x08));
  *Year = (UINT16)(2000u + FromBcd(RtcRead(0x09)));
  return *Year;
}

// The time-stamp counter runs at the platform ratio (MSR 0xCE bits 8-15) x 100 MHz.
UINT64 EFIAPI ReadCpuTimeMs() {
  // A ratio of 24 gives 2,400,000 ticks per millisecond, so a counter of 4,800,000 returns 2. The
  // largest ratio, 255, gives 25,500,000, which still fits 32 bits.
  const UINT32 Ratio = (UINT32)(::ReadMsr64(kPlatformInfoMsr) >> 8) & 0xFFu;
  const UINT32 TicksPerMs = Ratio * 100000u;
  // A ratio field of 0 would otherwise cause a division by zero.
  if (TicksPerMs == 0) {
    return 0;
  }
  return ::ReadTsc() / TicksPerMs;
}

UINT8 EFIAPI CmosRead(UINT32 Index) {
  // Only the low byte counts, so index 0x180 reads cell 0x80. Cells from 0x80 on use the upper
  // port pair with bit 7 removed: 0x85 becomes index 5 there.
  const UINT8 Cell = (UINT8)Index;
  if (Cell < 0x80) {
    ::IoWrite8(kCmosLowerIndexPort, Cell);
    return ::IoRead8(kCmosLowerDataPort);
  }
  ::IoWrite8(kCmosUpperIndexPort, Cell & 0x7F);
  return ::IoRead8(kCmosUpperDataPort);
}

}  // namespace meminit
