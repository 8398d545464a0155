#include "file_io.hpp"

#include "host.hpp"

#include <algorithm>
#include <array>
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

namespace {

// The file's own facts, kept with its descriptor.
bool take_facts(File& file, const host::Facts& facts)
{
    if (!facts.known || facts.directory) {
        return false;
    }
    file.id = facts.id;
    file.regular = facts.regular;
    return true;
}

// Whether the two are one file on one file system: what a path named a
// moment ago is still what it names.
bool same_place(const FileId& a, const FileId& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// A view of the input that no identity tells (a FUSE mirror with inode
// numbers of its own, an overlay across file systems, a host's link under
// DOSBox) still shows the input's length and bytes. A copy that matches
// them is refused as well: that costs a message, never data.
bool holds_input_bytes(const std::string& path, const FileId& output, const FileId& input,
                       std::span<const unsigned char> head)
{
    if (output.size == 0 || output.size != input.size || head.empty()) {
        return false;
    }
    File view;
    if (!open_input(path, view)) {
        return false;
    }
    const auto compared =
        static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), output.size));
    std::array<unsigned char, 512> chunk{};
    for (std::size_t at = 0; at < compared;) {
        const std::size_t want = std::min(chunk.size(), compared - at);
        const Transfer got = read_at_least(view, std::span(chunk).first(want), want);
        if (got.bytes != want ||
            !std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(want),
                        head.begin() + static_cast<std::ptrdiff_t>(at))) {
            return false;
        }
        at += want;
    }
    return true;
}

// Compared with the input as it is now, which may have changed while the run
// waited.
bool is_input(const std::string& path, const FileId& output, const File& input,
              std::span<const unsigned char> head)
{
    const host::Facts now = host::identify(input.fd);
    // Where it cannot be had now, what was had before still tells.
    const FileId& id = now.known ? now.id : input.id;
    return same_file(output, id) || holds_input_bytes(path, output, id, head);
}

} // namespace

bool open_input(const std::string& path, File& file)
{
    File opened;
    opened.fd = host::open_read(path);
    if (opened.fd < 0 || !take_facts(opened, host::identify(opened.fd))) {
        return false;
    }
    file = std::move(opened);
    return true;
}

bool refresh(File& file)
{
    return take_facts(file, host::identify(file.fd));
}

OutputOpen open_output(const std::string& path, const File& input,
                       std::span<const unsigned char> input_head, File& file, Wait wait)
{
    // Each turn opens the name anew, after it changed while the run waited.
    constexpr int turns = 8;
    for (int turn = 0; turn < turns; ++turn) {
        File opened;
        opened.fd = host::open_write(path);
        if (opened.fd < 0) {
            // Not writable (read-only, say): still tell the input apart.
            const host::Facts named = host::identify_path(path);
            return named.known && is_input(path, named.id, input, input_head) ? OutputOpen::is_input
                                                                              : OutputOpen::failed;
        }
        const host::Facts found = host::identify(opened.fd);
        if (!take_facts(opened, found)) {
            return OutputOpen::failed;
        }
        // A lock on a device is shared by every program on the machine.
        if (opened.regular && host::lock(opened.fd, wait == Wait::yes) == host::Lock::busy) {
            // The input locked by another program is refused without waiting.
            return is_input(path, opened.id, input, input_head) ? OutputOpen::is_input
                                                                : OutputOpen::busy;
        }
        // While the run waited, the name may have been removed, or moved onto
        // another file: the lock then guards a file nobody will see.
        const host::Facts named = host::identify_path(path);
        if (!named.known || !same_place(named.id, opened.id)) {
            continue;
        }
        // The output as it is now that nobody else may write it.
        const host::Facts now = host::identify(opened.fd);
        if (!take_facts(opened, now)) {
            return OutputOpen::failed;
        }
        // Any kind of file counts, a FIFO too, where writing what is read
        // would never end.
        if (is_input(path, opened.id, input, input_head)) {
            return OutputOpen::is_input;
        }
        // Devices and pipes have no length to cut.
        if (opened.regular && now.holds_bytes) {
            if (!truncate_to(opened, 0)) {
                return OutputOpen::failed;
            }
            opened.id.size = 0;
        }
        file = std::move(opened);
        return OutputOpen::opened;
    }
    return OutputOpen::failed;
}

Transfer read_at_least(const File& file, std::span<unsigned char> buffer, std::size_t at_least)
{
    Transfer result;
    while (result.bytes < at_least && result.bytes < buffer.size()) {
        const auto at = static_cast<std::size_t>(result.bytes);
        const long long got = host::read_some(
            file.fd, buffer.data() + at, std::min(buffer.size() - at, host::blocks.max_transfer));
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
            file.fd, bytes.data() + at, std::min(bytes.size() - at, host::blocks.max_transfer));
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
    const host::Facts facts = host::identify(file.fd);
    size = facts.id.size;
    return facts.known;
}

bool close_file(File& file)
{
    return file.fd < 0 || host::close(std::exchange(file.fd, -1));
}

} // namespace belviko
