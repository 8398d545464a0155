#include "file_io.hpp"

#include "host.hpp"

#include <algorithm>
#include <array>
#include <utility>

// The policy above the port, the same on every host; the host's own calls
// are in host/.
namespace belviko {

bool same_file(const FileId& a, const FileId& b)
{
    // A false refusal costs a message; a false match would cut the input.
    return a.inode && a.inode == b.inode;
}

File::File(File&& other) noexcept : fd(std::exchange(other.fd, -1)), facts(other.facts) {}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close_file(*this);
        fd = std::exchange(other.fd, -1);
        facts = other.facts;
    }
    return *this;
}

File::~File()
{
    close_file(*this);
}

namespace {

// The file's own facts, kept with its descriptor.
bool take_facts(File& file, const Facts& facts)
{
    if (!facts.known || facts.directory) {
        return false;
    }
    file.facts = facts;
    return true;
}

// Takes the file's identity and length anew; false when the host cannot tell.
bool refresh(File& file)
{
    return take_facts(file, host::identify(file.fd));
}

// Whether the two are one file on one file system: what a path named a
// moment ago is still what it names.
bool same_place(const FileId& a, const FileId& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The open input, whose identity no change to it moves, and what its name
// names now: saved anew by a rename while the run waited, the name's new
// file is the input too.
bool same_as_input(const FileId& output, const Source& input)
{
    if (same_file(output, input.file.facts.id)) {
        return true;
    }
    const Facts named = host::identify_path(input.path);
    return named.known && same_file(output, named.id);
}

enum class Match {
    other,   // not the input
    input,   // the input itself, or a view of it
    unknown, // an ordinary file whose bytes cannot be read: it cannot be told apart
};

// A view of the input that no identity tells (a FUSE mirror with inode
// numbers of its own, an overlay across file systems, a host's link under
// DOSBox) still gives the input's bytes, whatever length it shows, or a
// cache shows. Read from the start, through this descriptor, and only from
// an ordinary file, which never blocks the way a pipe or a device would;
// the position is left at the start. A file whose bytes, every one it
// gives and at least one, are the input's first is the input: a copy
// costs a message, never data.
Match compare_content(File& file, const Source& input)
{
    if (!file.facts.regular) {
        return Match::other;
    }
    std::array<unsigned char, 512> chunk{};
    std::size_t matched = 0;
    Match verdict = Match::input;
    while (matched < input.evidence.size()) {
        const std::size_t want = std::min(chunk.size(), input.evidence.size() - matched);
        const Transfer got = read_at_least(file, std::span(chunk).first(want), want);
        const auto size = static_cast<std::size_t>(got.bytes);
        if (got.stop == Stop::read_failed) {
            verdict = Match::unknown;
            break;
        }
        if (!std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size),
                        input.evidence.begin() + static_cast<std::ptrdiff_t>(matched))) {
            verdict = Match::other;
        }
        matched += size;
        if (verdict == Match::other || size < want) {
            break;
        }
    }
    // Bytes a read gave are bytes a cut must free, whatever the length said.
    file.facts.holds_bytes = file.facts.holds_bytes || matched != 0;
    if (matched != 0 && !host::rewind(file.fd)) {
        return Match::unknown;
    }
    return verdict == Match::input && matched == 0 ? Match::other : verdict;
}

// An output that cannot be opened for writing is written to by nobody; the
// input named as its own output is still told apart, for the message. Only
// an ordinary file is opened to be read, never waiting for a writer the way
// a pipe's open would.
Match match_by_name(const std::string& path, const Source& input)
{
    const Facts named = host::identify_path(path);
    if (!named.known) {
        return Match::other;
    }
    if (same_as_input(named.id, input)) {
        return Match::input;
    }
    File view;
    view.fd = host::open_file(path);
    return view.fd >= 0 && take_facts(view, host::identify(view.fd)) &&
                   compare_content(view, input) == Match::input
               ? Match::input
               : Match::other;
}

