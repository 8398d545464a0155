// What a DOS program needs beneath the C++ it is written in, in two parts:
// the few C library calls the compiler emits, and the C++ runtime's own
// needs, a small heap and an end for the library's errors. Everything lives
// in one 64 KiB segment; the start-up is with the entry (src/main/dos.cpp).

#include "host.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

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
