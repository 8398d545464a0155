#include "run.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A descriptor of 0, 1 or 2 left closed by whoever started the run would be
// the next file opened, and a message would go into it: /dev/null takes each
// place first. False where it cannot.
bool standard_descriptors_open()
{
    for (const int fd : std::array{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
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
