#include "host.hpp"

#include <algorithm>
#include <cstdint>

// The fast path on DOS. Under DOSBox the number of INT 21h calls, not the
// bytes, sets the speed, and the program's own segment holds no buffer of
// the largest size one call takes. So the data goes through a buffer in the
// segment past the program's: the memory DOS gave the program with it (the
// MZ header asks for all there is), up to the top the program segment
// prefix names. The bytes never pass through C++: each call points DS:DX
// at the buffer.
namespace belviko::host::fast {

namespace {

// The most one DOS call moves.
constexpr std::uint16_t far_size = 0xFE00;

// The program's segment: code, data and stack, 64 KiB.
constexpr std::uint16_t own_paragraphs = 0x1000;

// The buffer's segment, or 0 where DOS gave the program too little memory
// past its own segment: the copy then goes through the near buffer.
std::uint16_t far_segment()
{
    std::uint16_t own = 0;
    asm("movw %%ds, %0" : "=r"(own));
    // The program segment prefix's word at 0002h: the segment past the
    // memory the program was given.
    const auto top = *reinterpret_cast<const volatile std::uint16_t*>(std::uintptr_t{2});
    const auto segment = static_cast<std::uint16_t>(own + own_paragraphs);
    const bool room = segment > own && top > segment && top - segment >= far_size / 16;
    return room ? segment : 0;
}

// Why a pass of calls ended.
enum class Pass : std::uint8_t { moved, ended, read_failed, write_failed, write_short };

// The loop both passes run, in two halves around what the copy adds:
// DS:0000 is the buffer; ESI counts down the bytes left; ECX, the bytes of
// the next call, at most far_size; DL, why the pass ended (a Pass). Under
// DOSBox every instruction between two calls costs time, most of all while
// it paces a program that does little else, so the loop is this and no
// more. On DOS a write that takes less than it was given has found the disk
// full, and is not tried again: DOSBox would take a few bytes more into a
// buffer of its own each time, and drop them.
#define BELVIKO_PASS_HEAD                                                                          \
    "pushw %%ds\n\t"                                                                               \
    "movw %%ax, %%ds\n"                                                                            \
    "1:\n\t"                                                                                       \
    "movl %%esi, %%ecx\n\t"                                                                        \
    "cmpl $0xFE00, %%ecx\n\t"                                                                      \
    "jbe 2f\n\t"                                                                                   \
    "movl $0xFE00, %%ecx\n"                                                                        \
    "2:\n\t"                                                                                       \
    "xorl %%edx, %%edx\n\t" /* moved; and the buffer's offset */                                   \
    "testl %%ecx, %%ecx\n\t"                                                                       \
    "jz 9f\n\t"
#define BELVIKO_PASS_WRITE                                                                         \
    "movb $0x40, %%ah\n\t"                                                                         \
    "int $0x21\n\t"                                                                                \
    "movb $3, %%dl\n\t" /* write_failed */                                                         \
    "jc 9f\n\t"                                                                                    \
    "movb $4, %%dl\n\t" /* write_short */                                                          \
    "cmpw %%cx, %%ax\n\t"                                                                          \
    "jne 9f\n\t"                                                                                   \
    "movzwl %%cx, %%ecx\n\t"                                                                       \
    "subl %%ecx, %%esi\n\t"                                                                        \
    "jmp 1b\n"                                                                                     \
    "9:\n\t"                                                                                       \
    "popw %%ds"

// Reads up to far_size bytes and writes them, until `left` bytes have moved,
// the input ends or a call fails or writes less than it was given. `left`
// counts down; `put` is what the last write took.
Pass move_pass(std::uint16_t segment, std::uint16_t input, std::uint16_t output,
               std::uint32_t& left, std::uint16_t& put)
{
    std::uint32_t ax = segment;
    std::uint32_t cx = 0;
    std::uint32_t dx = 0;
    std::uint32_t handles = (std::uint32_t{output} << 16U) | input;
    asm volatile(BELVIKO_PASS_HEAD "movw %%di, %%bx\n\t"
                                   "movb $0x3F, %%ah\n\t"
                                   "int $0x21\n\t"
                                   "movb $2, %%dl\n\t" // read_failed
                                   "jc 9f\n\t"
                                   "movb $1, %%dl\n\t" // ended
                                   "testw %%ax, %%ax\n\t"
                                   "jz 9f\n\t"
                                   "movw %%ax, %%cx\n\t"
                                   "movl %%edi, %%ebx\n\t"
                                   "shrl $16, %%ebx\n\t"
                                   "xorw %%dx, %%dx\n\t" BELVIKO_PASS_WRITE
                 : "+a"(ax), "+c"(cx), "+d"(dx), "+S"(left), "+D"(handles)
                 :
                 : "ebx", "cc", "memory");
    put = static_cast<std::uint16_t>(ax);
    return static_cast<Pass>(dx & 0xFFU);
}

// Writes the buffer until `left` bytes are written or a write fails or
// takes less than it was given: the same loop, less the read.
Pass fill_pass(std::uint16_t segment, std::uint16_t output, std::uint32_t& left, std::uint16_t& put)
{
    std::uint32_t ax = segment;
    std::uint32_t cx = 0;
    std::uint32_t dx = 0;
    asm volatile(BELVIKO_PASS_HEAD BELVIKO_PASS_WRITE
                 : "+a"(ax), "+c"(cx), "+d"(dx), "+S"(left)
                 : "b"(output)
                 : "cc", "memory");
    put = static_cast<std::uint16_t>(ax);
    return static_cast<Pass>(dx & 0xFFU);
}

#undef BELVIKO_PASS_HEAD
#undef BELVIKO_PASS_WRITE

// What a pass moved of `total`, and why it stopped. What a short write
// took stays; a full disk ends the copy.
Transfer after(Pass pass, std::uint32_t total, std::uint32_t left, std::uint16_t put)
{
    const std::uint64_t moved = total - left;
    switch (pass) {
    case Pass::moved:
        return {moved, Stop::none};
    case Pass::ended:
        return {moved, Stop::input_ended};
    case Pass::read_failed:
        return {moved, Stop::read_failed};
    case Pass::write_failed:
        break;
    case Pass::write_short:
        return {moved + put, Stop::write_failed};
    }
    return {moved, Stop::write_failed};
}

// FAT holds no file past 4 GiB, and no SND declares more.
std::uint32_t at_most_4_gib(std::uint64_t count)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFU));
}

} // namespace

