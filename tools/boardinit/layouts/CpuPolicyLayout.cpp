// The CPU policy and the records it points to.
#include "tools/boardinit/RecordLayout.h"

namespace boardinit {

namespace {

// Pointer fields take the address of the layout they lead to, so the target records are declared
// first.
constexpr RecordLayout kTrustedExecutionRecord = Opaque("TrustedExecutionConfig", 84);
constexpr RecordLayout kSgxInnerRecord = Opaque("SgxConfig.address", 20);

// Two steps deep: offset 28 of the CPU policy leads to this 8-byte record, whose offset 4 leads to
// the 20-byte one.
constexpr FieldLayout kSgxRecord[] = {Pointer("address", 4, &kSgxInnerRecord)};
constexpr RecordLayout kSgxRecordLayout = Layout("SgxConfig", 8, kSgxRecord);

constexpr FieldLayout kCpuPolicy[] = {
    U("Revision", 0, 1),
    U("CpuFlags", 4, 4),
    U("PrmrrSize", 8, 4),
    Pointer("TrustedExecutionConfig", 12, &kTrustedExecutionRecord),
    U("CpuSettings", 16, 4),
    Pointer("SgxConfig", 28, &kSgxRecordLayout),
};

}  // namespace

const RecordLayout kCpuPolicyLayout = Layout("CpuPolicy", 36, kCpuPolicy);

}  // namespace boardinit
