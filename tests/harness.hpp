#pragma once

// What the end-to-end tests need: SND bytes made to order, a folder tree
// that can be laid out and read back, and the built program run inside it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace belviko::test {

// An SND file: the header's seven words, then `data` as it stands.
std::string snd(std::uint32_t data_bytes, std::int32_t sample_rate, std::int32_t sample_bits,
                std::int32_t channels, std::string_view data,
                std::array<std::uint32_t, 3> opaque = {});

// Every byte value once, 0x00 to 0xFF.
std::string all_bytes();

struct Entry {
    enum class Kind { file, directory, symlink };
    Kind kind = Kind::file;
    std::string content; // a file's bytes, or a symlink's target

    bool operator==(const Entry&) const = default;
};

// Shown by size alone in failure messages.
void PrintTo(const Entry& entry, std::ostream* out);

Entry file(std::string bytes);
Entry directory();
Entry symlink(std::string target);

// Relative path, with "/" between parts, to what stands there.
using Tree = std::map<std::string, Entry>;

void make_tree(const std::filesystem::path& root, const Tree& tree);

// Symlinks are read, not followed.
Tree read_tree(const std::filesystem::path& root);

// A readable listing for failure messages.
std::string describe(const Tree& tree);

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The program under test, set once from the test's command line.
struct Program {
    std::vector<std::string> command;     // an emulator, if any, then the executable
    bool windows = false;                 // the program is a Windows build
    std::string line_end = "\n";          // what "\n" in a message becomes on the host
    std::vector<std::string> environment; // extra NAME=VALUE entries
};

Program& program();

// Where the program's standard output goes.
enum class Console {
    captured,    // a file, read back into Outcome::out
    full_device, // /dev/full: every write fails
    closed_pipe, // a pipe nobody reads: every write fails, and may raise SIGPIPE
};

// Runs the program with `args` in the folder `cwd`, standard input from
// /dev/null, and collects its standard error and, unless told otherwise,
// its standard output.
Outcome run_program(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_environment = {},
                    Console console = Console::captured);

// A new empty folder, removed when the value goes.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
};

// `text` with each "\n" turned into the host's line end.
std::string host_lines(std::string_view text);

} // namespace belviko::test
