// The end-to-end runner: the program under test comes from the command
// line, and every case runs it as a user would, in a fresh folder, with the
// folder's whole content, standard output and standard error checked after
// every run.

#include "e2e.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace belviko::test {

namespace fs = std::filesystem;

namespace {

// Whether a user who is neither owner nor group may reach and run `path`.
bool others_may_run(const fs::path& path)
{
    // The path is made absolute first, so that the walk reaches each folder above the file even
    // when a relative path was given.
    const fs::path full = fs::absolute(path);
    // For /usr/bin/x the walk tests /usr/bin/x, /usr/bin and /usr, then stops at the root, which
    // has no relative part left. One folder without the execute bit for others is enough to hide
    // the program, whatever the file's own mode says.
    for (fs::path at = full; at.has_relative_path(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return true;
}

// Whether a user who is neither owner nor group may make files in `path`.
bool others_may_write(const fs::path& path)
{
    struct stat info {};
    // Making a file takes both bits on the folder: write to change its entries and execute to
    // reach them. A path that cannot be looked up counts as not writable.
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0 &&
           (info.st_mode & S_IXOTH) != 0;
}

// DOS names: up to eight characters, a dot and up to three more, of the
// characters its shell passes through unchanged.
bool dos_can_hold(const std::string& path)
{
    std::size_t from = 0;
    // The test is <= so that the part after a last separator is looked at too. For "a/b.txt" the
    // parts are "a" from 0 and "b.txt" from 2, then from becomes 8 and the loop ends. For "dir/"
    // the last part is empty and the name is refused.
    while (from <= path.size()) {
        const std::size_t to = std::min(path.find_first_of("/\\", from), path.size());
        const std::string part = path.substr(from, to - from);
        const std::size_t dot = part.find('.');
        // With no dot, find gives npos and substr takes the whole part as the stem.
        const std::string stem = part.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : part.substr(dot + 1);
        const bool plain = std::all_of(part.begin(), part.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' ||
                   c == '-' || c == '~';
        });
        const bool dots = part == "." || part == "..";
        // "." and ".." have an empty stem, so they are let through before the other tests. The
        // search for a second dot matters for a part such as "a.b.c": its extension "b.c" has
        // three characters and would pass on length alone.
        if (!dots && (!plain || stem.empty() || stem.size() > 8 || extension.size() > 3 ||
                      extension.find('.') != std::string::npos)) {
            return false;
        }
        from = to + 1;
    }
    return true;
}

std::string dos_path(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return text;
}

// Why a case cannot run on DOS as it stands, or null.
const char* beyond_dos(const Case& c)
{
    if (c.args.size() == 1 && c.args.front().empty()) {
        return "DOS cannot pass an empty argument";
    }
    // Arguments may spell a name as DOS would resolve it; the files on the
    // host must be names DOS can hold.
    for (const auto& arg : c.args) {
        // Arguments may also hold a colon and both slashes, and no length is checked here, unlike
        // the names in the tree below. So "C:\LONGFOLDERNAME\X" passes as an argument, though a
        // file of such a name in the tree would be refused.
        const bool plain = std::all_of(arg.begin(), arg.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) != 0 ||
                   std::string_view("._-~:/\\").find(ch) != std::string_view::npos;
        });
        if (!plain) {
            return "DOS cannot hold a name in this case";
        }
    }
    for (const auto& [name, entry] : c.before) {
        if (entry.kind == Entry::Kind::symlink) {
            return "DOS has no links";
        }
        if (!dos_can_hold(name)) {
            return "DOS cannot hold a name in this case";
        }
    }
    return nullptr;
}

// What DOS makes of a case: backslashes between folders, and the names of
// the files it creates in upper case.
Case for_dos(const Case& c)
{
    Case dos = c;
    // dos starts as a copy of c, so its args already has the right size for transform to write
    // into.
    std::transform(c.args.begin(), c.args.end(), dos.args.begin(), dos_path);
    dos.out = dos_path(c.out);
    dos.changed.clear();
    for (const auto& change : c.changed) {
        const std::string& name = change.first;
        // Names are matched without regard to case. A change to a file that was there before keeps
        // the spelling it has in the tree, while a new file gets the spelling from created().
        // Otherwise the expected tree would hold one file under two names.
        const auto existing = std::find_if(c.before.begin(), c.before.end(), [&](const auto& item) {
            return upper(item.first) == upper(name);
        });
        dos.changed[existing == c.before.end() ? created(name) : existing->first] = change.second;
    }
    return dos;
}

} // namespace

