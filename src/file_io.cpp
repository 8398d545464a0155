#include "file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace belviko {

namespace {

// One call moves at most this much: Windows counts in 32 bits, and Linux
// caps a transfer a little below 2 GiB anyway.
constexpr std::size_t max_transfer = std::size_t{1} << 30U;

#ifdef _WIN32

// Paths travel through the program as UTF-8 and reach the host as UTF-16,
// so that every character of a file name survives.
std::wstring widen(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

int open_read(const std::string& path)
{
    return _wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY);
}

int open_write(const std::string& path)
{
    return _wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool identify(File& file)
{
    auto* handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.fd));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        // Devices such as NUL have no identity; they are never the input.
        file.id = FileId{};
        file.regular = false;
        file.size = 0;
        return GetFileType(handle) != FILE_TYPE_UNKNOWN;
    }
    file.id = FileId{.device = info.dwVolumeSerialNumber,
                     .inode = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
    file.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   GetFileType(handle) == FILE_TYPE_DISK;
    file.size = (std::uint64_t{info.nFileSizeHigh} << 32U) | info.nFileSizeLow;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

long long sys_read(int fd, unsigned char* bytes, std::size_t size)
{
    return _read(fd, bytes, static_cast<unsigned>(std::min(size, max_transfer)));
}

long long sys_write(int fd, const unsigned char* bytes, std::size_t size)
{
    return _write(fd, bytes, static_cast<unsigned>(std::min(size, max_transfer)));
}

bool sys_truncate(int fd, std::uint64_t size)
{
    return _chsize_s(fd, static_cast<long long>(size)) == 0;
}

int sys_close(int fd)
{
    return _close(fd);
}

#else

int open_read(const std::string& path)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// No O_TRUNC: the file is truncated only once it is known not to be the input.
int open_write(const std::string& path)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// False for a directory, which reads as an error on every host.
bool identify(File& file)
{
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    file.id = FileId{.device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino)};
    file.regular = S_ISREG(info.st_mode);
    file.size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

long long sys_read(int fd, unsigned char* bytes, std::size_t size)
{
    return ::read(fd, bytes, std::min(size, max_transfer));
}

long long sys_write(int fd, const unsigned char* bytes, std::size_t size)
{
    return ::write(fd, bytes, std::min(size, max_transfer));
}

bool sys_truncate(int fd, std::uint64_t size)
{
    int result = -1;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// A close is not retried after EINTR: the descriptor is gone either way.
int sys_close(int fd)
{
    return ::close(fd);
}

#endif

} // namespace

File::File(File&& other) noexcept
    : fd(std::exchange(other.fd, -1)), id(other.id), regular(other.regular), size(other.size)
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close_file(*this);
        fd = std::exchange(other.fd, -1);
        id = other.id;
        regular = other.regular;
        size = other.size;
    }
    return *this;
}

File::~File()
{
    close_file(*this);
}

bool open_input(const std::string& path, File& file)
{
    File opened;
    opened.fd = open_read(path);
    if (opened.fd < 0 || !identify(opened)) {
        return false;
    }
    file = std::move(opened);
    return true;
}

OutputOpen open_output(const std::string& path, const File& input, File& file)
{
    File opened;
    opened.fd = open_write(path);
    if (opened.fd < 0 || !identify(opened)) {
        return OutputOpen::failed;
    }
    // Any kind of file counts, a FIFO too, where writing what is read would
    // never end; a device whose identity the host does not tell is no match.
    if (opened.id == input.id && opened.id != FileId{}) {
        return OutputOpen::is_input;
    }
    // Devices and pipes have no length to cut; an empty file needs no cut.
    if (opened.regular && opened.size != 0) {
        if (!sys_truncate(opened.fd, 0)) {
            return OutputOpen::failed;
        }
        opened.size = 0;
    }
    file = std::move(opened);
    return OutputOpen::opened;
}

ReadResult read_at_least(const File& file, std::span<unsigned char> buffer, std::size_t at_least)
{
    ReadResult result;
    while (result.size < at_least && result.size < buffer.size()) {
        const long long got =
            sys_read(file.fd, buffer.data() + result.size, buffer.size() - result.size);
        if (got > 0) {
            result.size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            result.end = true;
            break;
        } else if (errno != EINTR) {
            result.error = true;
            break;
        }
    }
    return result;
}

