#include "copy.hpp"

#include "file_io.hpp"
#include "host.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace belviko {

// The first read holds the evidence, and after a header it reads whole blocks.
static_assert(evidence_bytes <= host::least_block);

namespace {

// Room is set aside ahead of a large write in windows, never all at once,
// so that a run killed part-way leaves at most one window allocated past
// the output's end.
constexpr std::uint64_t reserve_window = std::uint64_t{32} << 20U;

// Below this much left to write, a reservation costs more than it brings;
// from here on, reserving the whole output at once makes the copy faster.
constexpr std::uint64_t reserve_from = std::uint64_t{256} << 10U;

// Past this much data the kernel moves it faster than a read and a write
// through this process would; up to it, one read and one write are as cheap.
constexpr std::uint64_t move_from = std::uint64_t{64} << 10U;

struct Reservation {
    const File& output;
    std::uint64_t end;    // the output's final length
    bool active = false;  // whether to reserve at all
    bool tried = false;   // whether any room may have been set aside
    std::uint64_t to = 0; // reserved up to here

    // Keeps at least half a window reserved ahead of `at`.
    void keep_ahead(std::uint64_t at)
    {
        if (!active || to >= end || at + reserve_window / 2 < to) {
            return;
        }
        const std::uint64_t next = std::min(end, at + reserve_window);
        // A reservation that fails part-way may still keep what it got.
        (void)host::fast::reserve_space(output.fd, to, next - to);
        tried = true;
        to = next;
    }

    // The most to write before keep_ahead is due again.
    [[nodiscard]] std::uint64_t step(std::uint64_t at) const
    {
        return active ? std::max<std::uint64_t>(to - std::min(to, at), 1) : end - at;
    }
};

// The copy as it goes: each step advances `at` and says why it stopped.
struct Copy {
    const File& input;
    const File& output;
    std::uint64_t count;  // bytes the output is to hold
    Reservation room;     // set aside ahead of the writes
    std::uint64_t at = 0; // bytes in the output
};

// What the copy took from the input, before any padding.
struct Taken {
    std::uint64_t bytes = 0;
    bool ended = false; // a read found the input's end
};

// How many of the `count - at` bytes still to write fit before the output's
// next block boundary: writes of that size keep later ones aligned. Blocks
// are a power of two, so the offset's low bits tell where in one it is.
std::size_t to_boundary(std::uint64_t at, std::uint64_t count)
{
    const std::size_t block = host::blocks.block_size;
    const std::size_t into = static_cast<std::size_t>(at) & (block - 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count - at, block - into));
}

// The data that came with the header, as much of it as is to be written.
std::span<const unsigned char> head_of(const Opening& opening, std::uint64_t count)
{
    return opening.data.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(opening.data.size(), count)));
}

// Data in hand, or little of it, is written without setting room aside.
bool reserves(const Copy& copy, const Opening& opening)
{
    return copy.count - head_of(opening, copy.count).size() >= reserve_from &&
           copy.output.facts.regular && host::fast::reservation_pays(copy.output.fd);
}

// Writes the data in hand; how the read that brought it ended where it is
// all the input gives.
Stop write_head(Copy& copy, const Opening& opening)
{
    const Transfer put = write_all(copy.output, head_of(opening, copy.count));
    copy.at = put.bytes;
    if (put.stop != Stop::none || copy.at == copy.count) {
        return put.stop;
    }
    return opening.stop;
}

// Moves the input's bytes inside the kernel where it can: between ordinary
// files alone.
Stop move_rest(Copy& copy)
{
    if (!copy.input.facts.regular || !copy.output.facts.regular) {
        return Stop::unsupported;
    }
    while (copy.at < copy.count) {
        copy.room.keep_ahead(copy.at);
        const Transfer moved = host::fast::move_data(
            copy.input.fd, copy.output.fd, std::min(copy.count - copy.at, copy.room.step(copy.at)));
        copy.at += moved.bytes;
        if (moved.stop != Stop::none) {
            return moved.stop;
        }
    }
    return Stop::none;
}

// Block by block through this process, for what the kernel cannot move.
// Each write ends on a block boundary of the output.
Stop read_rest(Copy& copy)
{
    const std::span<unsigned char> block = host::blocks.scratch.first(host::blocks.block_size);
    while (copy.at < copy.count) {
        copy.room.keep_ahead(copy.at);
        const auto want = to_boundary(copy.at, copy.count);
        const Transfer got = read_at_least(copy.input, block.first(want), want);
        const Transfer put =
            write_all(copy.output, block.first(static_cast<std::size_t>(got.bytes)));
        copy.at += put.bytes;
        if (put.stop != Stop::none) {
            return put.stop;
        }
        if (got.stop != Stop::none) {
            return got.stop;
        }
    }
    return Stop::none;
}

// Writes pad bytes until the output holds `count`: `none` once it does,
// `write_failed` where a write fails. The first write ends on a block
// boundary of the output, so that every later one is a whole aligned block.
Stop pad(Copy& copy)
{
    // The host's own way first, where it has one.
    const Transfer fast = copy.output.facts.regular
                              ? host::fast::fill(copy.output.fd, pad_byte, copy.count - copy.at)
                              : Transfer{0, Stop::unsupported};
    if (fast.stop != Stop::unsupported) {
        copy.at += fast.bytes;
        return fast.stop;
    }
    const std::span<unsigned char> block = host::blocks.scratch.first(host::blocks.block_size);
    const auto filled =
        static_cast<std::size_t>(std::min<std::uint64_t>(copy.count - copy.at, block.size()));
    std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(filled), pad_byte);
    while (copy.at < copy.count) {
        copy.room.keep_ahead(copy.at);
        const Transfer put = write_all(copy.output, block.first(to_boundary(copy.at, copy.count)));
        copy.at += put.bytes;
        if (put.stop != Stop::none) {
            return put.stop;
        }
    }
    return Stop::none;
}

