#include "run.hpp"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A console that has gone away must not stop the conversion itself.
    (void)std::signal(SIGPIPE, SIG_IGN);
#endif
    return belviko::run({argv, static_cast<std::size_t>(argc)}, stdout);
}