bool moves_data()
{
    return true;
}

Transfer move_data(const File& input, const File& output, std::uint64_t count)
{
    const std::uint16_t segment = far_segment();
    if (segment == 0) {
        return {0, Stop::unsupported};
    }
    const std::uint32_t total = at_most_4_gib(count);
    std::uint32_t left = total;
    std::uint16_t put = 0;
    const Pass pass = move_pass(segment, static_cast<std::uint16_t>(input.fd),
                                static_cast<std::uint16_t>(output.fd), left, put);
    return after(pass, total, left, put);
}

Transfer fill(const File& output, unsigned char byte, std::uint64_t count)
{
    const std::uint16_t segment = far_segment();
    if (segment == 0) {
        return {0, Stop::unsupported};
    }
    // Filled once through ES, as the buffer lies outside the program's
    // segment; four bytes a step, as DOSBox counts the steps.
    std::uint16_t steps = far_size / 4;
    std::uint16_t at = 0;
    const std::uint32_t bytes = byte * 0x01010101U;
    asm volatile("pushw %%es\n\t"
                 "movw %[segment], %%es\n\t"
                 "rep stosl\n\t"
                 "popw %%es"
                 : "+c"(steps), "+D"(at)
                 : "a"(bytes), [segment] "r"(segment)
                 : "memory");
    const std::uint32_t total = at_most_4_gib(count);
    std::uint32_t left = total;
    std::uint16_t put = 0;
    const Pass pass = fill_pass(segment, static_cast<std::uint16_t>(output.fd), left, put);
    return after(pass, total, left, put);
}

bool reservation_pays(const File& /*file*/)
{
    return false;
}

bool reserve_space(const File& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*size*/)
{
    return false;
}

} // namespace belviko::host::fast
