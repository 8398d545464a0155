#pragma once

#include "file_io.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// The copy of the sample data: whatever came in with the first read, then
// the rest of the input, then one pad byte for each byte the input lacks.
namespace belviko {

inline constexpr unsigned char pad_byte = 0xFF;

// Bytes per read and write: enough that a call costs little beside the bytes
// it moves, small enough to stay in cache.
inline constexpr std::size_t block_size = std::size_t{256} << 10U;

// Scratch memory for the first read and the copy: page-aligned, one block
// and a page, set aside with the program so that no allocation can fail.
// Only the pages a run touches become resident.
std::span<unsigned char> copy_buffer();

// How many bytes to read up front from an input whose first `prefix` bytes
// the caller needs: the prefix alone when the rest will move inside the
// kernel, else the prefix and a whole block, which for most files is all.
std::size_t read_ahead(const File& input, std::size_t prefix);

struct CopyJob {
    const File& input;                   // read from where the first read left it
    const File& output;                  // empty, written from its start
    std::span<const unsigned char> head; // data already read; may lie in copy_buffer()
    Stop head_stop;                      // how the read that gave `head` ended
    std::uint64_t count;                 // bytes the output is to hold
};

// Writes the job's `count` bytes. `more` when they all came from the input,
// `input_ended` when pad bytes made up the rest, `read_failed` or
// `write_failed` when it stopped short; `bytes` is what the output then
// holds, every byte a write accepted, with nothing set aside past it.
[[nodiscard]] Transfer copy_data(const CopyJob& job);

} // namespace belviko
