/*
 * Turns setup options and two setup variables into fields of the graphics, VT-d, PEG and
 * system-agent blocks and of blocks 7 and 9. Plain copies are rows applied by ApplyOptionStores;
 * values that depend on a condition, a sign or the processor are worked out in code.
 * ApplyLateSystemAgentOptions needs the guard's answer in the context, so it must run after that
 * has been obtained. Words shared by several settings are updated by bit group, so bits stored
 * earlier survive.
 */
#include "memory/SystemAgentOptions.h"

#include "memory/MemoryConfigContext.h"
#include "memory/OptionStores.h"
#include "platform/FirmwareServices.h"
#include "platform/Unaligned.h"
#include "records/ProcessorIdentity.h"

namespace {

constexpr UINT32 kGraphicsFlagsOffset = 8;
constexpr UINT32 kGraphicsWindowAOffset = 16;
constexpr UINT32 kGraphicsWindowA = 0xDF000000;
constexpr UINT32 kVtdFlagsOffset = 8;
constexpr UINT32 kVtdBaseAOffset = 12;
constexpr UINT32 kVtdBaseBOffset = 16;
constexpr UINT32 kPegPowerOffset = 32;
constexpr UINT32 kBlockWordOffset = 8;  // blocks 7 and 9

// Apart from offset 12, these rows share the 32-bit word at offset 8: bits 4-6 come from option
// 259, bits 7-8 from 265, bits 9-15 from 65, and byte 10, which is bits 16-23, from 221. Bit 3 and
// bits 24-26 are left to ApplyGraphicsVtdPegOptions.
constexpr OptionStore kGraphicsOptions[] = {
    {221, 10, kStore8, 0}, Bits(265, 8, 7, 2), Bits(259, 8, 4, 3), Bits(65, 8, 9, 7), {64, 12, kStore16From8, 0},
};

// A run keeps its bytes in order, so options 166-173 fill offsets 86-93. Options 192-194 go to
// 139-141 but 195-197 to 136-138, the later options taking the lower offsets.
constexpr OptionStore kPegOptions[] = {
    {237, 124, kStore8, 0}, Bit(92, 12, 3), Bit(93, 12, 4), Bit(94, 12, 5), Bit(178, 12, 28),
    // DMI lanes, then the PEG lanes' and root ports' values.
    {241, 20, kStoreRun, 4}, {245, 24, kStoreRun, 4}, {249, 28, kStoreRun, 4}, {253, 36, kStoreRun, 2},
    {166, 86, kStoreRun, 8}, {105, 128, kStoreRun, 3}, {192, 139, kStoreRun, 3}, {195, 136, kStoreRun, 3},
    {198, 142, kStore16, 0}, {200, 144, kStore16, 0}, {202, 146, kStore16, 0},
};

// Reads a variable of at most Size bytes; the number of bytes read, 0 when it cannot be read.
UINTN ReadSmallVariable(const CHAR8* Name, void* Buffer, UINTN Size) {
  // DataSize goes in as the buffer's capacity and comes back as the variable's length, which tells
  // the caller how many bytes it can rely on.
  UINTN DataSize = Size;
  if (EFI_ERROR(GetVariable(Name, &SetupTechnologiesGuid, nullptr, &DataSize, Buffer)) || DataSize > Size) {
    return 0;
  }
  return DataSize;
}

void ApplyVtd(UINT8* Vtd, const UINT8* Options) {
  UINT8 Technologies[12] = {};
  // Without a readable byte 1 remapping stays off: no engine is enabled on a setting nobody made.
  const bool Disabled = ReadSmallVariable("IntelTechnologiesOptions", Technologies, sizeof Technologies) < 2 ||
                        Technologies[1] == 0;
  SetBitGroup(Vtd + kVtdFlagsOffset, 0, 1, Disabled ? 1u : 0u);
  SetBitGroup(Vtd + kVtdFlagsOffset, 1, 1, OptionByte(Options, 232));
  if (Disabled) {
    WriteUnaligned32(Vtd + kVtdBaseAOffset, 0);
    WriteUnaligned32(Vtd + kVtdBaseBOffset, 0);
    // Replaces the value of option 232 stored above: with remapping off, bit 1 is 1 whatever the
    // option says.
    SetBitGroup(Vtd + kVtdFlagsOffset, 1, 1, 1);
  } else {
    WriteUnaligned32(Vtd + kVtdBaseAOffset, kVtdBaseA);
    WriteUnaligned32(Vtd + kVtdBaseBOffset, kVtdBaseB);
  }
}

// A 16-bit option, negated when its sign option is 1.
void StoreSigned16(UINT8* Field, const UINT8* Options, UINT16 Option, UINT16 SignOption) {
  const UINT16 Value = Option16(Options, Option);
  // Negation is two's complement in 16 bits: 50 becomes 0xFFCE. A sign option other than 1 leaves
  // the value as it is.
  WriteUnaligned16(Field, OptionByte(Options, SignOption) == 1 ? (UINT16)(0u - Value) : Value);
}

// Bit Bit of word 8 from an option; then one of two 16-bit fields takes its option and the other 0.
void StoreSelected16(UINT8* Block, const UINT8* Options, UINT16 BitOption, UINT8 Bit, UINT32 SetOffset,
                     UINT16 SetOption, UINT32 ClearOffset, UINT16 ClearOption) {
  SetBitGroup(Block + kBlockWordOffset, Bit, 1, OptionByte(Options, BitOption));
  // The choice is read back from the stored bit, so just bit 0 of the option counts and a value of
  // 2 acts like 0. With option 432 at 1, offset 14 takes option 436 and offset 16 becomes 0; at 0,
  // offset 14 becomes 0 and offset 16 takes option 438.
  const bool Set = (ReadUnaligned32(Block + kBlockWordOffset) & (1u << Bit)) != 0;
  WriteUnaligned16(Block + SetOffset, Set ? Option16(Options, SetOption) : 0);
  WriteUnaligned16(Block + ClearOffset, Set ? 0 : Option16(Options, ClearOption));
}

void ApplyBlock9(UINT8* Block9, const MemoryConfigContext* Context) {
  const UINT8* Options = Context->Options->Setup;
  SetBitGroup(Block9 + kBlockWordOffset, 0, 1, Context->Options->Block9Enable);
  // A nonzero guard answer overrides the enable option, so the bit just set is cleared again with
  // the rest. The built-in enable is 0, so the module's own options take this path.
  if ((ReadUnaligned32(Block9 + kBlockWordOffset) & 1u) == 0 || Context->GuardAnswer != 0) {
    SetBitGroup(Block9 + kBlockWordOffset, 0, 3, 0);
    WriteUnaligned8(Block9 + 6, 0);
    // Seven 16-bit fields, offsets 12 to 24, the same ones the enabled path fills.
    for (UINT32 Offset = 12; Offset <= 24; Offset += 2) {
      WriteUnaligned16(Block9 + Offset, 0);
    }
    return;
  }
  StoreSigned16(Block9 + 24, Options, 425, 427);
  WriteUnaligned8(Block9 + 6, OptionByte(Options, 431));
  StoreSelected16(Block9, Options, 432, 1, 14, 436, 16, 438);
  StoreSigned16(Block9 + 12, Options, 433, 435);
  WriteUnaligned8(Block9 + 27, OptionByte(Options, 440));
  StoreSelected16(Block9, Options, 441, 2, 20, 445, 22, 447);
  StoreSigned16(Block9 + 18, Options, 442, 444);
  WriteUnaligned8(Block9 + 26, OptionByte(Options, 1));
}

}  // namespace

