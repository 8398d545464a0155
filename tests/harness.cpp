/*
 * Lays out folder trees, runs the program under test in one of them and reads back what it left. A
 * run is two steps: start_program forks a child that redirects its descriptors and executes the
 * command, and finish waits for it, kills it when it is overdue and gathers its status and text. A
 * private capture folder travels between the two in Running and goes away once finish has read it.
 * Trees are plain maps, so what make_tree writes and what read_tree finds can be compared
 * directly. The command comes from the one shared Program.
 */
#include "harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace belviko::test {

namespace fs = std::filesystem;

namespace {

// Shifts the value out low byte first, so the result does not depend on the byte order of the
// machine: 0x00000102 is appended as 02 01 00 00.
void put_le32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFFU));
    }
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file reads as an empty
    // string rather than an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void read_into(Tree& tree, const fs::path& root, const fs::path& dir)
{
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string name = item.path().lexically_relative(root).generic_string();
        // The status of the link itself, not of its target: a link to a folder is recorded as a
        // link and never descended into, so a link back to a parent cannot cause endless
        // recursion.
        const auto status = item.symlink_status();
        if (fs::is_symlink(status)) {
            tree[name] = symlink(fs::read_symlink(item.path()).string());
        } else if (fs::is_directory(status)) {
            tree[name] = directory();
            read_into(tree, root, item.path());
        } else {
            tree[name] = file(slurp(item.path()));
        }
    }
}

// Runs in the forked child and never returns. Every failure leaves through _exit with 127, which
// skips the exit handlers and buffered output copied from the parent. The capture files are opened
// and the folder entered before the user changes, while the harness's own rights still apply.
[[noreturn]] void child(const fs::path& cwd, const std::vector<std::string>& argv_text,
                        const std::vector<std::string>& env_text, const fs::path& out_path,
                        const fs::path& err_path, int out_fd, const RunSetup& setup)
{
    const int in = ::open("/dev/null", O_RDONLY);
    const int out =
        out_fd >= 0 ? out_fd : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
        ::_exit(127);
    }
    // Soft and hard limit get the same value, so an ordinary user's program cannot raise it again.
    // An unset option leaves the inherited limit alone.
    const auto limit = [](int resource, std::optional<std::uint64_t> bytes) {
        if (bytes) {
            const rlimit value{static_cast<rlim_t>(*bytes), static_cast<rlim_t>(*bytes)};
            if (::setrlimit(resource, &value) != 0) {
                ::_exit(127);
            }
        }
    };
    // This also bounds the captured output and error text, since both go to regular files.
    limit(RLIMIT_FSIZE, setup.file_size_limit);
    // Groups must go before the user: after setuid the process no longer has the right to change
    // them.
    if (setup.as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(127);
    }
    // These pointers borrow from the string vectors, which stay alive until the program replaces
    // this process. The list must end in a null pointer.
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (const auto& arg : argv_text) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Inherited entries come first and the extra ones are appended; none is replaced.
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    for (const auto& entry : env_text) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    // Last, so that nothing of the harness's own needs the room.
    limit(RLIMIT_AS, setup.address_space_limit);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

} // namespace

// The declared length is written as given and never checked against the data, so a test can
// declare 100 bytes and supply 10. Signed fields keep their bit pattern: -1 becomes FF FF FF FF.
// The opaque words land at offsets 0, 4 and 24, and the data starts at 28.
std::string snd(std::uint32_t data_bytes, std::int32_t sample_rate, std::int32_t sample_bits,
                std::int32_t channels, std::string_view data, std::array<std::uint32_t, 3> opaque)
{
    std::string out;
    put_le32(out, opaque[0]);
    put_le32(out, opaque[1]);
    put_le32(out, data_bytes);
    put_le32(out, static_cast<std::uint32_t>(sample_rate));
    put_le32(out, static_cast<std::uint32_t>(sample_bits));
    put_le32(out, static_cast<std::uint32_t>(channels));
    put_le32(out, opaque[2]);
    out.append(data);
    return out;
}

// A linear congruential generator modulo 2^32. The same seed gives the same bytes, and a shorter
// pattern is a prefix of a longer one. The top byte is taken because the low bits repeat after
// short periods. From 12345 the first state is 3554416254, so the first byte is 0xD3.
std::string pattern(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<char>(state >> 24U);
    }
    return bytes;
}

// "abc" at size 5 gives "abc" and two 0xFF bytes; at size 2 it gives "ab".
std::string padded(const std::string& data, std::size_t size)
{
    std::string bytes = data.substr(0, size);
    bytes.resize(size, '\xFF');
    return bytes;
}

