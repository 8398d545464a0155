#include "host.hpp"
#include "posix_retry.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

// The fast path on Linux: splice through a pipe, and fallocate.
namespace belviko::host::fast {

namespace {

// Bytes per trip through the pipe: the most an unprivileged process may ask
// for, and markedly faster than the 64 KiB a pipe starts with.
constexpr int pipe_bytes = 1 << 20;

// The pipe a move goes through, closed with the move; a handle of the port's
// own.
struct Pipe {
    int read_end = -1;
    int write_end = -1;

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    Pipe(Pipe&&) = delete;
    Pipe& operator=(Pipe&&) = delete;
    ~Pipe()
    {
        for (const int end : {read_end, write_end}) {
            if (end >= 0) {
                (void)close(end);
            }
        }
    }
};

bool open_pipe(Pipe& pipe)
{
    int ends[2] = {-1, -1}; // NOLINT(modernize-avoid-c-arrays): the shape pipe2 takes
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.read_end = ends[0];
    pipe.write_end = ends[1];
    (void)::fcntl(pipe.write_end, F_SETPIPE_SZ, pipe_bytes);
    return true;
}

// Empties the pipe into the output the ordinary way, for a file system that
// takes no splice; the rest of the input then goes the ordinary way too.
Transfer drain(const Pipe& pipe, int output, std::size_t size)
{
    Transfer drained{.stop = Stop::unsupported};
    unsigned char bytes[4096]; // NOLINT(modernize-avoid-c-arrays)
    while (size != 0) {
        // Read here, into the array itself, so that the call is bounds-checked.
        const ssize_t got = retried([&] {
            // NOLINTNEXTLINE(modernize-avoid-c-arrays): the array above, not a new one
            return ::read(pipe.read_end, bytes, std::min(sizeof bytes, size));
        });
        if (got <= 0) {
            // What the input gave the pipe cannot be had back.
            return {drained.bytes, Stop::read_failed};
        }
        const auto taken = static_cast<std::size_t>(got);
        // NOLINTNEXTLINE(modernize-avoid-c-arrays): the array above, not a new one
        const std::size_t put = write_whole(output, std::span(bytes).first(taken));
        drained.bytes += put;
        if (put < taken) {
            return {drained.bytes, Stop::write_failed};
        }
        size -= taken;
    }
    return drained;
}

bool unsupported_here(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

bool moves_data()
{
    return true;
}

// Splicing the input into a pipe only takes references to its cached pages;
// the one copy happens on the way into the output.
Transfer move_data(int input, int output, std::uint64_t count)
{
    Transfer moved;
    Pipe pipe;
    if (!open_pipe(pipe)) {
        return {0, Stop::unsupported};
    }
    while (moved.bytes < count) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - moved.bytes, std::uint64_t{pipe_bytes}));
        const ssize_t in =
            retried([&] { return ::splice(input, nullptr, pipe.write_end, nullptr, want, 0); });
        if (in <= 0) {
            // Nothing is in the pipe, so the caller can go on the ordinary way.
            moved.stop = in == 0                   ? Stop::input_ended
                         : unsupported_here(errno) ? Stop::unsupported
                                                   : Stop::read_failed;
            return moved;
        }
        auto queued = static_cast<std::size_t>(in);
        while (queued != 0) {
            const ssize_t out = retried(
                [&] { return ::splice(pipe.read_end, nullptr, output, nullptr, queued, 0); });
            if (out > 0) {
                queued -= static_cast<std::size_t>(out);
                moved.bytes += static_cast<std::uint64_t>(out);
            } else if (out < 0 && unsupported_here(errno)) {
                const Transfer drained = drain(pipe, output, queued);
                return {moved.bytes + drained.bytes, drained.stop};
            } else {
                // The input's pages vanish from under the pipe when it shrinks.
                moved.stop = out < 0 && errno == ENODATA ? Stop::read_failed : Stop::write_failed;
                return moved;
            }
        }
    }
    return moved;
}

// Padding from the copy engine's aligned block is as fast as it gets.
Transfer fill(int /*output*/, unsigned char /*byte*/, std::uint64_t /*count*/)
{
    return {0, Stop::unsupported};
}

// Memory-backed file systems gain nothing from a reservation and pay for it.
bool reservation_pays(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) {
        return false;
    }
    // The magic numbers are unsigned; f_type is a signed word on 32-bit hosts.
    const auto type = static_cast<std::uint32_t>(info.f_type);
    return type != TMPFS_MAGIC && type != RAMFS_MAGIC;
}

// Extents laid out in one go make a large write markedly faster; the length
// still grows only as bytes are written.
bool reserve_space(int fd, std::uint64_t offset, std::uint64_t size)
{
    return size != 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                    static_cast<off_t>(size)) == 0;
}

} // namespace belviko::host::fast
