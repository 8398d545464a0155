#pragma once

#include <cstdint>

// INT 21h as the DOS port's files call it, in a program whose code, data and
// stack share one segment.
namespace belviko::host::int21 {

struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
};

// One INT 21h call; false when DOS reports failure by the carry flag.
inline bool call(Registers& r)
{
    std::uint8_t failed = 0;
    asm volatile("int $0x21\n\tsetc %[failed]"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di), [failed] "=m"(failed)
                 :
                 : "cc", "memory");
    return failed == 0;
}

// Data lives in the one segment, so a near pointer is its address's low word.
inline std::uint16_t near(const void* address)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(address));
}

// DOS looks for Ctrl-C at its console calls whatever BREAK says: where a
// key waits in the BIOS's keyboard buffer (its head and tail at 0040:001Ah
// differ), DOS is asked whether one waits (function 0Bh), and takes a
// Ctrl-C there. Only then: DOSBox idles a while at every such call.
inline void look_for_ctrl_c()
{
    std::uint16_t head = 0;
    std::uint16_t tail = 0;
    asm volatile("pushw %%es\n\t"
                 "movw $0x40, %0\n\t"
                 "movw %0, %%es\n\t"
                 "movw %%es:0x1A, %0\n\t"
                 "movw %%es:0x1C, %1\n\t"
                 "popw %%es"
                 : "=&r"(head), "=&r"(tail)
                 :
                 : "memory");
    if (head != tail) {
        Registers r{.ax = 0x0B00};
        (void)call(r);
    }
}

// After a write that failed or fell short: DOS may have taken clusters for
// the whole call (FreeDOS does), so the file is cut where DOS says it ends.
void settle_failed_write(int fd);

} // namespace belviko::host::int21
