#include "run.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// DOS starts the program at 0100h with every segment register on the
// program segment prefix. The uninitialised data is zeroed four bytes a
// step: DOSBox paces a program by its steps, most of all at the start. The
// compiled code addresses memory and the stack in 32 bits, so the stack
// pointer's upper half must be clear.
//
// Two handlers of the program's own replace DOS's while it runs; DOS puts
// its own back when the program ends, from the copies it keeps in the
// program segment prefix (INT 23h at 000Eh, INT 24h at 0012h):
// - a critical error (a write-protected or empty drive) is answered Fail,
//   so that the DOS call fails and the run says what failed, rather than
//   asking "Abort, Retry, Ignore, Fail?" of a user a batch may not have;
// - Ctrl-C ends the program with status 1, so that a batch sees a failure.
//
// Handles 0, 1 and 2 that a parent left closed are opened on NUL first, so
// that no file the run opens takes their numbers, and no message goes into
// it. A last look for Ctrl-C (function 0Bh) before the end takes a key
// pressed late, so none is left for the next program.
asm(R"(
    .section .text.start,"ax",@progbits
    .code16
    .globl _start
_start:
    cld
    movw $__bss_start, %di
    movw $__bss_end + 3, %cx
    subw %di, %cx
    shrw $2, %cx
    xorl %eax, %eax
    rep stosl
    movzwl %sp, %esp
    xorw %bx, %bx
1:
    movw $0x4400, %ax
    int $0x21
    jnc 2f
    movw $0x3D02, %ax
    movw $belviko_nul, %dx
    int $0x21
2:
    incw %bx
    cmpw $3, %bx
    jb 1b
    movw $0x2524, %ax
    movw $belviko_critical_error, %dx
    int $0x21
    movw $0x2523, %ax
    movw $belviko_ctrl_c, %dx
    int $0x21
    calll belviko_dos_main
    pushw %ax
    movb $0x0B, %ah
    int $0x21
    popw %ax
    movb $0x4c, %ah
    int $0x21
belviko_nul:
    .asciz "NUL"
belviko_critical_error:
    movb $3, %al
    iret
belviko_ctrl_c:
    movw $0x4c01, %ax
    int $0x21
)");

// The entry on DOS, called by the start-up above once memory is set up: the
// one argument comes from the command tail in the program segment prefix,
// at most 126 characters after a length byte.
extern "C" int belviko_dos_main()
{
    static std::array<char, 128> argument{};
    const auto* tail = reinterpret_cast<const volatile unsigned char*>(std::uintptr_t{0x80});
    const std::size_t length = tail[0] < 127 ? tail[0] : 126;
    std::size_t at = 1;
    while (at <= length && (tail[at] == ' ' || tail[at] == '\t')) {
        ++at;
    }
    std::size_t size = 0;
    while (at <= length && tail[at] != ' ' && tail[at] != '\t' && tail[at] != '\r') {
        argument.at(size++) = static_cast<char>(tail[at++]);
    }
    const std::array<const char*, 2> args = {"BELVIKO.EXE", argument.data()};
    return belviko::run(std::span(args).first(size == 0 ? 1 : 2), 1);
}
