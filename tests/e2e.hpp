#pragma once

// The end-to-end cases' common ground: a case is a folder before, a command
// line, and what the run must print and leave; check() runs one in a fresh
// folder and compares everything.

#include "expected.hpp"
#include "harness.hpp"
#include "snd_header.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace belviko::test {

// What a case needs beyond the program itself.
enum class Needs {
    fault_shim,        // the preloaded shim: a dynamically linked program
    strace,            // the kernel's fault injection into the static executable
    static_executable, // the static executable itself, no loader, emulator or valgrind
    posix,             // a POSIX host's own calls, mounts and limits
    size_limit,        // a file-size limit that reaches the program's writes
    nobody,            // an ordinary user's rights: root to switch to one
    links,             // hard and symbolic links: not on DOS
    signals,           // signals sent to the program itself, not to an emulator
    locks,             // runs that share an output take turns: not on DOS
    fifos,             // named pipes read as input: POSIX
    own_console,       // the program writes the test's console itself, not a DOSBox script
    large_files,       // files past 4 GiB: not on DOS, whose FAT stops below 4 GiB
    devices,           // NUL, CON and the like in every folder: Windows and DOS
    dos_names,         // DOS's resolution of names: drives, "..", 8.3
    short_names,       // 8.3 aliases of long names: Windows
    output_links,      // a link at the output's name is followed, to a device too: POSIX
    dos_runner,        // a DOS runner's floppy images, its launcher and its empty drive
    dosbox,            // a DOS program under DOSBox, over the host's folders
    critical_errors,   // DOS asks what to do when a drive fails: a write-protected floppy
    fat32,             // a FAT32 drive
    keyboard,          // keys pressed while the program runs
    host_disk,         // the program writes the host's own file system, not a disk image
    device_folders,    // a folder named like a device (NUL.d) can be entered: not on FreeDOS
    own_descriptors,   // the program's standard descriptors are its own: POSIX, no valgrind
};

// Why a case cannot run with this program and host: what the first of its
// needs that the host cannot meet lacks; null when nothing is missing.
const char* unmet(const std::vector<Needs>& needs);

// Skips the running test unless the host can do all it needs.
#define BELVIKO_SKIP_UNLESS(...)                                                                   \
    if (const char* belviko_why = ::belviko::test::unmet({__VA_ARGS__})) {                         \
        GTEST_SKIP() << belviko_why;                                                               \
    }

// What a case's arrangement puts in place around its run: a view or a mount
// over the case's folder, a disk image made of it, a lock another program
// holds. It lives, in `held`, until the check has read back what the run left.
struct Stage {
    std::string skip;                     // why the case cannot run here, when it cannot
    std::filesystem::path cwd;            // where the run starts, when not in the case's folder
    std::vector<std::string> environment; // added to the run's
    std::function<Tree()> files;          // what the run finds and leaves, when not the folder's
    // Once the run has started: what happens while it goes on, then what
    // lets it go on to its end.
    std::function<void(const Running&)> meanwhile;
    std::function<void()> let_go;
    // What else the run must have left, beyond its files: checked once they are.
    std::function<void()> also;
    std::shared_ptr<void> held;
};

// Called in the case's folder once `before` is laid there.
using Arrange = std::function<Stage(const std::filesystem::path& dir)>;

struct Case {
    std::string name;
    Tree before;                   // the folder as the run finds it
    std::vector<std::string> args; // after the program name
    std::string out;               // standard output, with "\n" for a line end
    int status = 0;
    Tree changed;             // what the run adds or replaces; the rest stays as it was
    RunSetup setup;           // environment, user, limits, a wrapper
    std::vector<Needs> needs; // all of them, or the case is skipped
    // What stands around the run, if anything. The files as the arrangement
    // leaves them (its `meanwhile` done) are then what the run finds, and
    // what it must leave as they are but for `changed`.
    Arrange arrange;
};

void PrintTo(const Case& c, std::ostream* out);

// A run that converts `input` and leaves `changed` beside what was there.
Case converts(std::string name, Tree before, std::string input, std::string out, Tree changed);

// A run that stops with status 1 and leaves the folder as it was.
Case refuses(std::string name, Tree before, std::vector<std::string> args, std::string out);

// A run of `input` that stops with status 1, leaving `changed` beside what was there.
Case fails(std::string name, Tree before, std::string input, std::string out, Tree changed);

// The case, run as `setup` says.
Case under(RunSetup setup, Case c);

// The case, where the host can do all of `needs`.
Case needing(std::vector<Needs> needs, Case c);

// The case, arranged as `arrange` says.
Case arranged(Arrange arrange, Case c);

// Runs the case in a fresh folder and checks its output, its status and
// every file it leaves.
void check(const Case& c);

// An ordinary user's run finds the files of `before` in `dir` read-only,
// and runs a copy of a program built where such a user cannot reach it,
// kept in `reachable`.
void prepare_for_nobody(const TempDir& dir, const Tree& before, std::optional<TempDir>& reachable,
                        RunSetup& setup);

// The name a file the program creates as `name` gets on the host: DOS
// writes its names in upper case.
std::string created(const std::string& name);

