// Preloaded into the converter to make the host fail where a real disk
// seldom does on demand: a read error part-way through the input (by read
// or by splice), an error reported by the close of a file being written, or
// a file system that takes no splice (BELVIKO_NO_SPLICE=in or out), or a
// transfer that moves less than it was asked (BELVIKO_SHORT).

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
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

// BELVIKO_SHORT=CALL:N:HOW: the Nth read, write or splice, counted over
// every descriptor, moves half what it was asked (HOW "half") or nothing
// ("none"); once it has, the file BELVIKO_SHORT_MARK names holds the call's
// descriptor, so that a sweep knows the call was made and what it reached.
struct ShortRule {
    std::string call;
    long long when = 0;
    bool none = false;
};

const ShortRule& short_rule()
{
    static const ShortRule rule = [] {
        ShortRule parsed;
        const char* text = std::getenv("BELVIKO_SHORT");
        if (text == nullptr) {
            return parsed;
        }
        const std::string_view all(text);
        const std::size_t first = all.find(':');
        const std::size_t second = all.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            return parsed;
        }
        parsed.call = std::string(all.substr(0, first));
        parsed.when = std::strtoll(std::string(all.substr(first + 1)).c_str(), nullptr, 10);
        parsed.none = all.substr(second + 1) == "none";
        return parsed;
    }();
    return rule;
}

using real_write_t = ssize_t (*)(int, const void*, size_t);

real_write_t real_write()
{
    static const auto real = reinterpret_cast<real_write_t>(dlsym(RTLD_NEXT, "write"));
    return real;
}

// The size this call moves: `size`, or less where it is the one to shorten.
size_t shortened(const char* call, long long& seen, int fd, size_t size)
{
    const ShortRule& rule = short_rule();
    if (rule.call != call || ++seen != rule.when) {
        return size;
    }
    if (const char* mark = std::getenv("BELVIKO_SHORT_MARK"); mark != nullptr) {
        const int out = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string text = std::to_string(fd);
        if (out >= 0) {
            (void)real_write()(out, text.data(), text.size());
            (void)close(out);
        }
    }
    return rule.none ? 0 : size / 2;
}

long long reads_seen = 0;
long long writes_seen = 0;
long long splices_seen = 0;

bool is_file(int fd)
{
    struct stat info {};
    return fd > 2 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Only the input fails: whatever else the process reads (a loader, a
// checker such as valgrind) is left alone.
bool is_input(int fd)
{
    if (!is_file(fd)) {
        return false;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096]; // NOLINT(modernize-avoid-c-arrays)
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    return size >= 4 && std::string_view(target, static_cast<std::size_t>(size)).ends_with(".SND");
}

// Reads from the input through `real` until the budget is spent, then fails.
template <typename Read> ssize_t budgeted(int fd, size_t size, Read real)
{
    const long long budget = read_budget();
    if (budget < 0 || !is_input(fd)) {
        return real(size);
    }
    if (bytes_read >= budget) {
        errno = EIO;
        return -1;
    }
    const auto allowed = static_cast<size_t>(budget - bytes_read);
    const ssize_t got = real(size < allowed ? size : allowed);
    if (got > 0) {
        bytes_read += got;
    }
    return got;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    using real_read_t = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<real_read_t>(dlsym(RTLD_NEXT, "read"));
    const size_t allowed = shortened("read", reads_seen, fd, size);
    if (allowed == 0 && size != 0) {
        return 0;
    }
    return budgeted(fd, allowed, [&](size_t n) { return real_read(fd, buffer, n); });
}

extern "C" ssize_t write(int fd, const void* buffer, size_t size)
{
    const size_t allowed = shortened("write", writes_seen, fd, size);
    if (allowed == 0 && size != 0) {
        return 0;
    }
    return real_write()(fd, buffer, allowed);
}

extern "C" ssize_t splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, size_t size,
                          unsigned int flags)
{
    using real_splice_t = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
    static const auto real_splice = reinterpret_cast<real_splice_t>(dlsym(RTLD_NEXT, "splice"));
    if (const char* refuse = std::getenv("BELVIKO_NO_SPLICE"); refuse != nullptr) {
        const bool from_file = is_file(fd_in);
        if ((from_file && refuse[0] == 'i') || (!from_file && refuse[0] == 'o')) {
            errno = EINVAL;
            return -1;
        }
    }
    const size_t allowed = shortened("splice", splices_seen, fd_in, size);
    if (allowed == 0 && size != 0) {
        return 0;
    }
    return budgeted(fd_in, allowed, [&](size_t n) {
        return real_splice(fd_in, off_in, fd_out, off_out, n, flags);
    });
}

extern "C" int close(int fd)
{
    using real_close_t = int (*)(int);
    static const auto real_close = reinterpret_cast<real_close_t>(dlsym(RTLD_NEXT, "close"));
    const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    const bool writing = mode == O_WRONLY || mode == O_RDWR;
    const int result = real_close(fd);
    if (result == 0 && writing && fd > 2 && std::getenv("BELVIKO_FAIL_CLOSE") != nullptr) {
        errno = EIO;
        return -1;
    }
    return result;
}
