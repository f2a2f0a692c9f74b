#include "policy/CpuPolicy.h"

// Placeholder until the CPU policy lands: no record is built.
EFI_STATUS BuildCpuPolicy(void** Record) {
  *Record = nullptr;
  return EFI_OUT_OF_RESOURCES;
}
