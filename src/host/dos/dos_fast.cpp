#include "host.hpp"

#include "dos_calls.hpp"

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
enum class Pass : std::uint8_t {
    moved,        // every call moved all it was given
    ended,        // a read found the input's end
    read_failed,  // a read failed
    write_failed, // a write failed
    write_short,  // a write took less than it was given: the disk is full
    read_short,   // a read gave less, and the write took all of it: go on
};

// Both passes make `chunks` calls of `size` bytes each, DS:0000 the buffer,
// and count ESI down as each call ends. Under DOSBox every instruction
// between two calls costs time, most of all while it paces a program that
// does little else, so the loop is a call, its checks and the count. A pass
// leaves AX, what the last write took, and DL, why it ended (a Pass). On
// DOS a write that takes less than it was given has found the disk full,
// and is not tried again: DOSBox would take a few bytes more into a buffer
// of its own each time, and drop them.
#define BELVIKO_PASS_HEAD                                                                          \
    "pushw %%ds\n\t"                                                                               \
    "movw %%ax, %%ds\n\t"                                                                          \
    "xorw %%dx, %%dx\n"                                                                            \
    "1:\n\t"
#define BELVIKO_PASS_ENDS                                                                          \
    "decl %%esi\n\t"                                                                               \
    "jnz 1b\n\t"                                                                                   \
    "movb $0, %%dl\n\t" /* moved */                                                                \
    "jmp 9f\n"                                                                                     \
    "5:\n\t"                                                                                       \
    "movb $2, %%dl\n\t" /* read_failed */                                                          \
    "jmp 9f\n"                                                                                     \
    "7:\n\t"                                                                                       \
    "movb $3, %%dl\n\t" /* write_failed */                                                         \
    "jmp 9f\n"                                                                                     \
    "8:\n\t"                                                                                       \
    "movb $4, %%dl\n\t" /* write_short */                                                          \
    "jmp 9f\n"
#define BELVIKO_PASS_EXIT                                                                          \
    "9:\n\t"                                                                                       \
    "popw %%ds"

// The write: BX holds the input's handle and DI the output's, swapped around
// the call (a fill holds the output's in both); `to` says where the failure
// exits lie, f(orward) or b(ack).
#define BELVIKO_WRITE(to)                                                                          \
    "xchgw %%bx, %%di\n\t"                                                                         \
    "movb $0x40, %%ah\n\t"                                                                         \
    "int $0x21\n\t"                                                                                \
    "xchgw %%bx, %%di\n\t"                                                                         \
    "jc 7" to "\n\t"                                                                               \
    "cmpw %%cx, %%ax\n\t"                                                                          \
    "jne 8" to "\n\t"

// Reads and writes. A read that gives less (a device, or a file at its end)
// is written out and ends the pass; one that gives nothing is the input's
// end.
Pass move_pass(std::uint16_t segment, std::uint16_t input, std::uint16_t output, std::uint16_t size,
               std::uint32_t& chunks, std::uint16_t& put)
{
    std::uint32_t ax = segment;
    std::uint32_t dx = 0;
    asm volatile(BELVIKO_PASS_HEAD "movb $0x3F, %%ah\n\t"
                                   "int $0x21\n\t"
                                   "jc 5f\n\t"
                                   "cmpw %%cx, %%ax\n\t"
                                   "jne 6f\n\t" BELVIKO_WRITE("f") BELVIKO_PASS_ENDS
                 "6:\n\t"
                 "testw %%ax, %%ax\n\t"
                 "jnz 4f\n\t"
                 "movb $1, %%dl\n\t" /* ended */
                 "jmp 9f\n"
                 "4:\n\t"
                 "movw %%ax, %%cx\n\t" BELVIKO_WRITE("b") "movb $5, %%dl\n\t" /* read_short */
                 BELVIKO_PASS_EXIT
                 : "+a"(ax), "+c"(size), "+d"(dx), "+S"(chunks), "+b"(input), "+D"(output)
                 :
                 : "cc", "memory");
    put = static_cast<std::uint16_t>(ax);
    return static_cast<Pass>(dx & 0xFFU);
}

// Writes the buffer: the same loop, less the read.
Pass fill_pass(std::uint16_t segment, std::uint16_t output, std::uint16_t size,
               std::uint32_t& chunks, std::uint16_t& put)
{
    std::uint32_t ax = segment;
    std::uint32_t dx = 0;
    std::uint16_t also = output;
    asm volatile(BELVIKO_PASS_HEAD BELVIKO_WRITE("f") BELVIKO_PASS_ENDS BELVIKO_PASS_EXIT
                 : "+a"(ax), "+c"(size), "+d"(dx), "+S"(chunks), "+b"(output), "+D"(also)
                 :
                 : "cc", "memory");
    put = static_cast<std::uint16_t>(ax);
    return static_cast<Pass>(dx & 0xFFU);
}

#undef BELVIKO_PASS_HEAD
#undef BELVIKO_PASS_ENDS
#undef BELVIKO_PASS_EXIT
#undef BELVIKO_WRITE

// Calls in one pass: between two passes the program looks for Ctrl-C,
// about once a MiB.
constexpr std::uint32_t pass_calls = 16;

// Moves `count` bytes through passes, `pass(size, chunks, put)`: whole
// calls of far_size bytes, then one call of what is left over, and after a
// short read on from there. What a short write took stays; a full disk ends
// the copy.
template <typename Run> Transfer passes(int output, std::uint64_t count, Run pass)
{
    // Under 4 GiB, as every count the converter passes.
    const auto total = static_cast<std::uint32_t>(count);
    std::uint32_t left = total;
    while (left != 0) {
        const auto size = static_cast<std::uint16_t>(std::min<std::uint32_t>(left, far_size));
        const std::uint32_t chunks = std::min(left / size, pass_calls);
        std::uint32_t chunks_left = chunks;
        std::uint16_t put = 0;
        int21::look_for_ctrl_c();
        const Pass why = pass(size, chunks_left, put);
        left -= (chunks - chunks_left) * size;
        switch (why) {
        case Pass::moved:
            break;
        case Pass::read_short:
            left -= put;
            break;
        case Pass::ended:
            return {total - left, Stop::input_ended};
        case Pass::read_failed:
            return {total - left, Stop::read_failed};
        case Pass::write_failed:
            int21::settle_failed_write(output);
            return {total - left, Stop::write_failed};
        case Pass::write_short:
            int21::settle_failed_write(output);
            return {total - left + put, Stop::write_failed};
        }
    }
    return {total, Stop::none};
}

} // namespace

bool moves_data()
{
    return true;
}

Transfer move_data(int input, int output, std::uint64_t count)
{
    const std::uint16_t segment = far_segment();
    if (segment == 0) {
        return {0, Stop::unsupported};
    }
    const auto from = static_cast<std::uint16_t>(input);
    const auto to = static_cast<std::uint16_t>(output);
    return passes(output, count,
                  [&](std::uint16_t size, std::uint32_t& chunks, std::uint16_t& put) {
                      return move_pass(segment, from, to, size, chunks, put);
                  });
}

Transfer fill(int output, unsigned char byte, std::uint64_t count)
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
    const auto to = static_cast<std::uint16_t>(output);
    return passes(output, count,
                  [&](std::uint16_t size, std::uint32_t& chunks, std::uint16_t& put) {
                      return fill_pass(segment, to, size, chunks, put);
                  });
}

bool reservation_pays(int /*fd*/)
{
    return false;
}

bool reserve_space(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*size*/)
{
    return false;
}

} // namespace belviko::host::fast
