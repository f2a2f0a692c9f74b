// Policy block 5 and the board memory buffers it points to.
#pragma once

#include "tools/boardinit/RecordLayout.h"

namespace boardinit {

extern const RecordLayout kMemoryInitCallTableLayout;

}  // namespace boardinit
