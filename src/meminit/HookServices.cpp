// Hooks of the training code: pass-through values, the training event,
// checkpoints, debug text and the random source.
#include "meminit/MemInitServices.h"
#include "meminit/MemoryInitCallTable.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "platform/Unaligned.h"
#include "records/PolicyBlockTable.h"
#include "records/PolicyRecords.h"

namespace meminit {

namespace {

constexpr UINT32 kTrainingEventCall = 0x43;
constexpr UINT32 kCheckpointContextOffset = 9412;
constexpr UINT32 kCheckpointMchRegister = 0x5428;
constexpr UINT16 kCheckpointLowPort = 0x80;
constexpr UINT16 kCheckpointHighPort = 0x81;
constexpr UINT32 kRandomAttempts = 0x800000;

// Block is written only when both lookups succeed; on failure the caller's pointer keeps its value
// and the status of the failed lookup is returned.
EFI_STATUS FindPublishedBlock(UINT16 Id, UINT8** Block) {
  void* Table = nullptr;
  EFI_STATUS Status = LocatePpi(&EarlySiliconPolicyGuid, &Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  void* Found = nullptr;
  Status = GetPolicyBlock(static_cast<PolicyBlockTable*>(Table), Id, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Block = static_cast<UINT8*>(Found);
  return EFI_SUCCESS;
}

}  // namespace

UINT32 EFIAPI PassValueHook(void* Context, UINT32 Value) {
  (void)Context;
  return Value;
}

// Grants the request whatever the current value is: Current 3 and Requested 5 give 5.
UINT32 EFIAPI PassRequestHook(void* Context, UINT32 Current, UINT32 Requested) {
  (void)Context;
  (void)Current;
  return Requested;
}

// Returns 0 on every path, so the caller cannot tell whether a handler ran.
UINT32 EFIAPI TrainingEventHook(void* Context, UINT32 Event) {
  UINT8* Block = nullptr;
  if (EFI_ERROR(FindPublishedBlock(kMemoryInitCallTableBlockId, &Block))) {
    return 0;
  }
  // The address is looked up afresh on each call, so a handler stored in the block after
  // publication is still found. Zero means none is set.
  const UINT32 Handler = ReadUnaligned32(Block + kTrainingEventHandlerOffset);
  if (Event == kTrainingEventCall && Handler != 0) {
    reinterpret_cast<TrainingEventHandler>((UINTN)Handler)(Context);
  }
  return 0;
}

// Code is cut to 16 bits: 0x12345 becomes 0x2345, with 0x23 sent to port 0x81 and 0x45 to port
// 0x80. The context and port writes happen before the policy lookup, so they take place even when
// that lookup fails and its error is returned.
EFI_STATUS EFIAPI ReportCheckpoint(void* Context, UINT32 Code) {
  const UINT16 Checkpoint = (UINT16)Code;
  if (Context != nullptr) {
    WriteUnaligned16(static_cast<UINT8*>(Context) + kCheckpointContextOffset, Checkpoint);
  }
  ::IoWrite8(kCheckpointHighPort, (UINT8)(Checkpoint >> 8));
  ::IoWrite8(kCheckpointLowPort, (UINT8)Checkpoint);
  UINT8* Block = nullptr;
  const EFI_STATUS Status = FindPublishedBlock(kSystemAgentBlockId, &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 MchBar = ReadUnaligned32(Block + kSystemAgentMchBarOffset);
  ::MmioWrite16(MchBar + kCheckpointMchRegister, Checkpoint);
  // Success returns the checkpoint itself, so a nonzero result does not mean failure. Error
  // statuses have their top bit set, which a 16-bit value cannot reach.
  return Checkpoint;
}

// The module produces no text output.
void EFIAPI DebugMessage(const CHAR8* Text) { (void)Text; }

UINT32 EFIAPI GetRandom32() {
  UINT32 Value = 0;
  // Ends at the first successful draw. The bound keeps a source that never delivers from hanging
  // the caller, who gets no separate sign of failure.
  for (UINT32 Attempt = 0; Attempt < kRandomAttempts; Attempt++) {
    if (ReadRandom32(&Value)) {
      break;
    }
  }
  return Value;
}

}  // namespace meminit
