/*
 * Runs at module entry: it places three PCI function windows, does the early PCH setup, programs
 * timer counter 1 and registers two notifies. The larger part of the work waits for those
 * notifies, in OnVariablePpiReady and OnPermanentMemoryReady.
 */
#include "frame/FrameDescriptors.h"
#include "pch/PchInit.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINT8 kMeDevice = 22;
// Each function's window is one 4 KiB page at kMeWindowBase + (Page << 12).
constexpr UINT32 kMeWindowBase = 0xFED10001;
constexpr struct {
  UINT8 Function;
  UINT8 Page;
} kMeDeviceWindows[] = {{0, 0xA}, {1, 0xB}, {4, 0xC}};  // 0xFED1A000, 0xFED1B000, 0xFED1C000
constexpr UINT32 kMemorySpaceAndBusMaster = 6;

constexpr UINT16 kPitControlPort = 0x43;
constexpr UINT16 kPitCounter1Port = 0x41;
constexpr UINT8 kPitCounter1LowByteMode2 = 0x54;
constexpr UINT8 kPitCounter1Count = 0x12;

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE FileHandle, PEI_SERVICES_PTR PeiServices) {
  (void)FileHandle;
  (void)PeiServices;

  for (const auto& Window : kMeDeviceWindows) {
    MmioWrite32(PciCfgAddress(0, kMeDevice, Window.Function, 0x10), kMeWindowBase + ((UINT32)Window.Page << 12));
    // Written after the base, so that memory decoding starts at the new address.
    MmioWrite32(PciCfgAddress(0, kMeDevice, Window.Function, 0x04), kMemorySpaceAndBusMaster);
  }

  EarlyPchInit();

  // The control word must come first: 0x54 selects counter 1, low byte only, mode 2, so the single
  // data byte 0x12 is the whole count, 18.
  IoWrite8(kPitControlPort, kPitCounter1LowByteMode2);
  IoWrite8(kPitCounter1Port, kPitCounter1Count);

  NotifyPpi(&VariableReadyNotify);
  return NotifyPpi(&MemoryReadyNotify);
}
