#include "host.hpp"

// What POSIX and Windows share: page-aligned scratch memory and a file's
// length that counts every write at once.
namespace belviko::host {

namespace {

constexpr std::size_t page_size = 4096;

// Enough that a call costs little beside the bytes it moves, small enough to
// stay in cache.
constexpr std::size_t block = std::size_t{256} << 10U;

// Linux caps one transfer a little below 2 GiB, ReadFile and WriteFile count
// in 32 bits.
constexpr std::size_t transfer_cap = std::size_t{1} << 30U;

// One block and a page for a header before it; only the pages a run touches
// become resident.
alignas(page_size) unsigned char storage[block + page_size]; // NOLINT(modernize-avoid-c-arrays)

static_assert(block >= least_block && page_size >= header_room);

} // namespace

constinit const Blocks blocks{
    .scratch = storage, .block_size = block, .max_transfer = transfer_cap};

// Every write counts in the length at once.
bool flush(int /*fd*/)
{
    return true;
}

// Nothing tells ahead: a full disk shows as a failed write.
bool has_room(int /*fd*/, std::uint64_t /*size*/)
{
    return true;
}

} // namespace belviko::host
