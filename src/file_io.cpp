#include "file_io.hpp"

#include "file_host.hpp"

#include <algorithm>
#include <utility>

// What every host shares; the host's own calls are in file_posix.cpp or
// file_win32.cpp.
namespace belviko {

bool same_file(const FileId& a, const FileId& b)
{
    if (a.inode != b.inode || a.inode == 0) {
        return false;
    }
    if (a.device == b.device) {
        return true;
    }
    // An overlay or a mirror passes the inode number and the attributes
    // through under a device of its own; distinct files agreeing on all of
    // them to the nanosecond do not occur in practice.
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

File::File(File&& other) noexcept
    : fd(std::exchange(other.fd, -1)), id(other.id), regular(other.regular)
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close_file(*this);
        fd = std::exchange(other.fd, -1);
        id = other.id;
        regular = other.regular;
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
    opened.fd = host::open_read(path);
    bool holds_bytes = false;
    if (opened.fd < 0 || !host::identify(opened, holds_bytes)) {
        return false;
    }
    file = std::move(opened);
    return true;
}

OutputOpen open_output(const std::string& path, const File& input, File& file)
{
    File opened;
    // A second run on the same output waits in here for the first to close it.
    opened.fd = host::open_write_locked(path);
    if (opened.fd < 0) {
        // Not writable (read-only, say): still tell the input apart.
        FileId named;
        const bool is_input = host::identify_path(path, named) && same_file(named, input.id);
        return is_input ? OutputOpen::is_input : OutputOpen::failed;
    }
    bool holds_bytes = false;
    if (!host::identify(opened, holds_bytes)) {
        return OutputOpen::failed;
    }
    // Any kind of file counts, a FIFO too, where writing what is read would
    // never end.
    if (same_file(opened.id, input.id)) {
        return OutputOpen::is_input;
    }
    // Devices and pipes have no length to cut.
    if (opened.regular && holds_bytes) {
        if (!truncate_to(opened, 0)) {
            return OutputOpen::failed;
        }
        opened.id.size = 0;
    }
    file = std::move(opened);
    return OutputOpen::opened;
}

Transfer read_at_least(const File& file, std::span<unsigned char> buffer, std::size_t at_least)
{
    Transfer result;
    while (result.bytes < at_least && result.bytes < buffer.size()) {
        const auto at = static_cast<std::size_t>(result.bytes);
        const long long got = host::read_some(file.fd, buffer.data() + at,
                                              std::min(buffer.size() - at, host::max_transfer));
        if (got <= 0) {
            result.stop = got == 0 ? Stop::input_ended : Stop::read_failed;
            break;
        }
        result.bytes += static_cast<std::uint64_t>(got);
    }
    return result;
}

Transfer write_all(const File& file, std::span<const unsigned char> bytes)
{
    Transfer result;
    while (result.bytes < bytes.size()) {
        const auto at = static_cast<std::size_t>(result.bytes);
        const long long put = host::write_some(file.fd, bytes.data() + at,
                                               std::min(bytes.size() - at, host::max_transfer));
        if (put <= 0) {
            result.stop = Stop::write_failed;
            break;
        }
        result.bytes += static_cast<std::uint64_t>(put);
    }
    return result;
}

bool truncate_to(const File& file, std::uint64_t size)
{
    return host::truncate(file.fd, size);
}

bool close_file(File& file)
{
    return file.fd < 0 || host::close(std::exchange(file.fd, -1));
}

} // namespace belviko