// Standard output byte for byte, with the host's line ends; nothing on
// standard error; the status.
void expect_run(const Outcome& outcome, const std::string& out, int status);

// The largest block any host copies in: data past a few of them crosses
// block boundaries everywhere.
inline constexpr std::size_t block = std::size_t{256} << 10U;

// The room a file holds on disk, 0 when there is none.
std::uint64_t allocated(const std::filesystem::path& path);

// Polls, for at most 20 s, until `done()` holds; a run that never gets there
// fails on what it left rather than hanging.
template <typename Done> void wait_until(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Where the process `pid` has a file of that name open: each such
// descriptor's position. Empty where it has none, or is gone.
std::vector<std::uint64_t> positions_on(int pid, const std::string& name);

// Waits until a running program has printed `text`.
void wait_for_output(const Running& running, const std::string& text);

// A run that must not wait for a lock: one that did would wait for good, as
// the lock goes only after it; ended after 20 s.
inline const RunSetup no_wait{.wrapper = {"timeout", "20"}};

// A run started with standard input and output closed, as `<&- >&-` leaves it.
inline const std::vector<std::string> closed_descriptors = {"sh", "-c",
                                                            R"(exec "$0" "$@" <&- >&-)"};

// Another run of the program holding STEM.raw's lock: it pads STEM.raw
// from the input STEM without end, and is stopped once its output grows, so
// that the lock stays taken until the test lets it go. The same on every
// host with locks, Windows too.
struct LockHolder {
    // STEM's bytes: a header that declares 4 GiB of data, and none.
    static inline const std::string input = snd(0xFFFFFFFFU, 8000, 8, 1, "");
    Running run;
    explicit LockHolder(const std::filesystem::path& dir, const std::string& stem = "DOOR");
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    // Killed, its lock goes with it.
    void let_go();
    ~LockHolder() { let_go(); }
};

// Waits until a running program waits for the lock of the file `path`
// names now: on Linux by the kernel's list of locks, where a waiting request
// stands behind "->"; elsewhere (wine's locks are its server's) for 300 ms.
void wait_for_lock_wait(const Running& running, const std::filesystem::path& path);

// A conversion of DOOR.SND holding `data` (last modified at `dated`, where
// given), started while a LockHolder has DOOR.raw, once it has said that it
// waits; `said` is what it printed.
struct Waiting {
    Running run;
    std::string said;
};

Waiting start_waiting(const std::filesystem::path& dir, const std::string& data,
                      std::optional<std::time_t> dated = std::nullopt);

// A writer into the named pipe `fifo`, in a process of its own: it sends the
// first `first` bytes of `bytes`, waits (20 s at most) until `ready` holds of
// its end of the pipe, does `then`, and sends the rest. Its status is 0 only
// if all of that went through.
pid_t fifo_writer(const std::filesystem::path& fifo, const std::string& bytes, std::size_t first,
                  const std::function<bool(int)>& ready, const std::function<bool()>& then = {});

// Whether all that was written into the pipe `fd` has been read.
bool drained(int fd);

// A LockHolder on DOOR.raw in the case's folder, DOOR.SND dated `dated`
// where given: once the run has said that it waits, `change`, a shell
// command, runs in the folder, then the holder lets go.
Arrange behind_a_lock(std::string change, std::optional<std::time_t> dated = std::nullopt);

// A conversion from the named pipe DOOR.SND in `dir` whose output's name
// another file is moved onto part-way: a failed write, the other file kept.
// The pipe and the other file are made in `beneath`, the folder `dir` shows.
void check_name_moved_under_the_copy(const std::filesystem::path& dir,
                                     const std::filesystem::path& beneath);

// A mount that unmounts itself, on a folder made where there is none.
struct Mounted {
    std::filesystem::path path;
    bool ok = false;
    Mounted(const std::filesystem::path& where, const char* type, const std::string& options)
        : path(where),
          ok(made(where) && ::mount(type, where.c_str(), type, 0, options.c_str()) == 0)
    {
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted()
    {
        if (ok) {
            ::umount2(path.c_str(), MNT_DETACH);
        }
    }
    static bool made(const std::filesystem::path& where)
    {
        std::error_code failed;
        std::filesystem::create_directories(where, failed);
        return !failed;
    }
};

// An overlay at dir/M of the lower folder dir/L, with dir/U and dir/W for
// its upper layer and work, each made where there is none; `options` go
// before the folders'.
inline Mounted overlay_of(const std::filesystem::path& dir, const std::string& options = "")
{
    for (const char* part : {"L", "U", "W"}) {
        Mounted::made(dir / part);
    }
    return {dir / "M", "overlay",
            options + "lowerdir=" + (dir / "L").string() + ",upperdir=" + (dir / "U").string() +
                ",workdir=" + (dir / "W").string()};
}

// The usual small input and what converting it prints.
inline const std::string door = snd(4, 11025, 8, 1, "abcd");
inline const std::string door_report = expected::report("DOOR.raw", 4, 11025, 8, 1);

} // namespace belviko::test
