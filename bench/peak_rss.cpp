// Runs a command and prints its peak resident set size in KiB. Linux counts
// a child's peak from before its exec too, so the parent that forks it must
// itself be small: this one is linked statically and allocates nothing.

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return 1;
    }
    return std::fprintf(stderr, "%ld\n", usage.ru_maxrss) > 0 ? 0 : 1;
}
