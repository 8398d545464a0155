#include "host.hpp"
#include "posix_retry.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The port on POSIX hosts: plain descriptors.
namespace belviko::host {

// Files past 2 GiB need 64-bit offsets, which 32-bit hosts give only when asked.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

// Nanoseconds from 1970, before it too: ±292 years fit.
std::int64_t modified(const struct stat& info)
{
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
           static_cast<std::int64_t>(info.st_mtim.tv_nsec);
}

// Some views show every inode number as 0: no identity at all.
std::optional<std::uint64_t> inode(const struct stat& info)
{
    if (info.st_ino == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_ino);
}

Facts facts(const struct stat& info)
{
    return Facts{.known = true,
                 .directory = S_ISDIR(info.st_mode),
                 .regular = S_ISREG(info.st_mode),
                 // An empty file may still hold room set aside past its end.
                 .holds_bytes = info.st_size != 0 || info.st_blocks != 0,
                 .id = FileId{.device = static_cast<std::uint64_t>(info.st_dev),
                              .inode = inode(info),
                              .size = static_cast<std::uint64_t>(info.st_size),
                              .modified = modified(info)}};
}

} // namespace

int open_read(const std::string& path)
{
    return retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
}

int open_file(const std::string& path)
{
    const int fd = retried([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        (void)::close(fd);
        return -1;
    }
    return fd;
}

int open_write(const std::string& path)
{
    int fd = retried([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
    if (fd < 0) {
        // Write-only: what the file holds then cannot be compared.
        return errno == EACCES ? retried([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); })
                               : -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        // Opened for reading too, a pipe would never wait for a reader, and
        // what it took would be lost with no one to read it. The name is
        // opened again: what it names now is checked once locked.
        (void)::close(fd);
        fd = retried([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
    }
    return fd;
}

Lock lock(int fd, bool wait)
{
    const int how = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    const bool busy = retried([&] { return ::flock(fd, how); }) != 0 && errno == EWOULDBLOCK;
    return busy ? Lock::busy : Lock::held;
}

Facts identify(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? facts(info) : Facts{};
}

Facts identify_path(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? facts(info) : Facts{};
}

long long read_some(int fd, unsigned char* bytes, std::size_t size)
{
    return retried([&] { return ::read(fd, bytes, size); });
}

long long write_some(int fd, const unsigned char* bytes, std::size_t size)
{
    return retried([&] { return ::write(fd, bytes, size); });
}

bool rewind(int fd)
{
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

bool truncate(int fd, std::uint64_t size)
{
    return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

// A file the run created stays, empty, after a refusal.
void keep(int /*fd*/) {}

// Not retried after EINTR: the descriptor is gone either way.
bool close(int fd)
{
    return ::close(fd) == 0;
}

void say(int console, std::string_view message)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    (void)write_whole(console, {bytes, message.size()});
}

} // namespace belviko::host
