// The records the module publishes as PPIs, by GUID.
#include "tools/boardinit/RecordLayout.h"

namespace boardinit {

// Pairs each GUID with the layout for reading its record. The policy-block table alone sets the
// last member; the other entries leave it at its default.
const PublishedRecord kPublishedRecords[] = {
    {"AEBFFA01-7EDC-49FF-8D88-CB848C5E8670", &kEarlyResourcePolicyLayout},
    {"33551CC0-C0F6-4219-9452-C630333615C2", &kPchConfigLayout},
    {"F8D5438E-26E1-481D-B63C-30D6EFF4A420", &kCpuPolicyLayout},
    {"1C46D34A-4163-02DD-5669-2DA7CA93EBF3", &kFlagsPolicyLayout},
    {"F5621AF5-F70B-4360-84F3-C2CF5143CDB8", &kPolicyBlockTableLayout, true},
    {"2549016D-2B17-4D00-B5A4-1D443A0138F8", &kMePolicyLayout},
    {"EF398D58-9DFD-4103-BF94-78C6F4FE712F", &kResetPpiLayout},
};
// Computed here, where the array's length is known from its initializer.
const size_t kPublishedRecordCount = sizeof kPublishedRecords / sizeof kPublishedRecords[0];

}  // namespace boardinit