// Options 1 to 11 count down in the high byte: 1 gives 0x0C00 and 11 gives 0x0200. Zero stays 0,
// and anything above 11 gives 0x0400.
UINT16 SystemAgentOffset68(UINT8 Option269) {
  if (Option269 == 0) {
    return 0;
  }
  return Option269 <= 11 ? (UINT16)((13u - Option269) << 8) : (UINT16)0x0400;
}

void ApplyGraphicsVtdPegOptions(const MemoryConfigBlocks* Blocks, const MemoryConfigContext* Context) {
  const UINT8* Options = Context->Options->Setup;
  UINT8* Graphics = Blocks->Graphics;
  ApplyOptionStores(Graphics, Options, kGraphicsOptions);
  WriteUnaligned32(Graphics + kGraphicsWindowAOffset, kGraphicsWindowA);
  // Bit 3 from the option, bits 24-25 set and bit 26 cleared, in one store.
  const UINT32 Flags = ReadUnaligned32(Graphics + kGraphicsFlagsOffset);
  WriteUnaligned32(Graphics + kGraphicsFlagsOffset,
                   (Flags & ~0x07000008u) | 0x03000000u | ((OptionByte(Options, 69) & 1u) << 3));

  ApplyVtd(Blocks->Vtd, Options);

  UINT8* Peg = Blocks->Peg;
  ApplyOptionStores(Peg, Options, kPegOptions);
  // A missing variable must not look like a setting of 0: the field becomes 0 when one byte was
  // read and that byte is 0, and 2 in all other cases.
  UINT8 PowerManagement = 0xFF;
  const bool Off = ReadSmallVariable("PciePwrMgmt", &PowerManagement, 1) == 1 && PowerManagement == 0;
  WriteUnaligned32(Peg + kPegPowerOffset, Off ? 0u : 2u);
}

void ApplyLateSystemAgentOptions(const MemoryConfigBlocks* Blocks, const MemoryConfigContext* Context) {
  const UINT8* Options = Context->Options->Setup;
  WriteUnaligned16(Blocks->SystemAgent + kSaOffset68, SystemAgentOffset68(OptionByte(Options, 269)));
  ApplyBlock9(Blocks->Block9, Context);
  SetBitGroup(Blocks->Block7 + kBlockWordOffset, 0, 1, OptionByte(Options, 227));

  UINT8* SaFlags = Blocks->SystemAgent + kSaFlagsFieldOffset;
  // Signature and stepping are compared separately, so other steppings of the same processor use
  // option 229.
  const bool SteppingTwo = Context->Signature == kProcessorSignature406E0 && Context->Stepping == 2;
  // These groups touch bits 2, 4, 8 and 9, leaving intact bit 7, which StoreFixedSystemAgentValues
  // set earlier in the same word.
  SetBitGroup(SaFlags, 8, 2, OptionByte(Options, SteppingTwo ? 230 : 229));
  SetBitGroup(SaFlags, 2, 1, OptionByte(Options, 224));
  SetBitGroup(SaFlags, 4, 1, OptionByte(Options, 417));
}
