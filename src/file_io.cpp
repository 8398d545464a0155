#include "file_io.hpp"

#include "host.hpp"

#include <algorithm>
#include <utility>

// What every host shares; the host's own calls are in host/.
namespace belviko {

bool same_file(const FileId& a, const FileId& b)
{
    // A false refusal costs a message; a false match would cut the input.
    return a.inode != 0 && a.inode == b.inode;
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

OutputOpen open_output(const std::string& path, File& input, File& file, bool wait)
{
    File opened;
    opened.fd = host::open_write(path);
    if (opened.fd < 0) {
        // Not writable (read-only, say): still tell the input apart.
        FileId named;
        bool input_holds_bytes = false;
        const bool is_input = host::identify_path(path, named) &&
                              host::identify(input, input_holds_bytes) &&
                              same_file(named, input.id);
        return is_input ? OutputOpen::is_input : OutputOpen::failed;
    }
    // A second run on the same output waits here for the first to close it.
    if (host::lock(opened.fd, wait) == host::Lock::busy) {
        return OutputOpen::busy;
    }
    // Both identities as they are now that nobody else may write the output:
    // the input may have been replaced while the run waited.
    bool holds_bytes = false;
    bool input_holds_bytes = false;
    if (!host::identify(opened, holds_bytes) || !host::identify(input, input_holds_bytes)) {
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
        const long long got = host::read_some(
            file.fd, buffer.data() + at, std::min(buffer.size() - at, host::blocks().max_transfer));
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
        const long long put = host::write_some(
            file.fd, bytes.data() + at, std::min(bytes.size() - at, host::blocks().max_transfer));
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

bool current_size(const File& file, std::uint64_t& size)
{
    File now;
    now.fd = file.fd;
    bool holds_bytes = false;
    const bool known = host::identify(now, holds_bytes);
    now.fd = -1; // still the caller's to close
    size = now.id.size;
    return known;
}

bool close_file(File& file)
{
    return file.fd < 0 || host::close(std::exchange(file.fd, -1));
}

} // namespace belviko