// The data in hand, then the rest of the input, inside the kernel, else
// through this process: `none` once the output holds `count` bytes of it,
// `input_ended` where a read found the end before.
Stop copy_input(Copy& copy, const Opening& opening)
{
    const Stop head = write_head(copy, opening);
    if (head != Stop::none || copy.at == copy.count) {
        return head;
    }
    const Stop moved = move_rest(copy);
    // A move that finds nothing is no proof of the end: some file systems
    // (FUSE with direct I/O) give reads what they give no splice.
    return moved == Stop::unsupported || moved == Stop::input_ended ? read_rest(copy) : moved;
}

// What the input held at its open is what the copy goes by. One that then
// ends before that length, or no longer has the length and time it was
// opened with, changed under the copy: a failed read. Where it shrank below
// what was copied from it (the kernel moves cached pages by reference, and
// a cut zeroes or drops them), only the bytes it still holds stay. A length
// of 0 at the open says nothing (/proc, FUSE with direct I/O): the copy
// went by the reads.
Transfer check_input(const Copy& done, const Opening& opening, Taken taken, Transfer copied)
{
    const File& input = done.input;
    const std::uint64_t read = opening.prefix.size() + taken.bytes;
    // Cut before the copy was done: what stood for its missing bytes is no
    // padding of a short input.
    const std::optional<std::uint64_t> length = told_length(input.facts.id);
    const bool ended_short = length && taken.ended && read < *length;
    if (!input.facts.regular || (held_still(input) && !ended_short)) {
        return copied;
    }
    std::uint64_t kept = ended_short ? taken.bytes : copied.bytes;
    // A length of 0 now says nothing only where the open's said nothing too.
    const Facts now = host::identify(input.fd);
    if (now.known && (length || told_length(now.id)) && now.id.size < read) {
        const std::uint64_t held =
            now.id.size > opening.prefix.size() ? now.id.size - opening.prefix.size() : 0;
        kept = std::min(held, taken.bytes);
    }
    if (kept < copied.bytes && cut_to(done.output, kept)) {
        return {kept, Stop::read_failed};
    }
    return {copied.bytes, Stop::read_failed};
}

// Some hosts keep the last bytes of a file and drop them at the close when
// they cannot be written (DOSBox), and some take a cut without making it,
// leaving an older file's tail: the length, once those bytes are written
// out, tells before it is too late. A length of 0 says nothing (some file
// systems show every length so).
Transfer check_output(const File& output, Transfer copied)
{
    if (!output.facts.regular) {
        return copied;
    }
    if (!host::flush(output.fd)) {
        return {copied.bytes, Stop::write_failed};
    }
    const Facts now = host::identify(output.fd);
    const std::optional<std::uint64_t> length = told_length(now.id);
    if (!now.known || !length || *length == copied.bytes) {
        return copied;
    }
    return {copied.bytes, Stop::write_failed};
}

} // namespace

Opening read_opening(const File& input, std::size_t prefix)
{
    const std::span<unsigned char> buffer = host::blocks.scratch;
    const std::size_t block = host::blocks.block_size;
    // A pipe may give its first bytes only once the report is out.
    const std::size_t at_least = input.facts.regular ? std::max(prefix, evidence_bytes) : prefix;
    // The kernel moves a large ordinary input's data faster than a read would.
    // Either way the data read now is whole blocks, so that every later write
    // of the output is aligned.
    const bool moved_later =
        host::fast::moves_data() && input.facts.regular && input.facts.id.size > prefix + move_from;
    const std::size_t want =
        std::min(buffer.size(), prefix + (moved_later ? evidence_bytes : block));
    const Transfer got = read_at_least(input, buffer.first(want), std::min(want, at_least));
    const auto bytes = static_cast<std::size_t>(got.bytes);
    const std::size_t head = std::min(bytes, prefix);
    return {
        .prefix = buffer.first(head), .data = buffer.subspan(head, bytes - head), .stop = got.stop};
}

Transfer copy_data(const File& input, const File& output, const Opening& opening,
                   std::uint64_t count)
{
    Copy copy{
        .input = input, .output = output, .count = count, .room = {.output = output, .end = count}};
    copy.room.active = reserves(copy, opening);
    const Stop data = copy_input(copy, opening);
    const Taken taken{.bytes = copy.at, .ended = data == Stop::input_ended};
    Transfer copied{copy.at, data};
    if (taken.ended) {
        const Stop padded = pad(copy);
        copied = {copy.at, padded == Stop::none ? Stop::input_ended : padded};
    }
    copied = check_input(copy, opening, taken, copied);
    if (copied.stop == Stop::none || copied.stop == Stop::input_ended) {
        copied = check_output(output, copied);
    }
    const bool failed = copied.stop == Stop::read_failed || copied.stop == Stop::write_failed;
    if (failed && copy.room.tried) {
        // Hand back the room set aside past what was written, all of it,
        // whether or not the calls that set it aside said they had.
        (void)cut_to(output, copied.bytes);
    }
    return copied;
}

} // namespace belviko
