#include "run.hpp"

#include "copy.hpp"
#include "file_io.hpp"
#include "raw_name.hpp"
#include "snd_header.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace belviko {

namespace {

// Every failure ends with the same line; a message that cannot be written
// changes neither the steps nor the status.
int stop(int console, std::string message)
{
    message += "\n  Exiting!!!!\n";
    say(console, message);
    return exit_stopped;
}

std::string report(const std::string& output_path, const SndHeader& header)
{
    // Each field as a signed 32-bit number, data_bytes included.
    return "Writing " + output_path + " file\n" +
           std::to_string(static_cast<std::int32_t>(header.data_bytes)) + " bytes\t" +
           std::to_string(header.sample_rate) + " sample rate\t" +
           std::to_string(header.sample_bits) + " bits\t" + std::to_string(header.channels) +
           " channel(s)\n";
}

} // namespace

int run(std::span<const char* const> args, int console)
{
    if (args.size() < 2) {
        return stop(console, "Usage BELVIKO.EXE <SND file to convert>");
    }
    const std::string input_path = args[1];
    const std::string output_path = raw_name(input_path);

    File input;
    if (!open_input(input_path, input)) {
        return stop(console, "Couldn't open " + input_path + " for input");
    }

    const std::span<unsigned char> buffer = copy_buffer();
    const Transfer first =
        read_at_least(input, buffer.first(read_ahead(input, snd_header_size)), snd_header_size);
    if (first.bytes < snd_header_size) {
        return stop(console, "Couldn't read the SND header of " + input_path);
    }
    const SndHeader header = decode_snd_header(buffer.first<snd_header_size>());
    // Seen before a long copy starts, not when it ends.
    say(console, report(output_path, header));

    File output;
    switch (open_output(output_path, input, output)) {
    case OutputOpen::failed:
        return stop(console, "Couldn't open " + output_path + " for output");
    case OutputOpen::is_input:
        return stop(console, "Couldn't write " + output_path + ": it is the input file");
    case OutputOpen::opened:
        break;
    }

    // The first read is never larger than the buffer.
    const auto head =
        buffer.subspan(snd_header_size, static_cast<std::size_t>(first.bytes) - snd_header_size);
    const Transfer copied = copy_data({.input = input,
                                       .output = output,
                                       .head = head,
                                       .head_stop = first.stop,
                                       .count = header.data_bytes});
    const bool closed = close_file(output);
    (void)close_file(input);
    if (copied.stop == Stop::read_failed) {
        return stop(console, "Couldn't read " + input_path);
    }
    if (copied.stop == Stop::write_failed || !closed) {
        return stop(console, "Couldn't write " + output_path);
    }
    return exit_converted;
}

} // namespace belviko
