#include "policy/PchConfig.h"

// Placeholders until the PCH policy record lands: no record is built.
EFI_STATUS BuildPchConfig(void** Record) {
  *Record = nullptr;
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS CompletePchConfig(void* Record) {
  (void)Record;
  return EFI_SUCCESS;
}
