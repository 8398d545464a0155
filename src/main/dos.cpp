#include "run.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// The entry on DOS, called by the start-up in src/host/dos/dos_runtime.cpp once
// memory is set up: the one argument comes from the command tail in the
// program segment prefix, at most 126 characters after a length byte.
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
