#pragma once

// What the program prints, as the README's table of messages and the man
// page state it (docs_test.cpp holds the three to one another): the one
// statement of the expected texts that every test compares against.
// "\n" stands for the host's line end.

#include <cstdint>
#include <string>

namespace belviko::test::expected {

// The two lines printed once the header has been read.
std::string report(const std::string& output, std::int64_t bytes, std::int64_t rate,
                   std::int64_t bits, std::int64_t channels);

// A failure: its line, then the line every failure ends with.
std::string failure(const std::string& line);

std::string usage();
std::string cannot_open_input(const std::string& input);
std::string cannot_read_header(const std::string& input);
std::string cannot_open_output(const std::string& output);
std::string is_the_input(const std::string& output);
std::string cannot_write(const std::string& output);
std::string cannot_read(const std::string& input);

// Printed after the report when another program holds the output's lock.
std::string waiting(const std::string& output);

} // namespace belviko::test::expected
