#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Line ends for the hosts that write CR LF (Windows, DOS).
namespace belviko::host {

// Moves as much of `message` into `text` as fits, with CR LF for each "\n",
// never splitting a line end; what is left stays in `message`. What was
// written comes back.
inline std::span<const char> take_crlf(std::string_view& message, std::span<char> text)
{
    std::size_t used = 0;
    while (!message.empty()) {
        const char c = message.front();
        if (used + (c == '\n' ? 2 : 1) > text.size()) {
            break;
        }
        if (c == '\n') {
            text[used++] = '\r';
        }
        text[used++] = c;
        message.remove_prefix(1);
    }
    return text.first(used);
}

} // namespace belviko::host
