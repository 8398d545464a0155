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

// INT 21h function 3Fh (read) or 40h (write) of `size` bytes at `offset` in
// the far buffer; false when DOS reports failure, else `done` is the count.
bool far_call(std::uint8_t function, int fd, std::uint16_t segment, std::uint16_t offset,
              std::uint16_t size, std::uint16_t& done)
{
    auto ax = static_cast<std::uint16_t>(function << 8U);
    std::uint16_t failed = 0;
    asm volatile("pushw %%ds\n\t"
                 "movw %[segment], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds\n\t"
                 "sbbw %[failed], %[failed]"
                 : "+a"(ax), [failed] "=&r"(failed)
                 : "b"(static_cast<std::uint16_t>(fd)), "c"(size),
                   "d"(offset), [segment] "r"(segment)
                 : "cc", "memory");
    done = ax;
    return failed == 0;
}

// Writes the buffer's first `size` bytes; the bytes it wrote are added to
// `written`. On DOS a write that takes less than it was given has found the
// disk full, and is not tried again: DOSBox would take a few bytes more into
// a buffer of its own each time, and drop them.
Stop write_far(int fd, std::uint16_t segment, std::uint16_t size, std::uint64_t& written)
{
    std::uint16_t put = 0;
    const bool done = far_call(0x40, fd, segment, 0, size, put);
    written += done ? put : 0;
    return done && put == size ? Stop::none : Stop::write_failed;
}

} // namespace

bool moves_data()
{
    return true;
}

// Why a pass of reads and writes ended.
enum class Pass : std::uint8_t { moved, ended, read_failed, write_failed, write_short };

// Reads up to far_size bytes and writes them, until `left` bytes have moved,
// the input ends or a call fails or writes less than it was given. Under
// DOSBox every instruction between two calls costs time, most of all while
// it paces a program that does little else, so the loop is this and no
// more. `left` counts down; `put` is what the last write took.
Pass move_pass(std::uint16_t segment, std::uint16_t input, std::uint16_t output,
               std::uint32_t& left, std::uint16_t& put)
{
    std::uint32_t ax = segment;
    std::uint32_t cx = 0;
    std::uint32_t dx = 0;
    std::uint32_t handles = (std::uint32_t{output} << 16U) | input;
    asm volatile("pushw %%ds\n\t"
                 "movw %%ax, %%ds\n"
                 "1:\n\t"
                 "movl %%esi, %%ecx\n\t"
                 "cmpl $0xFE00, %%ecx\n\t"
                 "jbe 2f\n\t"
                 "movl $0xFE00, %%ecx\n"
                 "2:\n\t"
                 "xorl %%edx, %%edx\n\t" // moved; and DS:0000 is the buffer
                 "testl %%ecx, %%ecx\n\t"
                 "jz 9f\n\t"
                 "movw %%di, %%bx\n\t"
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
                 "xorw %%dx, %%dx\n\t"
                 "movb $0x40, %%ah\n\t"
                 "int $0x21\n\t"
                 "movb $3, %%dl\n\t" // write_failed
                 "jc 9f\n\t"
                 "movb $4, %%dl\n\t" // write_short
                 "cmpw %%cx, %%ax\n\t"
                 "jne 9f\n\t"
                 "movzwl %%cx, %%ecx\n\t"
                 "subl %%ecx, %%esi\n\t"
                 "jmp 1b\n"
                 "9:\n\t"
                 "popw %%ds"
                 : "+a"(ax), "+c"(cx), "+d"(dx), "+S"(left), "+D"(handles)
                 :
                 : "ebx", "cc", "memory");
    put = static_cast<std::uint16_t>(ax);
    return static_cast<Pass>(dx & 0xFFU);
}

Transfer move_data(const File& input, const File& output, std::uint64_t count)
{
    const std::uint16_t segment = far_segment();
    if (segment == 0) {
        return {0, Stop::unsupported};
    }
    // FAT holds no file past 4 GiB, and no SND declares more.
    std::uint32_t left = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFU));
    const std::uint64_t total = left;
    std::uint16_t put = 0;
    const Pass pass = move_pass(segment, static_cast<std::uint16_t>(input.fd),
                                static_cast<std::uint16_t>(output.fd), left, put);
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
        // What a write took stays; a full disk ends the copy (see write_far).
        return {moved + put, Stop::write_failed};
    }
    return {moved, Stop::write_failed};
}

Transfer fill(const File& output, unsigned char byte, std::uint64_t count)
{
    const std::uint16_t segment = far_segment();
    if (segment == 0) {
        return {0, Stop::unsupported};
    }
    // Filled once through ES, as the buffer lies outside the program's
    // segment; four bytes a step, as DOSBox counts the steps.
    std::uint16_t left = far_size / 4;
    std::uint16_t at = 0;
    const std::uint32_t bytes = byte * 0x01010101U;
    asm volatile("pushw %%es\n\t"
                 "movw %[segment], %%es\n\t"
                 "rep stosl\n\t"
                 "popw %%es"
                 : "+c"(left), "+D"(at)
                 : "a"(bytes), [segment] "r"(segment)
                 : "memory");
    Transfer filled;
    while (filled.bytes < count) {
        const auto size =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(count - filled.bytes, far_size));
        const Stop put = write_far(output.fd, segment, size, filled.bytes);
        if (put != Stop::none) {
            return {filled.bytes, put};
        }
    }
    return filled;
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
