#include "frame/BootMode.h"

// Placeholder until the boot-mode decision lands: the incoming mode stands.
EFI_STATUS DetermineBootMode() { return EFI_SUCCESS; }
