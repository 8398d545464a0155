/*
 * Builds the exact console texts that the tests compare with what a run printed. Each failure text
 * hands its one line to failure, which adds the closing line, so that ending is spelled in one
 * place. The report and the waiting notice are not failures and carry their own line ends.
 */
#include "expected.hpp"

namespace belviko::test::expected {

std::string report(const std::string& output, std::int64_t bytes, std::int64_t rate,
                   std::int64_t bits, std::int64_t channels)
{
    // Two lines with tabs between the fields: ("a.raw", 4, 8000, 8, 1) gives "Writing a.raw file",
    // then "4 bytes", "8000 sample rate", "8 bits" and "1 channel(s)".
    return "Writing " + output + " file\n" + std::to_string(bytes) + " bytes\t" +
           std::to_string(rate) + " sample rate\t" + std::to_string(bits) + " bits\t" +
           std::to_string(channels) + " channel(s)\n";
}

std::string failure(const std::string& line)
{
    return line + "\n  Exiting!!!!\n";
}

std::string usage()
{
    return failure("Usage BELVIKO.EXE <SND file to convert>");
}

std::string cannot_open_input(const std::string& input)
{
    return failure("Couldn't open " + input + " for input");
}

std::string cannot_read_header(const std::string& input)
{
    return failure("Couldn't read the SND header of " + input);
}

std::string cannot_open_output(const std::string& output)
{
    return failure("Couldn't open " + output + " for output");
}

std::string is_the_input(const std::string& output)
{
    return failure("Couldn't write " + output + ": it is the input file");
}

std::string cannot_write(const std::string& output)
{
    return failure("Couldn't write " + output);
}

std::string cannot_read(const std::string& input)
{
    return failure("Couldn't read " + input);
}

std::string waiting(const std::string& output)
{
    return "Waiting for " + output + ": another program has it locked\n";
}

} // namespace belviko::test::expected
