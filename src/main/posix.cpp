#include "run.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A descriptor of 0, 1 or 2 left closed by whoever started the run would be
// the next file opened, and a message would go into it: /dev/null takes each
// place first. One call asks after all three. False where it cannot.
bool standard_descriptors_open()
{
    std::array<pollfd, 3> standard{
        {{.fd = STDIN_FILENO}, {.fd = STDOUT_FILENO}, {.fd = STDERR_FILENO}}};
    if (::poll(standard.data(), standard.size(), 0) < 0) {
        return false;
    }
    // Each takes the lowest free number: the closed one's, in turn.
    return std::ranges::all_of(standard, [](const pollfd& one) {
        return (one.revents & POLLNVAL) == 0 || ::open("/dev/null", O_RDWR) == one.fd;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (!standard_descriptors_open()) {
        return belviko::exit_stopped;
    }
    // A console that has gone away must not stop the conversion itself, and
    // a file-size limit is a failed write like a full disk, not a death.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    return belviko::run({argv, static_cast<std::size_t>(argc)}, STDOUT_FILENO);
}
