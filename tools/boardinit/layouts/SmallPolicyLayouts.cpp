// The small flat policy records and the reset PPI.
#include "tools/boardinit/RecordLayout.h"

namespace boardinit {

namespace {

// Byte 3 has no entry; the last field ends at 20, the size of the record.
constexpr FieldLayout kEarlyResourcePolicy[] = {
    U("Revision", 0, 1),        U("RangeFirst", 1, 1),     U("RangeLast", 2, 1),
    U("MmioWindowBase", 4, 4),  U("MmioWindowSize", 8, 4), U("IoWindowBase", 12, 2),
    U("IoWindowSize", 14, 2),   U("ResourceFlags", 16, 4),
};

constexpr FieldLayout kFlagsPolicy[] = {U("Revision", 0, 1)};

// Describes the first two bytes of a record of 8.
constexpr FieldLayout kMePolicy[] = {U("Revision", 0, 1), U("MePolicyFlags", 1, 1)};

// A single service slot at offset 0, which makes up the whole 4-byte record.
constexpr FieldLayout kResetPpi[] = {Service("ResetSystem", 0)};

}  // namespace

// The sizes are those of the full records, so they can exceed the described fields: FlagsPolicy
// names 1 byte of 4.
const RecordLayout kEarlyResourcePolicyLayout = Layout("EarlyResourcePolicy", 20, kEarlyResourcePolicy);
const RecordLayout kFlagsPolicyLayout = Layout("FlagsPolicy", 4, kFlagsPolicy);
const RecordLayout kMePolicyLayout = Layout("MePolicy", 8, kMePolicy);
const RecordLayout kResetPpiLayout = Layout("EFI_PEI_RESET_PPI", 4, kResetPpi);

}  // namespace boardinit
