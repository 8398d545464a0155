#pragma once

#include "file_types.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The copy of the sample data: whatever came in with the first read, then
// the rest of the input, then one pad byte for each byte the input lacks.
namespace belviko {

inline constexpr unsigned char pad_byte = 0xFF;

// How many of an ordinary input's first bytes are read before the output is
// opened, on every host: what an existing output is compared with.
inline constexpr std::size_t evidence_bytes = 4096;

// The input's first bytes, and the data that came with them.
struct Opening {
    std::span<const unsigned char> prefix; // what was asked for; shorter when the input is
    std::span<const unsigned char> data;   // what followed it in the same read, right after it
    Stop stop = Stop::none;                // how that read ended

    // What an existing output is compared with: the input's first
    // `evidence_bytes`, or all of it that the read gave.
    [[nodiscard]] std::span<const unsigned char> evidence() const
    {
        const std::size_t size = prefix.size() + data.size();
        return {prefix.data(), std::min(size, evidence_bytes)};
    }
};

// Reads the input's first `prefix` bytes, with as much data after them as
// pays to read now: all of a small file in one call, and of an ordinary file
// at least `evidence_bytes` where it has them; only what the first read
// gives from a pipe. The spans stay valid until the copy.
[[nodiscard]] Opening read_opening(const File& input, std::size_t prefix);

// Writes `count` bytes: the opening's data, then the rest of the input, then
// pad bytes. `none` when they all came from the input, `input_ended` when pad
// bytes made up the rest, `read_failed` or `write_failed` when it stopped
// short; `bytes` is what was written, with nothing set aside past it. The
// input ends where a read finds no more. What the input held at its open is
// what the copy goes by: one that ends before its length then, or no longer
// has the length and modification time it was opened with, is a failed
// read, and the output keeps only what the input still holds. An output
// whose length is then other than what was written to it is a failed write;
// a length of 0 says nothing.
[[nodiscard]] Transfer copy_data(const File& input, const File& output, const Opening& opening,
                                 std::uint64_t count);

} // namespace belviko
