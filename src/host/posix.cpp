#include "host.hpp"
#include "posix_retry.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The port on POSIX hosts: plain descriptors.
namespace belviko::host {

// Files past 2 GiB need 64-bit offsets, which 32-bit hosts give only when asked.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

constexpr std::size_t page_size = 4096;

// Enough that a call costs little beside the bytes it moves, small enough to
// stay in cache.
constexpr std::size_t block = std::size_t{256} << 10U;

// Linux caps one transfer a little below 2 GiB anyway.
constexpr std::size_t transfer_cap = std::size_t{1} << 30U;

// One block and a page for a header before it; only the pages a run touches
// become resident.
alignas(page_size) unsigned char storage[block + page_size]; // NOLINT(modernize-avoid-c-arrays)

Facts facts(const struct stat& info)
{
    return Facts{.known = true,
                 .directory = S_ISDIR(info.st_mode),
                 .regular = S_ISREG(info.st_mode),
                 // An empty file may still hold room set aside past its end.
                 .holds_bytes = info.st_size != 0 || info.st_blocks != 0,
                 .id = FileId{.device = static_cast<std::uint64_t>(info.st_dev),
                              .inode = static_cast<std::uint64_t>(info.st_ino),
                              .size = static_cast<std::uint64_t>(info.st_size)}};
}

} // namespace

constinit const Blocks blocks{
    .scratch = storage, .block_size = block, .max_transfer = transfer_cap};

int open_read(const std::string& path)
{
    return retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
}

int open_write(const std::string& path)
{
    return retried([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); });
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

bool truncate(int fd, std::uint64_t size)
{
    return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

// Not retried after EINTR: the descriptor is gone either way.
bool close(int fd)
{
    return ::close(fd) == 0;
}

void say(int console, std::string_view message)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t at = 0;
    while (at < message.size()) {
        const long long put = write_some(console, bytes + at, message.size() - at);
        if (put <= 0) {
            return;
        }
        at += static_cast<std::size_t>(put);
    }
}

} // namespace belviko::host
