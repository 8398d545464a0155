#include "copy.hpp"

#include <algorithm>
#include <cstring>

namespace belviko {

namespace {

constexpr std::size_t page_size = 4096;

// Room is set aside ahead of a large write in windows, never all at once,
// so that a run killed part-way leaves at most one window allocated past
// the output's end.
constexpr std::uint64_t reserve_window = std::uint64_t{32} << 20U;

// Below this much left to write, a reservation costs more than it brings.
constexpr std::uint64_t reserve_from = std::uint64_t{4} << 20U;

alignas(page_size) unsigned char storage[block_size + page_size]; // NOLINT

struct Reservation {
    const File& output;
    std::uint64_t end;    // the output's final length
    bool active = false;  // whether to reserve at all
    bool made = false;    // whether anything was reserved
    std::uint64_t to = 0; // reserved up to here

    // Keeps at least half a window reserved ahead of `at`.
    void keep_ahead(std::uint64_t at)
    {
        if (!active || to >= end || at + reserve_window / 2 < to) {
            return;
        }
        const std::uint64_t next = std::min(end, at + reserve_window);
        made = reserve_space(output, to, next - to) || made;
        to = next;
    }

    // The most to write before keep_ahead is due again.
    [[nodiscard]] std::uint64_t step(std::uint64_t at) const
    {
        return active ? std::max<std::uint64_t>(to - std::min(to, at), 1) : end - at;
    }
};

// How many of the `count - at` bytes still to write fit before the output's
// next block boundary: writes of that size keep later ones aligned.
std::size_t to_boundary(std::uint64_t at, std::uint64_t count)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        count - at, block_size - static_cast<std::size_t>(at % block_size)));
}

// Writes `lead`, then pad bytes until the output holds `count`; it holds `at`
// now. The first write ends on a block boundary of the output, so that every
// later one is a whole aligned block.
Transfer pad(const File& output, std::span<const unsigned char> lead, std::uint64_t at,
             std::uint64_t count, Reservation& room)
{
    const std::span<unsigned char> block = copy_buffer().first(block_size);
    // The lead may already lie in the block; an empty one may have no address.
    if (!lead.empty()) {
        std::memmove(block.data(), lead.data(), lead.size());
    }
    const auto first = std::max(lead.size(), to_boundary(at, count));
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(lead.size()),
              block.begin() + static_cast<std::ptrdiff_t>(first), pad_byte);
    room.keep_ahead(at);
    const Transfer put = write_all(output, block.first(first));
    at += put.bytes;
    if (put.stop != Stop::more) {
        return {at, put.stop};
    }
    const auto rest = static_cast<std::size_t>(std::min<std::uint64_t>(count - at, block_size));
    std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(rest), pad_byte);
    while (at < count) {
        room.keep_ahead(at);
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count - at, rest));
        const Transfer more = write_all(output, block.first(take));
        at += more.bytes;
        if (more.stop != Stop::more) {
            return {at, more.stop};
        }
    }
    return {at, Stop::input_ended};
}

// Moves the input's bytes inside the kernel where it can, from `at` on.
Transfer move_rest(const CopyJob& job, std::uint64_t at, Reservation& room)
{
    while (at < job.count) {
        room.keep_ahead(at);
        const Transfer moved =
            move_data(job.input, job.output, std::min(job.count - at, room.step(at)));
        at += moved.bytes;
        if (moved.stop != Stop::more) {
            return {at, moved.stop};
        }
    }
    return {at, Stop::more};
}

// Block by block through this process, for what the kernel cannot move.
// Each write ends on a block boundary of the output.
Transfer read_rest(const CopyJob& job, std::uint64_t at, Reservation& room)
{
    const std::span<unsigned char> block = copy_buffer().first(block_size);
    while (at < job.count) {
        room.keep_ahead(at);
        const auto want = to_boundary(at, job.count);
        const Transfer got = read_at_least(job.input, block.first(want), want);
        const Transfer put =
            write_all(job.output, block.first(static_cast<std::size_t>(got.bytes)));
        at += put.bytes;
        if (put.stop != Stop::more) {
            return {at, put.stop};
        }
        if (got.stop != Stop::more) {
            return {at, got.stop};
        }
    }
    return {at, Stop::more};
}

Transfer copy_all(const CopyJob& job, Reservation& room)
{
    const auto head = job.head.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(job.head.size(), job.count)));
    // Data in hand, or little of it, is written without setting room aside.
    room.active = job.count - head.size() >= reserve_from && reservation_pays(job.output);
    if (head.size() != job.count && job.head_stop == Stop::input_ended) {
        return pad(job.output, head, 0, job.count, room);
    }
    const Transfer put = write_all(job.output, head);
    if (put.stop != Stop::more || put.bytes == job.count) {
        return put;
    }
    if (job.head_stop != Stop::more) {
        return {put.bytes, job.head_stop};
    }
    Transfer rest = move_rest(job, put.bytes, room);
    if (rest.stop == Stop::unsupported) {
        rest = read_rest(job, rest.bytes, room);
    }
    if (rest.stop == Stop::input_ended && rest.bytes < job.count) {
        return pad(job.output, {}, rest.bytes, job.count, room);
    }
    return rest;
}

} // namespace

std::span<unsigned char> copy_buffer()
{
    return storage;
}

std::size_t read_ahead(const File& input, std::size_t prefix)
{
    if (moves_in_kernel() && input.regular && input.id.size > prefix + block_size) {
        return prefix;
    }
    return prefix + block_size;
}

Transfer copy_data(const CopyJob& job)
{
    Reservation room{.output = job.output, .end = job.count};
    const Transfer copied = copy_all(job, room);
    const bool failed = copied.stop == Stop::read_failed || copied.stop == Stop::write_failed;
    if (failed && room.made) {
        // Hand back the room set aside past what was written.
        (void)truncate_to(job.output, copied.bytes);
    }
    return copied;
}

} // namespace belviko
