// What a DOS program needs beneath the C++ it is written in, in three parts:
// the start-up, which calls the entry belviko_dos_main (src/main/dos.cpp);
// the few C library calls the compiler emits; and the C++ runtime's own
// needs, a small heap and an end for the library's errors. Everything lives
// in one 64 KiB segment.

#include "host.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

// --- Start-up ---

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

// --- The C library calls the compiler emits ---

extern "C" {

void* memcpy(void* to, const void* from, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = in[i];
    }
    return to;
}

void* memmove(void* to, const void* from, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    if (out < in) {
        return memcpy(to, from, size);
    }
    for (std::size_t i = size; i != 0; --i) {
        out[i - 1] = in[i - 1];
    }
    return to;
}

void* memset(void* to, int value, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<unsigned char>(value);
    }
    return to;
}

int memcmp(const void* a, const void* b, std::size_t size)
{
    const auto* left = static_cast<const unsigned char*>(a);
    const auto* right = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < size; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

std::size_t strlen(const char* text)
{
    std::size_t size = 0;
    while (text[size] != '\0') {
        ++size;
    }
    return size;
}

} // extern "C"

// --- The C++ runtime's needs: an end for the library's errors, a heap ---

namespace {

[[noreturn]] void exit_with(std::uint8_t status)
{
    asm volatile("int $0x21" : : "a"(std::uint16_t{0x4C00U} | status));
    __builtin_unreachable();
}

// The library reports a misuse or a lack of memory by a call that must not
// return: the run ends as every failure does.
[[noreturn]] void give_up()
{
    belviko::host::say(1, "Out of memory\n  Exiting!!!!\n");
    exit_with(1);
}

// A run holds a few strings of at most a few hundred bytes each; they are
// freed in the reverse order of their making, which the heap takes back.
constexpr std::size_t heap_size = 3584;
alignas(4) unsigned char heap[heap_size]; // NOLINT(modernize-avoid-c-arrays)
std::size_t heap_top = 0;

constexpr std::size_t header = 4; // each block's size, before it

} // namespace

void* operator new(std::size_t size)
{
    const std::size_t rounded = (size + 3U) & ~std::size_t{3};
    if (rounded < size || heap_size - heap_top < header + rounded) {
        give_up();
    }
    unsigned char* block = heap + heap_top;
    *reinterpret_cast<std::size_t*>(block) = rounded;
    heap_top += header + rounded;
    return block + header;
}

void operator delete(void* pointer) noexcept
{
    if (pointer == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(pointer) - header;
    const std::size_t rounded = *reinterpret_cast<std::size_t*>(block);
    // Only the newest block goes back; the rest wait for the run's end.
    if (block + header + rounded == heap + heap_top) {
        heap_top = static_cast<std::size_t>(block - heap);
    }
}

void operator delete(void* pointer, std::size_t /*size*/) noexcept
{
    operator delete(pointer);
}

namespace std {

void __throw_bad_alloc()
{
    give_up();
}

void __throw_length_error(const char* /*what*/)
{
    give_up();
}

void __throw_logic_error(const char* /*what*/)
{
    give_up();
}

void __throw_out_of_range_fmt(const char* /*format*/, ...)
{
    give_up();
}

} // namespace std
