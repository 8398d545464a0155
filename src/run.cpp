#include "run.hpp"

#include "copy.hpp"
#include "file_io.hpp"
#include "host.hpp"
#include "raw_name.hpp"
#include "snd_header.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace belviko {

// The header comes in the copy's first read, before a whole block.
static_assert(snd_header_size <= host::header_room);

namespace {

// Every failure ends with the same line; a message that cannot be written
// changes neither the steps nor the status.
int fail(int console, std::string message)
{
    message += "\n  Exiting!!!!\n";
    host::say(console, message);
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
        return fail(console, "Usage BELVIKO.EXE <SND file to convert>");
    }
    const std::string input_path = args[1];
    const std::string output_path = raw_name(input_path);

    File input;
    if (!open_input(input_path, input)) {
        return fail(console, "Couldn't open " + input_path + " for input");
    }

    const Opening opening = read_opening(input, snd_header_size);
    if (opening.prefix.size() < snd_header_size) {
        return fail(console, "Couldn't read the SND header of " + input_path);
    }
    const SndHeader header = decode_snd_header(opening.prefix.first<snd_header_size>());
    // Seen before a long copy starts, not when it ends.
    host::say(console, report(output_path, header));

    // An existing output whose bytes are the header and the data after it,
    // as many as it gives, is the input, whatever identity or length it shows.
    const Source source{.file = input, .path = input_path, .evidence = opening.evidence()};
    File output;
    Output claimed = claim_output(output_path, output, source, Wait::no);
    if (claimed == Output::busy) {
        // Said once, so that a long wait is never a silent one.
        host::say(console, "Waiting for " + output_path + ": another program has it locked\n");
        claimed = claim_output(output_path, output, source, Wait::yes);
    }
    switch (claimed) {
    case Output::ready:
        break;
    case Output::is_input:
        return fail(console, "Couldn't write " + output_path + ": it is the input file");
    case Output::input_changed:
        return fail(console, "Couldn't read " + input_path);
    case Output::busy:
    case Output::cannot_open:
        return fail(console, "Couldn't open " + output_path + " for output");
    }
    // What a full volume cannot take is not begun, and an older output stays.
    if (!host::has_room(output.fd, header.data_bytes)) {
        return fail(console, "Couldn't write " + output_path);
    }
    if (!cut(output)) {
        return fail(console, "Couldn't open " + output_path + " for output");
    }
    // Whatever the copy does now, the output is the run's to leave.
    host::keep(output.fd);
    const Transfer copied = copy_data(input, output, opening, header.data_bytes);
    // A name moved onto another file meanwhile: nobody would see this one.
    const bool seen =
        copied.stop == Stop::read_failed || still_named(output_path, output, copied.bytes);
    const bool closed = close_file(output);
    (void)close_file(input);
    if (copied.stop == Stop::read_failed) {
        return fail(console, "Couldn't read " + input_path);
    }
    if (copied.stop == Stop::write_failed || !closed || !seen) {
        return fail(console, "Couldn't write " + output_path);
    }
    return exit_converted;
}

} // namespace belviko
