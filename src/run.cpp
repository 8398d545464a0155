#include "run.hpp"

#include "file_io.hpp"
#include "raw_name.hpp"
#include "snd_header.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace belviko {

namespace {

// Large enough that a read and a write cost little beside the bytes they
// move, small enough to stay in cache.
constexpr std::size_t block_size = std::size_t{256} << 10U;

constexpr unsigned char pad_byte = 0xFF;

// A message that cannot be written changes neither the steps nor the status.
int stop(std::FILE* console, const char* message)
{
    (void)std::fputs(message, console);
    return exit_stopped;
}

int stop(std::FILE* console, const char* format, const std::string& path)
{
    (void)std::fprintf(console, format, path.c_str());
    return exit_stopped;
}

void report(std::FILE* console, const std::string& output_path, const SndHeader& header)
{
    (void)std::fprintf(
        console, "Writing %s file\n%li bytes\t%li sample rate\t%li bits\t%li channel(s)\n",
        output_path.c_str(), static_cast<long>(static_cast<std::int32_t>(header.data_bytes)),
        static_cast<long>(header.sample_rate), static_cast<long>(header.sample_bits),
        static_cast<long>(header.channels));
    // The report is seen before a long copy starts, not when it ends.
    (void)std::fflush(console);
}

enum class CopyEnd { done, read_failed, write_failed };

struct Copied {
    CopyEnd end = CopyEnd::done;
    std::uint64_t written = 0; // bytes known to be in the output
};

// Writes `count` bytes: the data that came in with the header, then the rest
// of the input, then the pad byte for each byte the input lacks. `buffer`
// holds the header and that first data; its first block_size bytes are
// reused for the rest.
Copied copy_data(const File& input, const File& output, std::span<unsigned char> buffer,
                 const ReadResult& first, std::uint64_t count)
{
    std::uint64_t remaining = count;
    const auto stopped = [&](CopyEnd end) { return Copied{end, count - remaining}; };

    const auto head = buffer.subspan(snd_header_size, first.size - snd_header_size);
    const std::size_t head_take = std::min<std::uint64_t>(head.size(), remaining);
    if (!write_all(output, head.first(head_take))) {
        return stopped(CopyEnd::write_failed);
    }
    remaining -= head_take;
    bool end = first.end;
    bool error = first.error;

    if (remaining != 0 && !end && !error) {
        const Moved moved = move_data(input, output, remaining);
        remaining -= moved.size;
        if (moved.write_error) {
            return stopped(CopyEnd::write_failed);
        }
        end = moved.end;
        error = moved.read_error;
    }

    const auto block = buffer.first(block_size);
    while (remaining != 0 && !end && !error) {
        const std::size_t want = std::min<std::uint64_t>(block.size(), remaining);
        const ReadResult got = read_at_least(input, block.first(want), want);
        if (!write_all(output, block.first(got.size))) {
            return stopped(CopyEnd::write_failed);
        }
        remaining -= got.size;
        end = got.end;
        error = got.error;
    }
    if (error) {
        return stopped(CopyEnd::read_failed);
    }

    if (remaining != 0) {
        const auto pad = block.first(std::min<std::uint64_t>(block.size(), remaining));
        std::fill(pad.begin(), pad.end(), pad_byte);
        while (remaining != 0) {
            const std::size_t take = std::min<std::uint64_t>(pad.size(), remaining);
            if (!write_all(output, pad.first(take))) {
                return stopped(CopyEnd::write_failed);
            }
            remaining -= take;
        }
    }
    return stopped(CopyEnd::done);
}

} // namespace

int run(std::span<const char* const> args, std::FILE* console)
{
    if (args.size() < 2) {
        return stop(console, "Usage BELVIKO.EXE <SND file to convert>\n  Exiting!!!!\n");
    }
    const std::string input_path = args[1];
    const std::string output_path = raw_name(input_path);

    File input;
    if (!open_input(input_path, input)) {
        return stop(console, "Couldn't open %s for input\n  Exiting!!!!\n", input_path);
    }

    // The header and the first block of data arrive in one read, so that
    // later writes fall on block boundaries of the output. Left
    // uninitialised: only the pages the copy touches become resident.
    constexpr std::size_t buffer_size = snd_header_size + block_size;
    // NOLINTNEXTLINE(modernize-avoid-c-arrays)
    const auto buffer_bytes = std::make_unique_for_overwrite<unsigned char[]>(buffer_size);
    const std::span<unsigned char> buffer(buffer_bytes.get(), buffer_size);
    const ReadResult first = read_at_least(input, buffer, snd_header_size);
    if (first.size < snd_header_size) {
        return stop(console, "Couldn't read the SND header of %s\n  Exiting!!!!\n", input_path);
    }
    const SndHeader header = decode_snd_header(buffer.first<snd_header_size>());
    report(console, output_path, header);

    File output;
    switch (open_output(output_path, input, output)) {
    case OutputOpen::failed:
        return stop(console, "Couldn't open %s for output\n  Exiting!!!!\n", output_path);
    case OutputOpen::is_input:
        return stop(console, "Couldn't write %s: it is the input file\n  Exiting!!!!\n",
                    output_path);
    case OutputOpen::opened:
        break;
    }

    const bool reserved = reserve_space(output, header.data_bytes);
    const Copied copied = copy_data(input, output, buffer, first, header.data_bytes);
    if (copied.end != CopyEnd::done && reserved) {
        // Hand back the room set aside past what was written.
        truncate_to(output, copied.written);
    }
    const bool closed = close_file(output);
    close_file(input);
    if (copied.end == CopyEnd::read_failed) {
        return stop(console, "Couldn't read %s\n  Exiting!!!!\n", input_path);
    }
    if (copied.end == CopyEnd::write_failed || !closed) {
        return stop(console, "Couldn't write %s\n  Exiting!!!!\n", output_path);
    }
    return exit_converted;
}

} // namespace belviko