// How opening and locking the output went.
enum class Claim {
    opened,     // open, locked, still what its name names, its facts as they are now
    busy,       // another program holds its lock (only without a wait): open, unlocked
    unwritable, // the name cannot be opened for writing
    failed,     // the host tells nothing of it, or its name kept moving
};

Claim open_locked(const std::string& path, File& file, Wait wait)
{
    // Each turn opens the name anew, after it changed while the run waited.
    constexpr int turns = 8;
    for (int turn = 0; turn < turns; ++turn) {
        File opened;
        opened.fd = host::open_write(path);
        if (opened.fd < 0) {
            return Claim::unwritable;
        }
        if (!take_facts(opened, host::identify(opened.fd))) {
            return Claim::failed;
        }
        // A lock on a device is shared by every program on the machine.
        if (opened.facts.regular && host::lock(opened.fd, wait == Wait::yes) == host::Lock::busy) {
            file = std::move(opened);
            return Claim::busy;
        }
        // While the run waited, the name may have been removed, or moved onto
        // another file: the lock then guards a file nobody will see.
        if (!still_named(path, opened, opened.facts.id.size)) {
            continue;
        }
        // The output as another program left it while the run waited.
        if (wait == Wait::yes && !refresh(opened)) {
            return Claim::failed;
        }
        file = std::move(opened);
        return Claim::opened;
    }
    return Claim::failed;
}

// Whether what was claimed is the input. A claim that failed is no input.
Match match_input(const std::string& path, Claim claim, File& file, const Source& input)
{
    switch (claim) {
    case Claim::failed:
        return Match::other;
    case Claim::unwritable:
        return match_by_name(path, input);
    case Claim::opened:
    case Claim::busy:
        break;
    }
    return same_as_input(file.facts.id, input) ? Match::input : compare_content(file, input);
}

// The one verdict a claim and its comparison make. The input locked by
// another program is refused without waiting; bytes its lock keeps from
// being read are looked at once it is ours.
Output verdict(Claim claim, Match match)
{
    if (match == Match::input) {
        return Output::is_input;
    }
    if (claim == Claim::busy) {
        return Output::busy;
    }
    return claim == Claim::opened && match == Match::other ? Output::ready : Output::cannot_open;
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

Output claim_output(const std::string& path, File& file, const Source& input, Wait wait)
{
    // What an earlier claim left goes.
    file = File{};
    const Claim claim = open_locked(path, file, wait);
    // Nothing is compared with bytes the input no longer holds.
    const Output found = held_still(input.file)
                             ? verdict(claim, match_input(path, claim, file, input))
                             : Output::input_changed;
    if (found != Output::ready) {
        file = File{};
    }
    return found;
}

bool held_still(const File& file)
{
    if (!file.facts.regular) {
        return true;
    }
    const Facts now = host::identify(file.fd);
    return now.known && now.id.size == file.facts.id.size &&
           now.id.modified == file.facts.id.modified;
}

std::optional<std::uint64_t> told_length(const FileId& id)
{
    if (id.size == 0) {
        return std::nullopt;
    }
    return id.size;
}

bool cut_to(const File& file, std::uint64_t size)
{
    if (!host::truncate(file.fd, size)) {
        return false;
    }
    const Facts now = host::identify(file.fd);
    return now.known && (now.id.size == size || !told_length(now.id));
}

bool cut(File& file)
{
    // Devices and pipes have no length to cut.
    if (!file.facts.regular || !file.facts.holds_bytes) {
        return true;
    }
    if (!cut_to(file, 0)) {
        return false;
    }
    file.facts.id.size = 0;
    return true;
}

bool still_named(const std::string& path, const File& file, std::uint64_t length)
{
    const Facts named = host::identify_path(path);
    if (!named.known) {
        return false;
    }
    if (!named.by_name && named.id.inode && file.facts.id.inode) {
        return same_place(named.id, file.facts.id);
    }
    const std::optional<std::uint64_t> told = told_length(named.id);
    return !told || *told == length;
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
