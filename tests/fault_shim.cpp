// Preloaded into the converter to make the host fail where a real disk
// seldom does on demand: a read error part-way through the input, or an
// error reported by the close of a file being written.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

long long read_budget()
{
    static const long long budget = [] {
        const char* text = std::getenv("BELVIKO_FAIL_READ_AFTER");
        return text == nullptr ? -1LL : std::strtoll(text, nullptr, 10);
    }();
    return budget;
}

long long bytes_read = 0;

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    using real_read_t = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<real_read_t>(dlsym(RTLD_NEXT, "read"));
    const long long budget = read_budget();
    if (fd > 2 && budget >= 0) {
        if (bytes_read >= budget) {
            errno = EIO;
            return -1;
        }
        const auto allowed = static_cast<size_t>(budget - bytes_read);
        const ssize_t got = real_read(fd, buffer, size < allowed ? size : allowed);
        if (got > 0) {
            bytes_read += got;
        }
        return got;
    }
    return real_read(fd, buffer, size);
}

extern "C" int close(int fd)
{
    using real_close_t = int (*)(int);
    static const auto real_close = reinterpret_cast<real_close_t>(dlsym(RTLD_NEXT, "close"));
    const bool writing = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY;
    const int result = real_close(fd);
    if (result == 0 && writing && fd > 2 && std::getenv("BELVIKO_FAIL_CLOSE") != nullptr) {
        errno = EIO;
        return -1;
    }
    return result;
}