bool write_all(const File& file, std::span<const unsigned char> bytes)
{
    while (!bytes.empty()) {
        const long long put = sys_write(file.fd, bytes.data(), bytes.size());
        if (put > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(put));
        } else if (put == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

#if defined(__linux__) && !defined(BELVIKO_PORTABLE_IO)

namespace {

// Bytes per trip through the pipe: the most an unprivileged process may ask
// for, and markedly faster than the 64 KiB a pipe starts with.
constexpr int pipe_bytes = 1 << 20;

struct Pipe {
    File read_end;
    File write_end;
};

bool open_pipe(Pipe& pipe)
{
    int ends[2] = {-1, -1}; // NOLINT(modernize-avoid-c-arrays): the shape pipe2 takes
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.read_end.fd = ends[0];
    pipe.write_end.fd = ends[1];
    (void)::fcntl(pipe.write_end.fd, F_SETPIPE_SZ, pipe_bytes);
    return true;
}

// Empties the pipe into the output the ordinary way, for a file system that
// takes no splice; the rest of the input then goes the ordinary way too.
void drain(const Pipe& pipe, const File& output, std::size_t size, Moved& moved)
{
    unsigned char bytes[4096]; // NOLINT(modernize-avoid-c-arrays)
    while (size != 0) {
        const ReadResult got = read_at_least(pipe.read_end, bytes, std::min(sizeof bytes, size));
        if (got.size == 0 || !write_all(output, {bytes, got.size})) {
            moved.write_error = true;
            return;
        }
        size -= got.size;
        moved.size += got.size;
    }
}

} // namespace

// Splicing the input into a pipe only takes references to its cached pages;
// the one copy happens on the way into the output.
Moved move_data(const File& input, const File& output, std::uint64_t count)
{
    Moved moved;
    Pipe pipe;
    if (!input.regular || !output.regular || count == 0 || !open_pipe(pipe)) {
        return moved;
    }
    while (moved.size < count) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - moved.size, std::uint64_t{pipe_bytes}));
        const ssize_t in = ::splice(input.fd, nullptr, pipe.write_end.fd, nullptr, want, 0);
        if (in == 0) {
            moved.end = true;
            return moved;
        }
        if (in < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing is in the pipe, so the caller can go on the ordinary way.
            moved.read_error = errno != EINVAL && errno != ENOSYS;
            return moved;
        }
        auto queued = static_cast<std::size_t>(in);
        while (queued != 0) {
            const ssize_t out = ::splice(pipe.read_end.fd, nullptr, output.fd, nullptr, queued, 0);
            if (out > 0) {
                queued -= static_cast<std::size_t>(out);
                moved.size += static_cast<std::uint64_t>(out);
            } else if (out < 0 && errno == EINTR) {
                continue;
            } else if (out < 0 && (errno == EINVAL || errno == ENOSYS)) {
                drain(pipe, output, queued, moved);
                return moved;
            } else {
                // The input's pages vanish from under the pipe when it shrinks.
                (out < 0 && errno == ENODATA ? moved.read_error : moved.write_error) = true;
                return moved;
            }
        }
    }
    return moved;
}

#else

Moved move_data(const File& input, const File& output, std::uint64_t count)
{
    (void)input;
    (void)output;
    (void)count;
    return {};
}

#endif

bool reserve_space(const File& file, std::uint64_t size)
{
#if defined(__linux__) && !defined(BELVIKO_PORTABLE_IO)
    // Extents laid out in one go make a large write markedly faster; the
    // length still grows only as bytes are written.
    if (!file.regular || size == 0) {
        return false;
    }
    return ::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0;
#else
    (void)file;
    (void)size;
    return false;
#endif
}

bool truncate_to(const File& file, std::uint64_t size)
{
    return sys_truncate(file.fd, size);
}

bool close_file(File& file)
{
    if (file.fd < 0) {
        return true;
    }
    return sys_close(std::exchange(file.fd, -1)) == 0;
}

} // namespace belviko