std::string all_bytes()
{
    std::string bytes;
    // The counter is an int because an 8-bit one would wrap and never reach 256.
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

void PrintTo(const Entry& entry, std::ostream* out)
{
    switch (entry.kind) {
    case Entry::Kind::directory:
        *out << "folder";
        break;
    case Entry::Kind::symlink:
        *out << "symlink to " << entry.content;
        break;
    case Entry::Kind::file:
        *out << "file of " << entry.content.size() << " bytes";
        break;
    }
}

Entry file(std::string bytes)
{
    return {Entry::Kind::file, std::move(bytes)};
}
Entry directory()
{
    return {Entry::Kind::directory, {}};
}
Entry symlink(std::string target)
{
    return {Entry::Kind::symlink, std::move(target)};
}

// The root must exist already. Only directory entries create folders, so a file in a subfolder
// needs an entry for that folder too. A symlink's target is stored as written and need not exist
// yet, so a link may sort before its target.
void make_tree(const fs::path& root, const Tree& tree)
{
    // The map's order puts every folder before what it holds.
    for (const auto& [name, entry] : tree) {
        const fs::path path = root / name;
        switch (entry.kind) {
        case Entry::Kind::directory:
            fs::create_directories(path);
            break;
        case Entry::Kind::symlink:
            fs::create_symlink(entry.content, path);
            break;
        case Entry::Kind::file: {
            std::ofstream out(path, std::ios::binary);
            out.write(entry.content.data(), static_cast<std::streamsize>(entry.content.size()));
            break;
        }
        }
    }
}

std::string read_file(const fs::path& path)
{
    return slurp(path);
}

// The root itself gets no entry, so an empty folder gives an empty map.
Tree read_tree(const fs::path& root)
{
    Tree tree;
    read_into(tree, root, root);
    return tree;
}

std::string describe(const Tree& tree)
{
    std::ostringstream out;
    for (const auto& [name, entry] : tree) {
        out << "  " << name;
        switch (entry.kind) {
        case Entry::Kind::directory:
            out << "/\n";
            break;
        case Entry::Kind::symlink:
            out << " -> " << entry.content << '\n';
            break;
        case Entry::Kind::file:
            out << " (" << entry.content.size() << " bytes)\n";
            break;
        }
    }
    return out.str();
}

// Built on the first call and shared by reference, so a change made through it affects each later
// run that does not bring its own command.
Program& program()
{
    static Program instance;
    return instance;
}

void PrintTo(Console console, std::ostream* out)
{
    switch (console) {
    case Console::captured:
        *out << "captured";
        break;
    case Console::full_device:
        *out << "full_device";
        break;
    case Console::closed_pipe:
        *out << "closed_pipe";
        break;
    }
}

// The returned run must be handed to finish, which reaps the process. The command line is wrapper,
// command, then arguments: {"w"}, {"p"} and {"a"} run as "w p a".
Running start_program(const fs::path& cwd, const std::vector<std::string>& args,
                      const RunSetup& setup)
{
    Running running;
    running.console = setup.console;
    running.capture = std::make_unique<TempDir>();
    // An ordinary user must be able to write the capture files.
    fs::permissions(running.capture->path, fs::perms::all);
    const fs::path out_path = running.capture->path / "stdout";
    const fs::path err_path = running.capture->path / "stderr";
    std::vector<std::string> argv = setup.wrapper;
    const auto& command = setup.command.empty() ? program().command : setup.command;
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = setup.environment;

    // Stays -1 for a captured console, which tells the child to open the capture file itself.
    int out_fd = -1;
    if (setup.console == Console::full_device) {
        out_fd = ::open("/dev/full", O_WRONLY);
    } else if (setup.console == Console::closed_pipe) {
        std::array<int, 2> ends{};
        // The read end is closed before the fork, so neither process holds it and the program's
        // first write already finds no reader.
        if (::pipe(ends.data()) == 0) {
            ::close(ends[0]);
            out_fd = ends[1];
        }
    }
    if (setup.console != Console::captured && out_fd < 0) {
        throw std::runtime_error("cannot set up the console");
    }
    running.pid = ::fork();
    if (running.pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (running.pid == 0) {
        // child never returns, so everything below runs in the parent alone.
        child(cwd, argv, env, out_path, err_path, out_fd, setup);
    }
    // The child has its own copy; keeping this one would use up a descriptor with each run.
    if (out_fd >= 0) {
        ::close(out_fd);
    }
    return running;
}

namespace {

// Waits for the run to end, for at most `deadline` seconds; a run that
// loops is killed then, so that a case fails on its own rather than
// stalling the suite until CTest's time-out.
bool ended_in_time(int pid, int deadline)
{
    // A descriptor for the process becomes readable when it exits, without reaping it, so waitpid
    // can still collect the status afterwards.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        return true; // an older kernel: wait as long as it takes
    }
    pollfd ready{.fd = handle, .events = POLLIN, .revents = 0};
    int polled = 0;
    do {
        polled = ::poll(&ready, 1, deadline * 1000);
    } while (polled < 0 && errno == EINTR);
    ::close(handle);
    // Only zero means the time ran out. A failed poll counts as ended and leaves the waiting to
    // waitpid.
    return polled != 0;
}

} // namespace

// Works once per run: the process is reaped and the capture folder dropped, so both files must be
// read before the reset. An overdue run is killed but still waited for, and shows as 128 + 9 = 137
// when the signal ends it.
Outcome finish(Running& running)
{
    const bool in_time = ended_in_time(running.pid, run_deadline);
    if (!in_time) {
        ::kill(running.pid, SIGKILL);
    }
    int wait_status = 0;
    while (::waitpid(running.pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    Outcome outcome;
    outcome.status =
        WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (running.console == Console::captured) {
        outcome.out = slurp(running.capture->path / "stdout");
    }
    outcome.err = slurp(running.capture->path / "stderr");
    // Appended after the program's own error text, so whatever it said before the kill is kept.
    if (!in_time) {
        outcome.err +=
            "(killed by the test: still running after " + std::to_string(run_deadline) + " s)\n";
    }
    running.capture.reset();
    return outcome;
}

Outcome run_program(const fs::path& cwd, const std::vector<std::string>& args,
                    const RunSetup& setup)
{
    Running running = start_program(cwd, args, setup);
    return finish(running);
}

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
        path = base / ("belviko-test-" + std::to_string(random()));
        // Returns false when the name is taken, and another is drawn; other failures, such as a
        // missing base, throw.
        if (fs::create_directory(path)) {
            break;
        }
    }
}

TempDir::~TempDir()
{
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Looks for a program header of the interpreter type. A file that is too short or not ELF gives
// false. With a 64-bit table at 64 and entries of 56 bytes, entry 2 has its type at 64 + 2 * 56 =
// 176.
bool statically_linked(const fs::path& executable)
{
    const std::string image = slurp(executable);
    // 64-bit and 32-bit ELF headers place the program headers differently.
    const auto word = [&](std::size_t at, std::size_t size) {
        std::uint64_t value = 0;
        // Positions past the end add nothing, so a table offset beyond a truncated file does not
        // read outside the string. Byte 5 of the header selects the byte order.
        for (std::size_t i = 0; i < size && at + i < image.size(); ++i) {
            const auto byte = static_cast<unsigned char>(image[at + i]);
            value |= std::uint64_t{byte} << (8 * (image[5] == 1 ? i : size - 1 - i));
        }
        return value;
    };
    // The literal is split because E is a hex digit and would otherwise be taken into the escape.
    if (image.size() < 64 || !image.starts_with("\x7f"
                                                "ELF")) {
        return false;
    }
    const bool wide = image[4] == 2;
    const std::uint64_t table = wide ? word(32, 8) : word(28, 4);
    const std::uint64_t entry_size = wide ? word(54, 2) : word(42, 2);
    const std::uint64_t entries = wide ? word(56, 2) : word(44, 2);
    constexpr std::uint64_t interpreter = 3;
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (word(static_cast<std::size_t>(table + i * entry_size), 4) == interpreter) {
            return false;
        }
    }
    return true;
}

// With a host that ends lines in "\r\n", "a\nb" becomes "a\r\nb"; a "\r" already in the text is
// copied as it is.
std::string host_lines(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += program().line_end();
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace belviko::test

namespace belviko::test {

LargeFileTurn::LargeFileTurn()
{
    // The temporary folder itself is the lock, which every test process
    // shares and which leaves no file behind.
    fd = ::open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only an interrupted wait is tried again. The lock belongs to this one opening of the folder,
    // so a second turn taken by the same thread would wait for the first forever.
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Closing releases the lock. Programs started meanwhile do not prolong it, because the descriptor
// is closed when they are executed.
LargeFileTurn::~LargeFileTurn()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

// The evidence is viewed in place, not copied here, so the caller's bytes must stay unchanged
// until the call returns.
Output open_output(const fs::path& path, const File& input, File& output, Wait wait,
                   std::string_view evidence)
{
    static const std::string no_name;
    const Source source{
        .file = input,
        .path = no_name,
        .evidence = {reinterpret_cast<const unsigned char*>(evidence.data()), evidence.size()}};
    return claim_output(path.string(), output, source, wait);
}

} // namespace belviko::test
