#include "memory/MemoryConfig.h"

// Placeholder until the memory configuration step lands.
EFI_STATUS MemoryConfigStep(PolicyBlockTable* Table) {
  (void)Table;
  return EFI_SUCCESS;
}
