/*
 * Resets the machine with one write to port 0xCF9, then loops so that no further code runs.
 */
#include "frame/FrameDescriptors.h"
#include "platform/HardwareAccess.h"

namespace {
constexpr UINT16 kResetControlPort = 0xCF9;
constexpr UINT8 kFullReset = 0x0E;
}  // namespace

EFI_STATUS EFIAPI ResetSystem(PEI_SERVICES_PTR PeiServices) {
  (void)PeiServices;
  IoWrite8(kResetControlPort, kFullReset);
  CpuDeadLoop();
}
