#pragma once

// What the end-to-end tests need: SND bytes made to order, a folder tree
// that can be laid out and read back, and the built program run inside it;
// and for the file layer's own tests, an output opened as a run opens it.

#include "file_io.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace belviko::test {

// An SND file: the header's seven words, then `data` as it stands.
std::string snd(std::uint32_t data_bytes, std::int32_t sample_rate, std::int32_t sample_bits,
                std::int32_t channels, std::string_view data,
                std::array<std::uint32_t, 3> opaque = {});

// Bytes that differ from one position to the next, over several blocks.
std::string pattern(std::size_t size, std::uint32_t seed = 12345);

// `data` cut or padded with 0xFF to `size` bytes: what a copy of `size`
// declared bytes from `data` promises.
std::string padded(const std::string& data, std::size_t size);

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

// A file's bytes; empty when there is none.
std::string read_file(const std::filesystem::path& path);

// A readable listing for failure messages.
std::string describe(const Tree& tree);

// A new empty folder, removed when the value goes.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
};

struct Outcome {
    int status = -1; // a signal shows as 128 + its number, as a shell says
    std::string out;
    std::string err;
};

// The program under test, set once from the test's command line.
enum class Host {
    posix,   // a POSIX build, run directly or under an emulator
    windows, // a Windows build, run by wine
    dos,     // a DOS build, run by a DOSBox or FreeDOS script
};

struct Program {
    std::vector<std::string> command; // an emulator, if any, then the executable
    Host host = Host::posix;
    bool memcheck = false;             // the command runs it under valgrind
    bool freedos = false;              // a DOS build on FreeDOS under qemu, not under DOSBox
    const char* unavailable = nullptr; // why no case can run at all, or null
    const char* fault_shim = nullptr;  // a library to preload for injected faults

    // What "\n" in a message becomes on the host.
    [[nodiscard]] std::string_view line_end() const { return host == Host::posix ? "\n" : "\r\n"; }
};

Program& program();

// Where the program's standard output goes.
enum class Console {
    captured,    // a file, read back into Outcome::out
    full_device, // /dev/full: every write fails
    closed_pipe, // a pipe nobody reads: every write fails, and may raise SIGPIPE
};

void PrintTo(Console console, std::ostream* out);

// How one run is set up beyond its arguments.
struct RunSetup {
    std::vector<std::string> environment; // extra NAME=VALUE entries
    Console console = Console::captured;
    std::vector<std::string> wrapper;             // a command the program runs under (strace ...)
    std::vector<std::string> command;             // in place of program().command, when not empty
    bool as_nobody = false;                       // uid and gid 65534, as an ordinary user
    std::optional<std::uint64_t> file_size_limit; // RLIMIT_FSIZE, bytes
    std::optional<std::uint64_t> address_space_limit; // RLIMIT_AS, bytes
};

// A run that has started and not yet been waited for.
struct Running {
    int pid = -1;
    Console console = Console::captured;
    std::unique_ptr<TempDir> capture;
};

// Starts the program with `args` in the folder `cwd`, standard input from
// /dev/null, collecting its standard error and, unless told otherwise, its
// standard output.
Running start_program(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                      const RunSetup& setup = {});

// How long finish() lets a run go on before it kills it: far past what the
// slowest case takes under valgrind.
inline constexpr int run_deadline = 600;

Outcome finish(Running& running);

Outcome run_program(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                    const RunSetup& setup = {});

// How much a file system may allocate past a file's end of its own accord.
inline constexpr std::uint64_t allocation_slack = std::uint64_t{64} << 10U;

// Whether an executable has no loader: an ELF file without an interpreter.
bool statically_linked(const std::filesystem::path& executable);

// `text` with each "\n" turned into the host's line end.
std::string host_lines(std::string_view text);

} // namespace belviko::test

namespace belviko::test {

// Held by tests that write gigabytes, so that only one at a time does, in
// every test process on the machine.
struct LargeFileTurn {
    int fd = -1;
    LargeFileTurn();
    LargeFileTurn(const LargeFileTurn&) = delete;
    LargeFileTurn& operator=(const LargeFileTurn&) = delete;
    ~LargeFileTurn();
};

// Claims the output of an input known by its descriptor alone, as a run
// would (without the run's second, waiting claim), `evidence` as the
// input's first bytes. Only a ready output stays open.
Output open_output(const std::filesystem::path& path, const File& input, File& output,
                   Wait wait = Wait::yes, std::string_view evidence = {});

} // namespace belviko::test
