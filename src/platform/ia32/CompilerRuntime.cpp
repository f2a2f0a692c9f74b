// What clang asks of a runtime library on i686-pc-windows-msvc, written
// here because the image links against nothing: memset/memcpy/memmove for
// struct copies and large zero-fills, and the 64-bit divide helpers
// (stdcall, operands on the stack, result in EDX:EAX).
//
// In assembly so that the compiler cannot turn a loop back into a call to itself.
__asm__(
    ".text\n"
    ".globl _memset\n"
    "_memset:\n"
    "  pushl %edi\n"
    "  movl 8(%esp), %edi\n"
    "  movzbl 12(%esp), %eax\n"
    "  movl 16(%esp), %ecx\n"
    "  cld\n"
    "  rep stosb\n"
    "  movl 8(%esp), %eax\n"
    "  popl %edi\n"
    "  ret\n"

    ".globl _memcpy\n"
    ".globl _memmove\n"
    "_memcpy:\n"
    "_memmove:\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%esp), %edi\n"
    "  movl 16(%esp), %esi\n"
    "  movl 20(%esp), %ecx\n"
    "  cmpl %esi, %edi\n"
    "  jbe 1f\n"
    // Destination above source: copy backwards so overlapping moves stay intact.
    "  leal -1(%esi,%ecx), %esi\n"
    "  leal -1(%edi,%ecx), %edi\n"
    "  std\n"
    "  rep movsb\n"
    "  cld\n"
    "  jmp 2f\n"
    "1:\n"
    "  cld\n"
    "  rep movsb\n"
    "2:\n"
    "  movl 12(%esp), %eax\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  ret\n"

    // unsigned 64 / 64 -> quotient in EDX:EAX, remainder in EBX:ECX (shared core).
    // Stack on entry to the core: dividend at 4(%esp) (after call: 8), divisor next.
    ".globl __aulldiv\n"
    "__aulldiv:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%esp), %eax\n"  // dividend low
    "  movl 20(%esp), %edx\n"  // dividend high
    "  movl 24(%esp), %ebx\n"  // divisor low
    "  movl 28(%esp), %ecx\n"  // divisor high
    "  call __bip_udivmod64\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret $16\n"

    ".globl __aullrem\n"
    "__aullrem:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%esp), %eax\n"
    "  movl 20(%esp), %edx\n"
    "  movl 24(%esp), %ebx\n"
    "  movl 28(%esp), %ecx\n"
    "  call __bip_udivmod64\n"
    "  movl %ebx, %eax\n"
    "  movl %ecx, %edx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret $16\n"

    // signed divide: divide magnitudes, then fix signs.
    ".globl __alldiv\n"
    "__alldiv:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebp\n"
    "  movl 20(%esp), %eax\n"
    "  movl 24(%esp), %edx\n"
    "  movl 28(%esp), %ebx\n"
    "  movl 32(%esp), %ecx\n"
    "  movl %edx, %ebp\n"
    "  xorl %ecx, %ebp\n"  // sign of the quotient in bit 31
    "  testl %edx, %edx\n"
    "  jns 3f\n"
    "  negl %eax\n"
    "  adcl $0, %edx\n"
    "  negl %edx\n"
    "3:\n"
    "  testl %ecx, %ecx\n"
    "  jns 4f\n"
    "  negl %ebx\n"
    "  adcl $0, %ecx\n"
    "  negl %ecx\n"
    "4:\n"
    "  call __bip_udivmod64\n"
    "  testl %ebp, %ebp\n"
    "  jns 5f\n"
    "  negl %eax\n"
    "  adcl $0, %edx\n"
    "  negl %edx\n"
    "5:\n"
    "  popl %ebp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret $16\n"

    ".globl __allrem\n"
    "__allrem:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebp\n"
    "  movl 20(%esp), %eax\n"
    "  movl 24(%esp), %edx\n"
    "  movl 28(%esp), %ebx\n"
    "  movl 32(%esp), %ecx\n"
    "  movl %edx, %ebp\n"  // remainder takes the dividend's sign
    "  testl %edx, %edx\n"
    "  jns 6f\n"
    "  negl %eax\n"
    "  adcl $0, %edx\n"
    "  negl %edx\n"
    "6:\n"
    "  testl %ecx, %ecx\n"
    "  jns 7f\n"
    "  negl %ebx\n"
    "  adcl $0, %ecx\n"
    "  negl %ecx\n"
    "7:\n"
    "  call __bip_udivmod64\n"
    "  movl %ebx, %eax\n"
    "  movl %ecx, %edx\n"
    "  testl %ebp, %ebp\n"
    "  jns 8f\n"
    "  negl %eax\n"
    "  adcl $0, %edx\n"
    "  negl %edx\n"
    "8:\n"
    "  popl %ebp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret $16\n"

    // EDX:EAX / ECX:EBX by restoring shift-subtract, 64 rounds.
    // Out: quotient EDX:EAX, remainder ECX:EBX. Clobbers ESI, EDI.
    // A zero divisor yields quotient all-ones and remainder = dividend
    // instead of a divide fault.
    "__bip_udivmod64:\n"
    "  pushl %ebp\n"
    "  pushl %ecx\n"  // divisor high at 4(%esp)
    "  pushl %ebx\n"  // divisor low at 0(%esp)
    "  xorl %esi, %esi\n"  // remainder low
    "  xorl %edi, %edi\n"  // remainder high
    "  movl $64, %ebp\n"
    "9:\n"
    "  shll $1, %eax\n"
    "  rcll $1, %edx\n"
    "  rcll $1, %esi\n"
    "  rcll $1, %edi\n"
    "  jc 10f\n"  // the remainder outgrew 64 bits: it exceeds any divisor
    "  cmpl 4(%esp), %edi\n"
    "  jb 11f\n"
    "  ja 10f\n"
    "  cmpl 0(%esp), %esi\n"
    "  jb 11f\n"
    "10:\n"
    "  subl 0(%esp), %esi\n"
    "  sbbl 4(%esp), %edi\n"
    "  orl $1, %eax\n"
    "11:\n"
    "  decl %ebp\n"
    "  jnz 9b\n"
    "  movl %esi, %ebx\n"
    "  movl %edi, %ecx\n"
    "  addl $8, %esp\n"
    "  popl %ebp\n"
    "  ret\n"

    // 64 x 64 -> low 64 bits.
    ".globl __allmul\n"
    "__allmul:\n"
    "  pushl %ebx\n"
    "  movl 8(%esp), %eax\n"   // a low
    "  movl 16(%esp), %ebx\n"  // b low
    "  movl 12(%esp), %ecx\n"  // a high
    "  imull %ebx, %ecx\n"     // a high * b low
    "  movl 20(%esp), %edx\n"  // b high
    "  imull %eax, %edx\n"     // a low * b high
    "  addl %edx, %ecx\n"
    "  mull %ebx\n"            // a low * b low -> EDX:EAX
    "  addl %ecx, %edx\n"
    "  popl %ebx\n"
    "  ret $16\n");
