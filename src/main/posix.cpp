#include "run.hpp"

#include <csignal>
#include <cstddef>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A console that has gone away must not stop the conversion itself, and
    // a file-size limit is a failed write like a full disk, not a death.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    return belviko::run({argv, static_cast<std::size_t>(argc)}, STDOUT_FILENO);
}
