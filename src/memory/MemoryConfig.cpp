/*
 * Gathers what memory setup needs and writes it straight into blocks that already exist in the
 * policy-block table. It works in three stages: values that hold for any board (saved data, S3
 * values, fixed addresses, the memory clear request); then, if platform information is found, the
 * board's selections together with the setup options; and last the memory type reservations and a
 * HOB telling whether graphics is present. The context carries the options, processor identity and
 * guard from step to step. Later steps build on what earlier ones left in the context and the
 * blocks, so keep their order.
 */
#include "memory/MemoryConfig.h"

#include "board/PlatformInfo.h"
#include "meminit/MemoryInitCallTable.h"
#include "memory/BoardMemoryTables.h"
#include "memory/BuiltInSetupDefaults.h"
#include "memory/MemoryBlockOptions.h"
#include "memory/MemoryOverwrite.h"
#include "memory/MemoryTypeInformation.h"
#include "memory/OptionStores.h"
#include "memory/SettingsGuard.h"
#include "memory/SystemAgentOptions.h"
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"
#include "platform/Unaligned.h"
#include "platform/FieldStores.h"
#include "records/PolicyBlockTable.h"
#include "records/ProcessorIdentity.h"

namespace {

constexpr EFI_GUID MemoryConfigVariableGuid = {
    0xC94F8C4D, 0x9B9A, 0x45FE, {0x8A, 0x55, 0x23, 0x8B, 0x67, 0x30, 0x26, 0x43}};
constexpr EFI_GUID SaPegDataGuid = {0xB414CAF8, 0x8225, 0x4D6F, {0xB9, 0x18, 0xCD, 0xE5, 0xCB, 0x84, 0xCF, 0x0B}};
constexpr EFI_GUID S3MemoryVariableGuid = {
    0x973218B9, 0x1697, 0x432A, {0x8B, 0x34, 0x48, 0x84, 0xB5, 0xDF, 0xB3, 0x59}};

// Block ids in the order of Slots in FindBlocks: id 4 at index 2 lands in Memory, id 1 at index 3
// in Peg. Change both lists together, or a block ends up behind the wrong pointer.
constexpr UINT8 kBlockOrder[] = {0, 2, 4, 1, 9, 5, 8, 7};

// Fixed windows of the system agent, whatever the board: (offset, width, value).
struct FixedValue {
  UINT8 Offset;
  UINT8 Width;
  UINT32 Value;
  constexpr UINT8 Repeat() const { return 1; }
};
constexpr FixedValue kFixedSystemAgentValues[] = {
    {16, 4, 0xFED10000}, {20, 4, 0xFED18000}, {40, 4, 0xFED80000},
    {24, 4, 0xFED19000}, {28, 4, 0xEFA0},     {36, 4, 0x2000000},
};

bool FindBlocks(PolicyBlockTable* Table, MemoryConfigBlocks* Blocks) {
  UINT8** Slots[] = {&Blocks->SystemAgent, &Blocks->Graphics, &Blocks->Memory, &Blocks->Peg,
                     &Blocks->Block9,      &Blocks->CallTable, &Blocks->Vtd,   &Blocks->Block7};
  bool All = true;
  for (UINTN Index = 0; Index < sizeof kBlockOrder / sizeof kBlockOrder[0]; Index++) {
    void* Block = nullptr;
    // All comes last so that the lookup still runs after a miss; put first, one miss would leave
    // the later pointers null.
    All = !EFI_ERROR(GetPolicyBlock(Table, kBlockOrder[Index], &Block)) && Block != nullptr && All;
    *Slots[Index] = static_cast<UINT8*>(Block);
  }
  return All;
}

// The field receives the buffer's address, not the data, so the buffer has to outlive this step.
// Pointers are 32 bits wide here, so the cast loses nothing. When no buffer comes back, the field
// keeps its earlier value.
void StoreSavedData(const CHAR8* Name, const EFI_GUID* Guid, UINT8* Field) {
  UINTN Size = 0;
  void* Data = GetVariableWhole(Name, Guid, &Size);
  if (Data != nullptr) {
    WriteUnaligned32(Field, (UINT32)(UINTN)Data);
  }
}

void StoreS3Values(UINT8* SystemAgent) {
  UINT8 Values[24];
  UINTN Size = sizeof Values;
  // A short variable is as good as none: its values would be partly missing.
  if (EFI_ERROR(GetVariable("S3MemoryVariable", &S3MemoryVariableGuid, nullptr, &Size, Values)) ||
      Size != sizeof Values) {
    return;
  }
  // The variable holds three 64-bit values: bytes 0-7 go to offset 72, bytes 16-23 to 80, and of
  // the middle one just the low half, bytes 8-11, goes to 88.
  WriteUnaligned64(SystemAgent + kSaS3Value0Offset, ReadUnaligned64(Values));
  WriteUnaligned64(SystemAgent + kSaS3Value2Offset, ReadUnaligned64(Values + 16));
  WriteUnaligned32(SystemAgent + kSaS3Value1LowOffset, ReadUnaligned32(Values + 8));
}

void StoreFixedSystemAgentValues(UINT8* SystemAgent, const UINT8* Options) {
  SetBitGroup(SystemAgent + kSaFlagsFieldOffset, 7, 1, 1);
  WriteUnaligned8(SystemAgent + kSaBoardClassOffset, 0);
  // Either condition is enough; when neither holds, the field keeps its earlier value.
  if (OptionByte(Options, 231) == 1 || OptionByte(Options, 295) != 0) {
    WriteUnaligned32(SystemAgent + kSaRegion44Offset, 0x400000);
  }
  ApplyFieldStores(SystemAgent, Packed<kFixedSystemAgentValues>);
}

}  // namespace

