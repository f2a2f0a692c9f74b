#include "board/BoardIdentity.h"

// Placeholder until FRU identification lands: no name matched, so EcPresent stays as the caller set it.
void IdentifyBoard(PlatformInfo* Info) { (void)Info; }
