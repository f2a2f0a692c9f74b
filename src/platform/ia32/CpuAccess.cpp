// Firmware backend of the hardware and services primitives. Each
// instruction that the emulator cannot hook by itself (RDTSC, RDMSR,
// WRMSR, the CR4 moves, GETSEC, RDRAND) sits in its own small function so
// there are few sites to find.
#include "platform/FirmwareServices.h"
#include "platform/HardwareAccess.h"

// The instructions the emulator carries out itself stay in functions of
// their own names, whatever the optimiser (link-time optimisation included)
// would inline: the emulator finds them by these names. Port, CPUID and
// marked device-memory instructions it finds wherever they are. Every
// primitive keeps an out-of-line copy with the C calling convention, so
// tests can call it.
#define HARDWARE_SITE __attribute__((noinline, used))
#define HARDWARE_PRIMITIVE __attribute__((used))

PEI_SERVICES_PTR GetPeiServices() {
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT32 Base;
  } Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return *reinterpret_cast<PEI_SERVICES_PTR*>(Idtr.Base - sizeof(UINT32));
}

HARDWARE_PRIMITIVE UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

HARDWARE_PRIMITIVE UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

HARDWARE_PRIMITIVE UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

HARDWARE_PRIMITIVE void IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

HARDWARE_PRIMITIVE void IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

HARDWARE_PRIMITIVE void IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// Device memory is reached with an explicit DS override (a 0x3E prefix,
// which changes nothing in flat protected mode and which the compiler never
// emits by itself): wherever the optimiser inlines these accesses, the
// emulator tells them from a stray pointer into device space by the prefix.
HARDWARE_PRIMITIVE UINT8 MmioRead8(UINTN Address) {
  UINT8 Value;
  __asm__ __volatile__("movb %%ds:%1, %0" : "=q"(Value) : "m"(*reinterpret_cast<volatile UINT8*>(Address)) : "memory");
  return Value;
}

HARDWARE_PRIMITIVE UINT16 MmioRead16(UINTN Address) {
  UINT16 Value;
  __asm__ __volatile__("movw %%ds:%1, %0" : "=r"(Value) : "m"(*reinterpret_cast<volatile UINT16*>(Address)) : "memory");
  return Value;
}

HARDWARE_PRIMITIVE UINT32 MmioRead32(UINTN Address) {
  UINT32 Value;
  __asm__ __volatile__("movl %%ds:%1, %0" : "=r"(Value) : "m"(*reinterpret_cast<volatile UINT32*>(Address)) : "memory");
  return Value;
}

// IA-32 has no general-purpose 64-bit load; MMX MOVQ is the one single
// 64-bit access that writes nothing back (CMPXCHG8B would).
HARDWARE_SITE UINT64 MmioRead64(UINTN Address) {
  UINT64 Value;
  __asm__ __volatile__("movq (%1), %%mm0\n\tmovq %%mm0, %0\n\temms" : "=m"(Value) : "r"(Address) : "memory");
  return Value;
}

HARDWARE_PRIMITIVE void MmioWrite8(UINTN Address, UINT8 Value) {
  __asm__ __volatile__("movb %0, %%ds:%1" : : "q"(Value), "m"(*reinterpret_cast<volatile UINT8*>(Address)) : "memory");
}

HARDWARE_PRIMITIVE void MmioWrite16(UINTN Address, UINT16 Value) {
  __asm__ __volatile__("movw %0, %%ds:%1" : : "r"(Value), "m"(*reinterpret_cast<volatile UINT16*>(Address)) : "memory");
}

HARDWARE_PRIMITIVE void MmioWrite32(UINTN Address, UINT32 Value) {
  __asm__ __volatile__("movl %0, %%ds:%1" : : "r"(Value), "m"(*reinterpret_cast<volatile UINT32*>(Address)) : "memory");
}

HARDWARE_SITE void MmioWrite64(UINTN Address, UINT64 Value) {
  __asm__ __volatile__("movq %0, %%mm0\n\tmovq %%mm0, (%1)\n\temms" : : "m"(Value), "r"(Address) : "memory");
}

HARDWARE_SITE UINT64 ReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

HARDWARE_SITE void WriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
}

HARDWARE_PRIMITIVE void CpuId(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 A, B, C, D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

HARDWARE_SITE UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

HARDWARE_SITE UINTN ReadCr4() {
  UINTN Value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

HARDWARE_SITE void WriteCr4(UINTN Value) { __asm__ __volatile__("mov %0, %%cr4" : : "r"(Value) : "memory"); }

HARDWARE_SITE UINT32 GetSecCapabilities(UINT32 Index) {
  UINT32 Eax;
  __asm__ __volatile__("getsec" : "=a"(Eax) : "a"(0u), "b"(Index));
  return Eax;
}

HARDWARE_SITE bool ReadRandom32(UINT32* Value) {
  UINT32 Random;
  UINT8 Ready;
  __asm__ __volatile__("rdrand %0\n\tsetc %1" : "=r"(Random), "=qm"(Ready) : : "cc");
  *Value = Random;
  return Ready != 0;
}

HARDWARE_SITE void CpuPause() { __asm__ __volatile__("pause"); }

HARDWARE_SITE void CpuDeadLoop() {
  for (;;) {
    __asm__ __volatile__("hlt");
  }
}