EFI_STATUS MemoryConfigStep(PolicyBlockTable* Table) {
  static constexpr MemoryOptionSet kBuiltIn = {BuiltInSetupDefaults.Bytes, kBuiltInBlock9Enable,
                                               kBuiltInMessageMask};
  return MemoryConfigStepWithOptions(Table, &kBuiltIn);
}

EFI_STATUS MemoryConfigStepWithOptions(PolicyBlockTable* Table, const MemoryOptionSet* Options) {
  MemoryConfigContext Context = {Options, ProcessorSignature(), ProcessorStepping(), nullptr, 0};
  MemoryConfigBlocks Blocks;
  // The table is built complete or not at all; a table without these
  // blocks is not ours to write into.
  if (Table == nullptr || !FindBlocks(Table, &Blocks)) {
    return EFI_SUCCESS;
  }

  void* Variables = nullptr;
  LocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, &Variables);
  void* Guard = nullptr;
  // Null is how the context says there is no guard, so it is forced here instead of relying on
  // what a failed lookup leaves behind.
  if (EFI_ERROR(LocatePpi(&SettingsGuardPpiGuid, &Guard))) {
    Guard = nullptr;
  }
  Context.Guard = static_cast<const SettingsGuardPpi*>(Guard);

  StoreSavedData("MemoryConfig", &MemoryConfigVariableGuid, Blocks.SystemAgent + kSaSavedTrainingDataOffset);
  StoreSavedData("SaPegData", &SaPegDataGuid, Blocks.Peg + kPegSavedDataOffset);
  StoreS3Values(Blocks.SystemAgent);
  StoreFixedSystemAgentValues(Blocks.SystemAgent, Options->Setup);
  // Taking the request can clear its CMOS bit, so it is done once, and after the blocks are known
  // to exist; otherwise a request could be used up with nowhere to record it.
  SetBitGroup(Blocks.CallTable + kMemoryInitFlagsOffset, 0, 1, TakeMemoryClearRequest());

  PlatformInfo* Info = nullptr;
  // Without platform information the board and option steps are skipped together, while the stores
  // above and the steps below still happen.
  if (!EFI_ERROR(GetPlatformInfo(&Info)) && Info != nullptr) {
    const UINT16 BoardId = ReadUnaligned16(&Info->BoardId);
    ApplyBoardMemorySelections(&Blocks, BoardId);
    WriteUnaligned8(Blocks.Memory + kMemoryOffset196, 0xAA);
    ApplyGraphicsVtdPegOptions(&Blocks, &Context);
    // Runs after the PEG options, so the board's value stays in a field both write.
    // ApplyMemoryBlockOptions is the one step here given a writable context, and the late options
    // read GuardAnswer from it, so they come last.
    ApplyBoardPegValues(Blocks.Peg, Options->Setup, BoardId);
    ApplyMemoryBlockOptions(Blocks.Memory, &Context);
    ApplyLateSystemAgentOptions(&Blocks, &Context);
  }

  PublishMemoryTypeInformation(Blocks.CallTable, GetBootMode());

  // Offset 0 of PCI configuration space is the vendor ID, and a read with no device behind it
  // returns all ones.
  const UINT8 GraphicsPresent = MmioRead16(PciCfgAddress(0, 2, 0, 0)) != 0xFFFF ? 1 : 0;
  BuildGuidDataHob(&GraphicsPresentHobGuid, &GraphicsPresent, sizeof GraphicsPresent);
  return EFI_SUCCESS;
}
