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
    : fd(std::exchange(other.fd, -1)), id(other.id), regular(other.regular),
      holds_bytes(other.holds_bytes)
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close_file(*this);
        fd = std::exchange(other.fd, -1);
        id = other.id;
        regular = other.regular;
        holds_bytes = other.holds_bytes;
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
    file.holds_bytes = facts.holds_bytes;
    return true;
}

// Whether the two are one file on one file system: what a path named a
// moment ago is still what it names.
bool same_place(const FileId& a, const FileId& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The input as it is now, and what its name names now: saved anew by a
// rename while the run waited, the name's new file is the input too.
bool same_as_input(const FileId& output, const Source& input)
{
    const host::Facts now = host::identify(input.file.fd);
    // Where it cannot be had now, what was had before still tells.
    if (same_file(output, now.known ? now.id : input.file.id)) {
        return true;
    }
    const host::Facts named = host::identify_path(input.path);
    return named.known && same_file(output, named.id);
}

enum class Content { other, input, unknown };

// A view of the input that no identity tells (a FUSE mirror with inode
// numbers of its own, an overlay across file systems, a host's link under
// DOSBox) still gives the input's bytes, whatever length it shows. Read
// from the start, through this descriptor, and only from an ordinary file,
// which never blocks the way a pipe or a device would; the position is left
// at the start. A file that begins with the input's bytes is the input: a
// copy costs a message, never data.
Content compare_content(File& file, const Source& input)
{
    if (!file.regular) {
        return Content::other;
    }
    std::array<unsigned char, 512> chunk{};
    std::size_t matched = 0;
    Content verdict = Content::input;
    while (matched < input.evidence.size()) {
        const std::size_t want = std::min(chunk.size(), input.evidence.size() - matched);
        const Transfer got = read_at_least(file, std::span(chunk).first(want), want);
        const auto size = static_cast<std::size_t>(got.bytes);
        if (got.stop == Stop::read_failed) {
            verdict = Content::unknown;
            break;
        }
        if (!std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size),
                        input.evidence.begin() + static_cast<std::ptrdiff_t>(matched))) {
            verdict = Content::other;
        }
        matched += size;
        if (verdict == Content::other || size < want) {
            break;
        }
    }
    // Bytes a read gave are bytes a cut must free, whatever the length said.
    file.holds_bytes = file.holds_bytes || matched != 0;
    if (matched != 0 && !host::rewind(file.fd)) {
        return Content::unknown;
    }
    const bool proven = matched != 0 && matched >= input.proof;
    return verdict == Content::input && !proven ? Content::other : verdict;
}

// Whether the open output is the input; `unknown` when its bytes cannot be
// read.
Content judge(File& output, const Source& input)
{
    return same_as_input(output.id, input) ? Content::input : compare_content(output, input);
}

// An output that cannot be opened for writing is written to by nobody; the
// input named as its own output is still told apart, for the message.
OutputOpen unwritable(const std::string& path, const Source& input)
{
    const host::Facts named = host::identify_path(path);
    if (!named.known) {
        return OutputOpen::failed;
    }
    File view;
    const bool is_input =
        same_as_input(named.id, input) ||
        (open_input(path, view) && compare_content(view, input) == Content::input);
    return is_input ? OutputOpen::is_input : OutputOpen::failed;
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

OutputOpen open_output(const std::string& path, const Source& input, File& file, Wait wait)
{
    // Each turn opens the name anew, after it changed while the run waited.
    constexpr int turns = 8;
    for (int turn = 0; turn < turns; ++turn) {
        File opened;
        opened.fd = host::open_write(path);
        if (opened.fd < 0) {
            return unwritable(path, input);
        }
        if (!take_facts(opened, host::identify(opened.fd))) {
            return OutputOpen::failed;
        }
        // A lock on a device is shared by every program on the machine.
        if (opened.regular && host::lock(opened.fd, wait == Wait::yes) == host::Lock::busy) {
            // The input locked by another program is refused without waiting;
            // bytes its lock keeps from being read are looked at once it is ours.
            return judge(opened, input) == Content::input ? OutputOpen::is_input : OutputOpen::busy;
        }
        // While the run waited, the name may have been removed, or moved onto
        // another file: the lock then guards a file nobody will see.
        if (!still_named(path, opened)) {
            continue;
        }
        // The output as it is now that nobody else may write it.
        if (!refresh(opened)) {
            return OutputOpen::failed;
        }
        // Any kind of file counts, a FIFO too, where writing what is read
        // would never end.
        switch (judge(opened, input)) {
        case Content::input:
            return OutputOpen::is_input;
        case Content::unknown:
            return OutputOpen::failed;
        case Content::other:
            file = std::move(opened);
            return OutputOpen::opened;
        }
    }
    return OutputOpen::failed;
}

bool cut(File& file)
{
    // Devices and pipes have no length to cut.
    if (!file.regular || !file.holds_bytes) {
        return true;
    }
    if (!host::truncate(file.fd, 0)) {
        return false;
    }
    file.id.size = 0;
    return true;
}

bool still_named(const std::string& path, const File& file)
{
    const host::Facts named = host::identify_path(path);
    return named.known && same_place(named.id, file.id);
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
    const std::size_t put = host::write_whole(file.fd, bytes);
    return {put, put < bytes.size() ? Stop::write_failed : Stop::none};
}

bool close_file(File& file)
{
    return file.fd < 0 || host::close(std::exchange(file.fd, -1));
}

} // namespace belviko
