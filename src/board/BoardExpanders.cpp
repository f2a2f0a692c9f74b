#include "board/BoardExpanders.h"

// Placeholder until the I/O-expander programming lands.
void ProgramBoardExpanders(const PlatformInfo* Info) { (void)Info; }
