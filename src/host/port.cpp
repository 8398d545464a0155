#include "host.hpp"

#include <algorithm>

// What every host's port shares, built on the host's own calls.
namespace belviko::host {

std::size_t write_whole(int fd, std::span<const unsigned char> bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const long long put =
            write_some(fd, bytes.data() + at, std::min(bytes.size() - at, blocks.max_transfer));
        if (put <= 0) {
            break;
        }
        at += static_cast<std::size_t>(put);
    }
    return at;
}

} // namespace belviko::host
