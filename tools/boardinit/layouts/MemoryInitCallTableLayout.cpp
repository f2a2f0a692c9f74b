// Policy block 5: the 44 service slots in the training code's order, the
// handler position, the four buffers and the settings.
#include "tools/boardinit/layouts/MemoryInitCallTableLayout.h"

namespace boardinit {

namespace {

// Targets of the pointer fields at 224, 228 and 232 below.
constexpr RecordLayout kSpdImageBuffer = Opaque("SpdImageBuffer", 2048);
constexpr RecordLayout kDqByteMap = Opaque("DqByteMap", 24);
constexpr RecordLayout kDqsMap = Opaque("DqsMap", 16);

// The last two numbers are count and stride: three 2-byte resistor values fill offsets 0 to 5, and
// five targets fill 6 to 15, which makes up the 16 bytes of the record.
constexpr FieldLayout kRcompValues[] = {
    U("RcompResistors", 0, 2, 3, 2),
    U("RcompTargets", 6, 2, 5, 2),
};
constexpr RecordLayout kRcompValuesLayout = Layout("RcompValues", 16, kRcompValues);

// The service slots are 4 bytes apart from 8 to 180, so (180 - 8) / 4 + 1 = 44 of them; a slot's
// name must stay with its offset. The handler stands apart at 220. ClearMemoryRequest is bit 0 of
// the word that MemoryInitFlags shows whole, so the two entries overlap on purpose.
constexpr FieldLayout kCallTable[] = {
    Service("IoRead8", 8),
    Service("IoRead16", 12),
    Service("IoRead32", 16),
    Service("IoWrite8", 20),
    Service("IoWrite16", 24),
    Service("IoWrite32", 28),
    Service("MmioRead8", 32),
    Service("MmioRead16", 36),
    Service("MmioRead32", 40),
    Service("MmioRead64", 44),
    Service("MmioWrite8", 48),
    Service("MmioWrite16", 52),
    Service("MmioWrite32", 56),
    Service("MmioWrite64", 60),
    Service("SmbusReadByte", 64),
    Service("SmbusReadWord", 68),
    Service("SmbusWriteByte", 72),
    Service("SmbusWriteWord", 76),
    Service("PciCf8Address", 80),
    Service("PciExpressOffset", 84),
    Service("ReadRtcTime", 88),
    Service("ReadCpuTimeMs", 92),
    Service("CopyBytes", 96),
    Service("FillBytes", 100),
    Service("FillWords16", 104),
    Service("FillWords32", 108),
    Service("ShiftLeft64", 112),
    Service("ShiftRight64", 116),
    Service("Multiply64By32", 120),
    Service("Divide64By64", 124),
    Service("ReadSpd", 128),
    Service("GetRandom32", 132),
    Service("CpuMailboxRead", 136),
    Service("CpuMailboxWrite", 140),
    Service("PassValueHook", 144),
    Service("PassRequestHook", 148),
    Service("TrainingEventHook", 152),
    Service("ReportCheckpoint", 156),
    Service("DebugMessage", 160),
    Service("CmosRead", 164),
    Service("ReadMsr64", 168),
    Service("WriteMsr64", 172),
    Service("IoDelay", 176),
    Service("SetPmcConfigBit26", 180),
    Service("TrainingEventHandler", 220),
    Pointer("SpdImageBuffer", 224, &kSpdImageBuffer),
    Pointer("DqByteMap", 228, &kDqByteMap),
    Pointer("DqsMap", 232, &kDqsMap),
    Pointer("RcompValues", 236, &kRcompValuesLayout),
    U("PlatformMemoryBytes", 240, 8),
    U("MemoryInitFlags", 264, 4),
    Bits("ClearMemoryRequest", 264, 4, 0, 1),
};

}  // namespace

// The extern declaration in the header gives this const external linkage, which
// PolicyBlockLayouts.cpp needs to refer to it. The size, 272, is repeated in the block 5 entry
// there.
const RecordLayout kMemoryInitCallTableLayout = Layout("MemoryInitCallTable", 272, kCallTable);

}  // namespace boardinit