// An ordinary user's run finds its files read-only, and runs a copy of a
// program built where such a user cannot reach it.
void prepare_for_nobody(const TempDir& dir, const Tree& before, std::optional<TempDir>& reachable,
                        RunSetup& setup)
{
    for (const auto& [name, entry] : before) {
        // Links and folders are left alone: only plain files lose their write permission.
        if (entry.kind == Entry::Kind::file) {
            fs::permissions(dir.path / name,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    }
    // The program is the last word of the command; words before it, such as an emulator, are not
    // checked. When the program can be reached, setup.command stays as the case gave it.
    if (others_may_run(program().command.back())) {
        return;
    }
    // The folder is made inside the caller's optional, so the copy lives until the caller's scope
    // ends. It must outlast the run.
    const fs::path copy = reachable.emplace().path / "belviko";
    fs::copy_file(program().command.back(), copy);
    // The new folder itself must be opened for reading and passing through, or the copy in it
    // would be as far out of reach as the first one.
    fs::permissions(reachable->path, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    // The whole command is taken over and just its last word replaced, so that an emulator or
    // checker in front still runs the copy.
    setup.command = program().command;
    setup.command.back() = copy.string();
}

std::uint64_t allocated(const fs::path& path)
{
    struct stat info {};
    // st_blocks counts units of 512 bytes on Linux whatever the file system's block size: 8 blocks
    // are 4096 bytes. A file that cannot be looked up counts as 0.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
}

std::string created(const std::string& name)
{
    if (program().host != Host::dos) {
        return name;
    }
    // Only the file's own name: its folders are there already.
    const std::size_t slash = name.rfind('/') + 1;
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is raised.
    // "sub/door.raw" gives slash 4 and becomes "sub/DOOR.RAW".
    return name.substr(0, slash) + upper(name.substr(slash));
}

namespace {

// `reason` where the need is not met, else null.
const char* unless(bool met, const char* reason)
{
    return met ? nullptr : reason;
}

// Why the host cannot do one need, or null.
const char* unmet(Needs need)
{
    const Program& program = belviko::test::program();
    const Host host = program.host;
    const bool posix = host == Host::posix;
    const bool dos = host == Host::dos;
    const bool dosbox = dos && !program.freedos;
    // Each case returns the reason for a skip, or null. The switch has no default, so a compiler
    // that warns of unhandled enumerators can point out a new need that has no entry here.
    switch (need) {
    case Needs::fault_shim:
        return unless(program.fault_shim != nullptr,
                      "no fault shim given (a static or emulated program cannot take one)");
    case Needs::static_executable:
    case Needs::strace: {
        // A loader's own calls would take the faults and the limits meant
        // for the program. Read once: the executable is the same for every case.
        static const bool loaderless =
            posix && program.command.size() == 1 && statically_linked(program.command.front());
        if (!loaderless) {
            return "needs the static executable run directly, without a loader, emulator or "
                   "valgrind";
        }
        // Both needs share the test for a static executable; strace asks for the tool as well.
        return unless(need != Needs::strace || ::access("/usr/bin/strace", X_OK) == 0,
                      "strace is not installed");
    }
    case Needs::nobody:
        if (::geteuid() != 0) {
            return "switching to an ordinary user needs root";
        }
        // valgrind makes files of its own there, as the user it runs as.
        if (program.memcheck && !others_may_write(fs::temp_directory_path())) {
            return "valgrind, run as an ordinary user, needs a temporary folder (TMPDIR) that "
                   "user can write";
        }
        // An ordinary user's run also needs a POSIX host, so the check goes on into the next case.
        [[fallthrough]];
    case Needs::posix:
        return unless(posix,
                      "POSIX users, mounts and limits do not reach a Windows or DOS program");
    case Needs::size_limit:
        // DOSBox's writes stop at the limit as a full disk's would.
        if (program.freedos) {
            return "a file-size limit does not reach a file on FreeDOS's disk image";
        }
        return unless(host != Host::windows, "a file-size limit does not reach a Windows program");
    case Needs::links:
        return unless(!dos, "DOS has no links");
    case Needs::locks:
        return unless(!dos, "DOS runs one program at a time and has no locks");
    case Needs::fifos:
        return unless(posix, "Windows and DOS read disk files alone");
    case Needs::own_descriptors:
        // This is asked before the host, so a run under valgrind gets the reason that fits it.
        if (program.memcheck) {
            return "valgrind reports on standard error, which the case closes";
        }
        return unless(posix, "only a POSIX shell closes a program's standard descriptors");
    case Needs::output_links:
        // Windows takes no device, nor a name that reaches a file of another name.
        return unless(posix, "only POSIX hosts follow a link at the output's name");
    case Needs::own_console:
        return unless(!dos, "the DOSBox script, not the program, writes the test's console");
    case Needs::devices:
        return unless(!posix, "only Windows and DOS take NUL or CON for devices");
    case Needs::dos_names:
        return unless(dos, "only DOS resolves names this way");
    case Needs::host_disk:
        return unless(!program.freedos,
                      "FreeDOS writes a disk image of its own, not the host's disk");
    case Needs::device_folders:
        return unless(!program.freedos, "FreeDOS takes a folder named like a device for the device "
                                        "itself, so nothing inside it can be reached");
    case Needs::dosbox:
        if (program.freedos) {
            return "DOSBox's own: the host's folders it mounts";
        }
        return unless(dos, "only a DOS program runs under DOSBox");
    case Needs::dos_runner:
        return unless(dos, "only a DOS program runs under a DOS runner");
    case Needs::critical_errors:
        if (dosbox) {
            return "DOSBox raises no critical error: it has no write-protected floppy";
        }
        return unless(dos, "only DOS asks what to do when a drive fails");
    case Needs::fat32:
        if (dosbox) {
            return "DOSBox 0.74 mounts no FAT32 image";
        }
        return unless(dos, "the FAT32 drive is a DOS runner's");
    case Needs::keyboard:
        return unless(program.freedos,
                      "only the FreeDOS runner presses keys (through qemu's monitor)");
    case Needs::short_names:
        return unless(host == Host::windows, "only Windows gives long names 8.3 aliases");
    case Needs::large_files:
        return unless(!dos, "FAT holds no file of 4 GiB or more");
    case Needs::signals:
        return unless(!program.memcheck && posix,
                      "a signal would reach valgrind or the emulator, not the program");
    }
    return nullptr;
}

} // namespace

const char* unmet(const std::vector<Needs>& needs)
{
    // A missing runner comes first: it skips every case, even one with no needs of its own.
    if (program().unavailable != nullptr) {
        return program().unavailable;
    }
    // The first unmet need in the list's order gives the reason shown.
    for (const Needs need : needs) {
        if (const char* why = unmet(need)) {
            return why;
        }
    }
    return nullptr;
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// A run that succeeds: status 0, one argument, and changed naming what the folder holds afterwards
// beyond what it held before.
Case converts(std::string name, Tree before, std::string input, std::string out, Tree changed)
{
    return {.name = std::move(name),
            .before = std::move(before),
            .args = {std::move(input)},
            .out = std::move(out),
            .status = 0,
            .changed = std::move(changed)};
}

// No changes are given, so check() expects the folder to stay as the run found it.
Case refuses(std::string name, Tree before, std::vector<std::string> args, std::string out)
{
    return {.name = std::move(name),
            .before = std::move(before),
            .args = std::move(args),
            .out = std::move(out),
            .status = 1};
}

// Unlike refuses(), this takes changed: the run ends with status 1 but may leave files, which
// check() then compares.
Case fails(std::string name, Tree before, std::string input, std::string out, Tree changed)
{
    Case c = converts(std::move(name), std::move(before), std::move(input), std::move(out),
                      std::move(changed));
    c.status = 1;
    return c;
}

// The setup is replaced as a whole, so an inner under() around the same case loses its settings to
// the outer one.
Case under(RunSetup setup, Case c)
{
    c.setup = std::move(setup);
    return c;
}

Case arranged(Arrange arrange, Case c)
{
    c.arrange = std::move(arrange);
    return c;
}

Case needing(std::vector<Needs> needs, Case c)
{
    // Needs are added to those already there, so calls can be nested and the inner ones' needs are
    // tested first.
    c.needs.insert(c.needs.end(), needs.begin(), needs.end());
    return c;
}

void expect_run(const Outcome& outcome, const std::string& out, int status)
{
    EXPECT_EQ(outcome.out, host_lines(out));
    // Standard error must be empty in failing runs too: the messages are expected on standard
    // output.
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, status);
}

// The order of steps matters: skips come before any folder is made, the tree before the
// permissions, and those before the arrangement, which may start programs of its own. The expected
// tree is then built from what the run found plus the case's changes.
void check(const Case& given)
{
    if (const char* why = unmet(given.needs)) {
        GTEST_SKIP() << why;
    }
    const bool dos = program().host == Host::dos;
    // The case is judged as written, before for_dos() rewrites its paths and names.
    if (const char* why = dos ? beyond_dos(given) : nullptr) {
        GTEST_SKIP() << why;
    }
    const Case c = dos ? for_dos(given) : given;
    const TempDir dir;
    make_tree(dir.path, c.before);
    RunSetup setup = c.setup;
    // Declared here and not in the branch, so that the copy of the program is still there when the
    // run is started and finished.
    std::optional<TempDir> reachable;
    if (setup.as_nobody) {
        prepare_for_nobody(dir, c.before, reachable, setup);
    }
    Stage stage = c.arrange ? c.arrange(dir.path) : Stage{};
    if (!stage.skip.empty()) {
        GTEST_SKIP() << stage.skip;
    }
    setup.environment.insert(setup.environment.end(), stage.environment.begin(),
                             stage.environment.end());
    // Each call reads the folder afresh, once before the changes and once after the run. An
    // arrangement may supply its own reader, which then serves both sides of the comparison.
    const auto files = [&] { return stage.files ? stage.files() : read_tree(dir.path); };
    const fs::path cwd = stage.cwd.empty() ? dir.path : stage.cwd;
    // What the arrangement leaves is what the run finds: before the run
    // starts, or where something happens while it waits, once that is done.
    Tree expected = c.arrange && !stage.meanwhile ? files() : c.before;
    Running running = start_program(cwd, c.args, setup);
    if (stage.meanwhile) {
        stage.meanwhile(running);
        // The run is still held back here, so this takes in what was altered meanwhile but nothing
        // the run has yet to write.
        expected = files();
    }
    // Let go only after the tree above is taken; otherwise the run could change the folder while
    // it is being read.
    if (stage.let_go) {
        stage.let_go();
    }
    const Outcome outcome = finish(running);

    expect_run(outcome, c.out, c.status);
    // An entry replaces one of the same name or adds a new one. It cannot take a file away.
    for (const auto& [name, entry] : c.changed) {
        expected[name] = entry;
    }
    const Tree after = files();
    EXPECT_EQ(after, expected) << "left:\n"
                               << describe(after) << "expected:\n"
                               << describe(expected);
    // Whatever ended the run, no file it wrote keeps room set aside past its end.
    for (const auto& [name, entry] : c.changed) {
        // With a reader of the arrangement's own, the names need not lie directly under dir, so
        // their room on disk is not looked up.
        if (entry.kind == Entry::Kind::file && !stage.files) {
            EXPECT_LE(allocated(dir.path / name), entry.content.size() + allocation_slack) << name;
        }
    }
    if (stage.also) {
        stage.also();
    }
}

LockHolder::LockHolder(const fs::path& dir, const std::string& stem)
{
    make_tree(dir, {{stem, file(input)}});
    run = start_program(dir, {stem});
    // Output in the file shows that the holder is past opening it. On an error file_size returns
    // the largest value, which is above 0, so the error code has to be tested too.
    wait_until([&] {
        std::error_code missing;
        return fs::file_size(dir / (stem + ".raw"), missing) > 0 && !missing;
    });
    ::kill(run.pid, SIGSTOP);
    // Stopped only once the signal is taken: until then its output may grow.
    const fs::path stat = fs::path("/proc") / std::to_string(run.pid) / "stat";
    wait_until([&] {
        const std::string line = read_file(stat);
        // The line reads like "4242 (belviko) T ...", with the program's name in parentheses. The
        // name may hold a parenthesis itself, so the last one is sought; the state letter follows
        // it, and T means stopped.
        const std::size_t end = line.rfind(')');
        return end != std::string::npos && line.compare(end, 3, ") T") == 0;
    });
}

// SIGKILL ends the holder even while it is stopped, and finish() then collects it. Without a
// capture there is no run to end, and nothing is done.
void LockHolder::let_go()
{
    if (run.capture) {
        ::kill(run.pid, SIGKILL);
        (void)finish(run);
    }
}

namespace {

// Both of the file's times.
void set_time(const fs::path& path, std::time_t time)
{
    const std::array<struct timespec, 2> times{timespec{time, 0}, timespec{time, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

} // namespace

void wait_for_lock_wait(const Running& running, const fs::path& path)
{
    struct stat info {};
    // Without /proc/locks to consult, or without the file, a fixed pause stands in for seeing the
    // wait.
    if (program().host != Host::posix || ::stat(path.c_str(), &info) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return;
    }
    // As /proc/locks spells a file: the device's major and minor in hex, and
    // the inode number.
    std::ostringstream file;
    // setw holds for one value, so it is given twice, while hex stays in force until dec sets the
    // inode number back to decimal. Device 8, 1 and inode 1234 give "08:01:1234".
    file << std::hex << std::setfill('0') << std::setw(2) << major(info.st_dev) << ':'
         << std::setw(2) << minor(info.st_dev) << ':' << std::dec << info.st_ino;
    // The space at the end keeps inode 1234 from matching 12345.
    const std::string waiter = std::to_string(running.pid) + " " + file.str() + " ";
    wait_until([&] {
        std::istringstream locks(read_file("/proc/locks"));
        for (std::string line; std::getline(locks, line);) {
            // The arrow marks a process waiting for a lock; a line without it is a lock already
            // held.
            if (line.find("-> ") != std::string::npos && line.find(waiter) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

Waiting start_waiting(const fs::path& dir, const std::string& data,
                      std::optional<std::time_t> dated)
{
    const auto declared = static_cast<std::uint32_t>(data.size());
    make_tree(dir, {{"DOOR.SND", file(snd(declared, 8000, 8, 1, data))}});
    // The date is set before the program starts, so the run cannot see the file with another time.
    if (dated) {
        set_time(dir / "DOOR.SND", *dated);
    }
    Waiting second{.run = start_program(dir, {"DOOR.SND"}),
                   .said = expected::report("DOOR.raw", declared, 8000, 8, 1) +
                           expected::waiting("DOOR.raw")};
    wait_for_output(second.run, second.said);
    return second;
}

// The lock is taken when check() calls the arrangement. Since the stage has a meanwhile step,
// check() takes its expected tree after the change has run.
Arrange behind_a_lock(std::string change, std::optional<std::time_t> dated)
{
    return [change = std::move(change), dated](const fs::path& dir) {
        if (dated) {
            set_time(dir / "DOOR.SND", *dated);
        }
        // Shared, because the functions in a stage must be copyable and both let_go and held refer
        // to the same holder.
        auto holder = std::make_shared<LockHolder>(dir);
        return Stage{
            .meanwhile =
                [dir, change](const Running& running) {
                    const fs::path said = running.capture->path / "stdout";
                    wait_until([&] {
                        // The report stands before this message, so just the end of the output is
                        // compared.
                        return read_file(said).ends_with(host_lines(expected::waiting("DOOR.raw")));
                    });
                    EXPECT_EQ(run_program(dir, {}, {.command = {"sh", "-c", change}}).status, 0)
                        << change;
                },
            .let_go = [holder] { holder->let_go(); },
            .held = holder};
    };
}

// The parent gets the child's process id, or -1 when fork fails, and must wait for it. The child
// cannot report through GoogleTest, so its exit status tells: 0 when every step worked, else 1. It
// leaves by _exit, which skips the parent's exit handlers and buffered output.
pid_t fifo_writer(const fs::path& fifo, const std::string& bytes, std::size_t first,
                  const std::function<bool(int)>& ready, const std::function<bool()>& then)
{
    const pid_t writer = ::fork();
    if (writer != 0) {
        return writer;
    }
    // Opening a FIFO for writing blocks until some process opens it for reading, so the child
    // waits here for the program.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const auto send = [&](std::size_t from, std::size_t size) {
        // A short write counts as a failure, as does an error.
        return ::write(fd, bytes.data() + from, size) == static_cast<ssize_t>(size);
    };
    bool sent = fd >= 0 && send(0, first);
    bool met = false;
    // ready is asked at least once, then about every millisecond, for some 20 seconds at most.
    // When the first write failed, the loop is not entered.
    for (int tries = 0; sent && !(met = ready(fd)) && tries < 20000; ++tries) {
        ::usleep(1000);
    }
    // then runs after ready is met and before the rest is sent, so its effect falls between the
    // two halves of the input.
    sent = sent && met && (!then || then()) && send(first, bytes.size() - first);
    ::_exit(sent && ::close(fd) == 0 ? 0 : 1);
}

bool drained(int fd)
{
    // Starts above 0, so that only a count the system filled in can say that the reader has taken
    // everything.
    int queued = 1;
    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
}

void check_name_moved_under_the_copy(const fs::path& dir, const fs::path& beneath)
{
    const fs::path fifo = dir / "DOOR.SND";
    // The FIFO is made in beneath but opened through dir, so dir must show the content of beneath.
    // The output and the decoy are reached through dir as well.
    ASSERT_EQ(::mkfifo((beneath / "DOOR.SND").c_str(), 0600), 0);
    make_tree(beneath, {{"decoy", file("theirs")}});
    // The writer sends the header and 10 bytes, waits until they are in the
    // output, moves the decoy onto its name, and sends the rest.
    const pid_t writer = fifo_writer(
        fifo, snd(20, 8000, 8, 1, "01234567890123456789"), 38,
        [&](int) {
            // 38 bytes are sent first, of which 28 are header, so an output of 10 bytes shows that
            // all the data sent so far has been written.
            struct stat info {};
            return ::stat((dir / "DOOR.raw").c_str(), &info) == 0 && info.st_size == 10;
        },
        [&] { return ::rename((dir / "decoy").c_str(), (dir / "DOOR.raw").c_str()) == 0; });
    ASSERT_GE(writer, 0);

    const Outcome outcome = run_program(dir, {"DOOR.SND"});
    int writer_status = 0;
    // The writer is collected before its status is judged, and no child is left behind.
    ASSERT_EQ(::waitpid(writer, &writer_status, 0), writer);

    EXPECT_EQ(writer_status, 0);
    expect_run(outcome,
               expected::report("DOOR.raw", 20, 8000, 8, 1) + expected::cannot_write("DOOR.raw"),
               1);
    // Removed so that the tree compared below holds regular files alone.
    fs::remove(fifo);
    // The decoy's content must stand untouched under the output's name, and the name "decoy" must
    // be gone, as it was renamed.
    EXPECT_EQ(read_tree(dir), (Tree{{"DOOR.raw", file("theirs")}}));
}

std::vector<std::uint64_t> positions_on(int pid, const std::string& name)
{
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::vector<std::uint64_t> positions;
    std::error_code gone;
    // If the process is already gone, the error code form gives an empty range and the result is
    // empty.
    for (const auto& fd : fs::directory_iterator(proc / "fd", gone)) {
        std::error_code unreadable;
        // Each entry in fd is a link to the open file. Just the last part of its target is
        // compared; a link that cannot be read gives an empty name and is passed over.
        if (fs::read_symlink(fd.path(), unreadable).filename() != name) {
            continue;
        }
        const std::string info = read_file(proc / "fdinfo" / fd.path().filename());
        const std::size_t pos = info.find("pos:");
        if (pos != std::string::npos) {
            // The text after "pos:" starts with white space, which strtoull skips: "pos:", a tab
            // and 38 give 38. A file open more than once adds one position for each descriptor.
            positions.push_back(std::strtoull(info.c_str() + pos + 4, nullptr, 10));
        }
    }
    return positions;
}

void wait_for_output(const Running& running, const std::string& text)
{
    const fs::path said = running.capture->path / "stdout";
    // The whole output must equal the text, so a program that prints anything more is never taken
    // as ready.
    wait_until([&] { return read_file(said) == host_lines(text); });
}

namespace {

struct Tool {
    const char* path;
    const char* missing; // the reason every case skips without it
};

// Why no DOS case can run here: the first of a runner's tools not installed.
const char* first_missing(std::initializer_list<Tool> tools)
{
    // The tools are tried in the order given, and the first one missing supplies the reason.
    for (const Tool& tool : tools) {
        if (::access(tool.path, X_OK) != 0) {
            return tool.missing;
        }
    }
    return nullptr;
}

// Shared by both DOS runners, which list it after their own emulator.
constexpr Tool nasm{"/usr/bin/nasm", "nasm is not installed (the runner's guest programs)"};

} // namespace

} // namespace belviko::test

// After GoogleTest's own flags: [--host=windows|--host=dos|--host=freedos]
// [--fault-shim=PATH] [--memcheck] COMMAND... They are read first, as the
// tables depend on them.
int main(int argc, char** argv)
{
    auto& program = belviko::test::program();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Left for InitGoogleTest below, which reads these flags itself.
        if (arg.starts_with("--gtest_")) {
            continue;
        }
        if (arg == "--host=windows") {
            program.host = belviko::test::Host::windows;
        } else if (arg == "--host=dos") {
            program.host = belviko::test::Host::dos;
            program.unavailable = belviko::test::first_missing(
                {{"/usr/bin/dosbox", "dosbox is not installed"}, belviko::test::nasm});
        } else if (arg == "--host=freedos") {
            program.host = belviko::test::Host::dos;
            program.freedos = true;
            const char* image = std::getenv("BELVIKO_FREEDOS_IMAGE");
            // The variable may be unset, so null is tested before the path is looked up.
            if (image == nullptr || !std::filesystem::exists(image)) {
                // This reason makes unmet() skip every case, rather than let each one fail at its
                // start.
                program.unavailable = "BELVIKO_FREEDOS_IMAGE names no FreeDOS boot floppy";
            } else {
                program.unavailable = belviko::test::first_missing(
                    {{"/usr/bin/qemu-system-i386",
                      "qemu-system-i386 is not installed (qemu-system-x86)"},
                     belviko::test::nasm});
            }
            // One machine boots for this process's runs and ends when the
            // folder goes, at the process's exit.
            static const belviko::test::TempDir session;
            ::setenv("BELVIKO_FREEDOS_SESSION", session.path.c_str(), 1);
        } else if (arg == "--memcheck") {
            program.memcheck = true;
        } else if (arg.starts_with("--fault-shim=")) {
            // Points into argv, which lasts as long as the process, so no copy is needed.
            program.fault_shim = argv[i] + std::string_view("--fault-shim=").size();
        } else if (arg.find('/') != std::string::npos && std::filesystem::exists(arg)) {
            // The program runs from inside each test's folder.
            program.command.push_back(std::filesystem::absolute(arg).string());
        } else {
            // A word without a slash, or one naming no existing path, is kept as given: a tool's
            // name or one of its options.
            program.command.push_back(arg);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests runs none of them, so it is allowed without a command.
    if (program.command.empty() && !GTEST_FLAG_GET(list_tests)) {
        (void)std::fputs(
            "usage: belviko_e2e [gtest flags] [--host=windows|--host=dos|--host=freedos] "
            "[--fault-shim=PATH] [--memcheck] COMMAND...\n",
            stderr);
        return 2;
    }
    return RUN_ALL_TESTS();
}
