#include "frame/DefaultStore.h"

// Placeholder until the default variable store lands.
EFI_STATUS PublishDefaultStore() { return EFI_SUCCESS; }
