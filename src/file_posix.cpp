#include "file_host.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The file layer on POSIX hosts: plain descriptors.
namespace belviko {

// Files past 2 GiB need 64-bit offsets, which 32-bit hosts give only when asked.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

template <typename Call> auto retried(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileId identity(const struct stat& info)
{
    return FileId{.device = static_cast<std::uint64_t>(info.st_dev),
                  .inode = static_cast<std::uint64_t>(info.st_ino),
                  .size = static_cast<std::uint64_t>(info.st_size),
                  .modified = nanoseconds(info.st_mtim),
                  .changed = nanoseconds(info.st_ctim)};
}

} // namespace

namespace host {

int open_read(const std::string& path)
{
    return retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
}

int open_write_locked(const std::string& path)
{
    const int fd =
        retried([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); });
    // A file system without locks still gets the conversion.
    if (fd >= 0) {
        (void)retried([&] { return ::flock(fd, LOCK_EX); });
    }
    return fd;
}

bool identify(File& file, bool& holds_bytes)
{
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    file.id = identity(info);
    file.regular = S_ISREG(info.st_mode);
    // An empty file may still hold room set aside past its end.
    holds_bytes = info.st_size != 0 || info.st_blocks != 0;
    return true;
}

bool identify_path(const std::string& path, FileId& id)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    id = identity(info);
    return true;
}

long long read_some(int fd, unsigned char* bytes, std::size_t size)
{
    return retried([&] { return ::read(fd, bytes, size); });
}

long long write_some(int fd, const unsigned char* bytes, std::size_t size)
{
    return retried([&] { return ::write(fd, bytes, size); });
}

bool truncate(int fd, std::uint64_t size)
{
    return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

// Not retried after EINTR: the descriptor is gone either way.
bool close(int fd)
{
    return ::close(fd) == 0;
}

} // namespace host

void say(int console, std::string_view message)
{
    File out;
    out.fd = console;
    (void)write_all(out, {reinterpret_cast<const unsigned char*>(message.data()), message.size()});
    out.fd = -1; // the console is not this run's to close
}

} // namespace belviko
