#pragma once

#include <cerrno>

namespace belviko::host {

// A system call, made again for as long as a signal interrupts it.
template <typename Call> auto retried(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

} // namespace belviko::host
