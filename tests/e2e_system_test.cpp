// End-to-end cases that need more than a folder and a command line: links,
// consoles that go away, pipes, mounts, locks, signals, limits and files
// past 4 GiB.

#include "e2e.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace belviko::test {
namespace {

namespace fs = std::filesystem;
// GoogleTest finds it by argument-dependent lookup, which the check cannot see.
using test::PrintTo; // NOLINT(misc-unused-using-decls)

TEST(Converts, RefusesAHardLinkToTheInput)
{
    BELVIKO_SKIP_UNLESS(Needs::links);
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    fs::create_hard_link(dir.path / "DOOR.SND", dir.path / "DOOR.raw");

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(outcome, door_report + expected::is_the_input("DOOR.raw"), 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file(door)}}));
    EXPECT_EQ(fs::hard_link_count(dir.path / "DOOR.SND"), 2U);
}

TEST(Converts, ReplacesOnlyTheOutputsContentKeepingItsLinks)
{
    BELVIKO_SKIP_UNLESS(Needs::links);
    // An existing output is rewritten in place, as a shell's ">" would.
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}, {"DOOR.raw", file("old")}});
    fs::create_hard_link(dir.path / "DOOR.raw", dir.path / "other.pcm");

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(outcome, door_report, 0);
    EXPECT_EQ(
        read_tree(dir.path),
        (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}, {"other.pcm", file("abcd")}}));
}

// Messages that cannot be written change neither the steps nor the status:
// a conversion still converts, and a refusal is still a failure, not a
// signal's end (the console's own bytes cannot be read back).
class ConsoleGone : public testing::TestWithParam<Console> {};

TEST_P(ConsoleGone, ChangesNeitherTheStepsNorTheStatus)
{
    BELVIKO_SKIP_UNLESS(Needs::own_console);
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}, {"SHORT.SND", file("abc")}});

    const Outcome converted = run_program(dir.path, {"DOOR.SND"}, {.console = GetParam()});
    const Outcome refused = run_program(dir.path, {"SHORT.SND"}, {.console = GetParam()});

    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err, "");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(
        read_tree(dir.path),
        (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}, {"SHORT.SND", file("abc")}}));
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleGone,
                         testing::Values(Console::full_device, Console::closed_pipe),
                         [](const testing::TestParamInfo<Console>& row) {
                             return testing::PrintToString(row.param);
                         });

TEST(Converts, PadsWhenAFifosWriterClosesEarly)
{
    BELVIKO_SKIP_UNLESS(Needs::fifos);
    const TempDir dir;
    const fs::path fifo = dir.path / "DOOR.SND";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer sends 10 bytes of the header, and the rest of it with 10 of
    // the 100 declared bytes only once the program has read those, then goes.
    const pid_t writer = fifo_writer(fifo, snd(100, 8000, 8, 1, "0123456789"), 10, drained);
    ASSERT_GE(writer, 0);

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});
    int writer_status = 0;
    ASSERT_EQ(::waitpid(writer, &writer_status, 0), writer);

    EXPECT_EQ(writer_status, 0);
    expect_run(outcome, expected::report("DOOR.raw", 100, 8000, 8, 1), 0);
    ASSERT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    fs::remove(fifo);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.raw", file(padded("0123456789", 100))}}));
}

// The output's name moved onto another file while the copy runs: the
// conversion went into a file nobody sees, which is no success.
TEST(Converts, FailsWhenTheOutputsNameMovesUnderTheCopy)
{
    BELVIKO_SKIP_UNLESS(Needs::fifos);
    const TempDir dir;
    check_name_moved_under_the_copy(dir.path, dir.path);
}

// A named pipe the user cannot write: what it is is asked before anything
// opens it, so that no open waits for a writer that never comes.
TEST(Converts, AFifoOutputTheUserCannotWriteIsRefusedAtOnce)
{
    BELVIKO_SKIP_UNLESS(Needs::fifos, Needs::nobody);
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    const fs::path fifo = dir.path / "DOOR.raw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0644), 0);
    RunSetup setup = no_wait;
    setup.as_nobody = true;
    std::optional<TempDir> reachable;
    prepare_for_nobody(dir, {{"DOOR.SND", file(door)}}, reachable, setup);

    expect_run(run_program(dir.path, {"DOOR.SND"}, setup),
               door_report + expected::cannot_open_output("DOOR.raw"), 1);
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    fs::remove(fifo);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}}));
}

// Started with its standard input and output closed, the run opens no file
// in their place: a line it says while it waits goes nowhere, never into the
// file another program has locked.
TEST(Locks, AWaitWithClosedStandardDescriptorsWritesIntoNoFile)
{
    BELVIKO_SKIP_UNLESS(Needs::locks, Needs::posix);
    const TempDir dir;
    LockHolder first(dir.path);
    const Tree held = read_tree(dir.path);
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    Running second = start_program(dir.path, {"DOOR.SND"}, {.wrapper = closed_descriptors});
    // Waiting, once its name reaches the output; the line is said before.
    wait_until([&] { return !positions_on(second.pid, "DOOR.raw").empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), held.at("DOOR.raw"));
    first.let_go();

    expect_run(finish(second), "", 0);
    EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), file("abcd"));
}

// A file system of 1 MiB that fills up several blocks into the copy.
TEST(Converts, ReportsADiskThatFillsPartWay)
{
    BELVIKO_SKIP_UNLESS(Needs::host_disk);
    const TempDir dir;
    const Mounted small(dir.path, "tmpfs", "size=1m");
    if (!small.ok) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    const std::string data = pattern(std::size_t{300} << 10U);
    const std::uint32_t declared = 3U << 20U;
    const std::string input = snd(declared, 8000, 8, 1, data);
    make_tree(dir.path, {{"DOOR.SND", file(input)}});

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(
        outcome,
        expected::report("DOOR.raw", declared, 8000, 8, 1) + expected::cannot_write("DOOR.raw"), 1);
    const Tree after = read_tree(dir.path);
    ASSERT_EQ(after.size(), 2U) << describe(after);
    EXPECT_EQ(after.at("DOOR.SND"), file(input));
    // What was written stays: every byte up to the full disk.
    const std::string& written = after.at(created("DOOR.raw")).content;
    EXPECT_GT(written.size(), block);
    EXPECT_LT(written.size(), declared);
    EXPECT_EQ(written, padded(data, written.size()));
    struct stat info {};
    ASSERT_EQ(::stat((dir.path / created("DOOR.raw")).c_str(), &info), 0);
    EXPECT_LE(info.st_blocks * 512, info.st_size + static_cast<off_t>(allocation_slack));
}

// An overlay shows the lower file under its own device number with the same
// inode number; a symlink at the output's name reaches the lower file itself.
TEST(Converts, RefusesTheInputSeenThroughAnotherMount)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const TempDir dir;
    // O is F's output: another file of F's length, with other bytes.
    make_tree(dir.path, {{"L", directory()},
                         {"L/E.SND", file(door)},
                         {"L/F.SND", file(door)},
                         {"L/O.SND", file(snd(4, 11025, 8, 1, "wxyz"))}});
    fs::create_symlink(dir.path / "L" / "E.SND", dir.path / "L" / "E.raw");
    fs::create_symlink(dir.path / "L" / "O.SND", dir.path / "L" / "F.raw");
    const Mounted overlay = overlay_of(dir.path);
    if (!overlay.ok) {
        GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    }

    const Outcome same = run_program(dir.path, {"M/E.SND"});
    expect_run(same,
               expected::report("M/E.raw", 4, 11025, 8, 1) + expected::is_the_input("M/E.raw"), 1);
    // Another file of the same size is still converted into.
    const Outcome other = run_program(dir.path, {"M/F.SND"});
    expect_run(other, expected::report("M/F.raw", 4, 11025, 8, 1), 0);

    const Tree lower = read_tree(dir.path / "L");
    EXPECT_EQ(lower.at("E.SND"), file(door));
    EXPECT_EQ(lower.at("O.SND"), file("abcd"));
}

// A FUSE mirror of a folder passes inode numbers through under a device of
// its own, and keeps showing a file's old attributes for a while after it
// changes: the inode number alone makes it the input, and a lock another
// program holds on it makes no wait.
TEST(Converts, RefusesTheInputSeenThroughAFuseMirror)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    if (::access("/usr/bin/bindfs", X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no bindfs or no /dev/fuse here";
    }
    const TempDir dir;
    const fs::path src = dir.path / "src";
    const fs::path mirror = dir.path / "mirror";
    fs::create_directory(src);
    fs::create_directory(mirror);
    make_tree(src, {{"E.SND", file(door)}, {"F.SND", file(door)}, {"G.SND", file(door)}});
    // E's output is the input itself behind the mirror; F's and G's are the
    // mirror's view of their inputs.
    fs::create_symlink(src / "E.SND", src / "E.raw");
    fs::create_symlink(mirror / "F.SND", src / "F.raw");
    fs::create_symlink(mirror / "G.SND", src / "G.raw");
    const auto tool = [&](std::vector<std::string> command) {
        return run_program(dir.path, {}, {.command = std::move(command)}).status;
    };
    if (tool({"bindfs", src.string(), mirror.string()}) != 0) {
        GTEST_SKIP() << "cannot mount a FUSE mirror here";
    }
    const auto touch = [](const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now());
    };

    // None may wait, G's run for its lock least of all.
    const Outcome through = run_program(dir.path, {"mirror/E.SND"}, no_wait);
    // The mirror has F's attributes in its cache when F changes.
    (void)fs::file_size(mirror / "F.SND");
    touch(src / "F.SND");
    const Outcome stale = run_program(dir.path, {"src/F.SND"}, no_wait);
    // G is locked by another program: as the input, it is refused at once.
    const int held = ::open((src / "G.raw").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Outcome locked = run_program(dir.path, {"src/G.SND"}, no_wait);
    ::close(held);
    EXPECT_EQ(tool({"umount", mirror.string()}), 0);

    const auto refused = [](const std::string& output) {
        return expected::report(output, 4, 11025, 8, 1) + expected::is_the_input(output);
    };
    expect_run(through, refused("mirror/E.raw"), 1);
    expect_run(stale, refused("src/F.raw"), 1);
    expect_run(locked, refused("src/G.raw"), 1);
    const Tree after = read_tree(src);
    for (const char* input : {"E.SND", "F.SND", "G.SND"}) {
        EXPECT_EQ(after.at(input), file(door)) << input;
    }
}

// Another program's lock on the output: the run says once why it waits,
// cuts nothing while it waits, and converts once the lock is let go, into
// the output as the other program left it: here empty at first, then longer
// than the data.
TEST(Converts, SaysOnceThatItWaitsForALockedOutput)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}, {"DOOR.raw", file("")}});
    const int held = ::open((dir.path / "DOOR.raw").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    Running running = start_program(dir.path, {"DOOR.SND"});
    wait_for_output(running, door_report + expected::waiting("DOOR.raw"));
    const std::string theirs = "a text longer than the data";
    ASSERT_EQ(::write(held, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
    EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), file(theirs));
    ::close(held);

    expect_run(finish(running), door_report + expected::waiting("DOOR.raw"), 0);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}}));
}

// Windows gives each long name an 8.3 alias: a derived name that happens to
// be another file's alias must not reach that file, in a folder of any depth.
class ShortName : public testing::TestWithParam<std::string> {};

TEST_P(ShortName, NeverReachesAnotherFile)
{
    BELVIKO_SKIP_UNLESS(Needs::short_names);
    const TempDir dir;
    const std::string folder = GetParam();
    // Each line of "dir /x" shows a file's alias before its long name; the
    // alias depends on the name alone, and wine lists no folder past 260
    // characters.
    const TempDir listed;
    make_tree(listed.path, {{"Explosion small.raw", file("keep")}});
    const Outcome listing =
        run_program(listed.path, {}, {.command = {"wine", "cmd", "/c", "dir", "/x"}});
    std::string alias;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" Explosion small.raw");
        if (at != std::string::npos) {
            const std::size_t start = line.rfind(' ', at - 1) + 1;
            alias = line.substr(start, at - start);
        }
    }
    if (!alias.ends_with(".RAW")) {
        GTEST_SKIP() << "no 8.3 alias ending in .RAW here: '" << alias << "'";
    }
    const std::string stem = folder + alias.substr(0, alias.size() - 4);
    if (!folder.empty()) {
        fs::create_directories(dir.path / folder);
    }
    make_tree(dir.path,
              {{folder + "Explosion small.raw", file("keep")}, {stem + ".SND", file(door)}});

    const Outcome outcome = run_program(dir.path, {stem + ".SND"});

    expect_run(outcome,
               expected::report(stem + ".raw", 4, 11025, 8, 1) +
                   expected::cannot_open_output(stem + ".raw"),
               1);
    const Tree after = read_tree(dir.path);
    EXPECT_EQ(after.at(folder + "Explosion small.raw"), file("keep"));
    EXPECT_EQ(after.at(stem + ".SND"), file(door));
    EXPECT_EQ(after.count(stem + ".raw"), 0U);
}

// Past 260 characters the usual question for a handle's name has no answer
// under wine, nor on some RAM disks and image mounts.
INSTANTIATE_TEST_SUITE_P(Folders, ShortName,
                         testing::Values("", std::string(120, 'a') + "/" + std::string(120, 'b') +
                                                 "/" + std::string(120, 'c') + "/"),
                         [](const testing::TestParamInfo<std::string>& row) {
                             return row.param.empty() ? std::string("beside")
                                                      : std::string("past_260_characters");
                         });

// An input cut while the copy runs: splicing hands its cached pages to a
// pipe by reference, and a cut made while they wait there zeroes or drops
// them; a cut at what was already moved makes the next move find nothing,
// short of the length the input had. Either way the run fails, and the
// output keeps only bytes the input still holds.
struct Cut {
    std::string name;
    std::size_t data;  // bytes of sample data
    int when;          // the splice that waits 1.5 s to begin, the cut made meanwhile
    std::uint64_t cut; // the input's length afterwards
};

class CutMidCopy : public testing::TestWithParam<Cut> {};

// How many calls in a strace log begin with `call`.
int calls_in(const fs::path& log, const std::string& call)
{
    const std::string calls = read_file(log);
    int seen = 0;
    for (auto at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1)) {
        ++seen;
    }
    return seen;
}

// Converts DOOR.SND with the `when`-th splice held for 1.5 s before it
// begins, and the faults `also` asks strace for; returns once it waits
// (strace logs a delayed call's entry then), its log in `trace`.
Running with_splice_held(const fs::path& dir, const fs::path& trace, int when,
                         const std::vector<std::string>& also = {})
{
    const fs::path log = trace / "splices";
    std::vector<std::string> wrapper{
        "strace", "-qq",
        "-o",     log.string(),
        "-e",     "trace=splice,%%stat",
        "-e",     "inject=splice:delay_enter=1500000:when=" + std::to_string(when)};
    for (const std::string& fault : also) {
        wrapper.insert(wrapper.end(), {"-e", fault});
    }
    Running running = start_program(dir, {"DOOR.SND"}, {.wrapper = wrapper});
    wait_until([&] { return calls_in(log, "splice(") >= when; });
    return running;
}

TEST_P(CutMidCopy, IsNotTakenForData)
{
    BELVIKO_SKIP_UNLESS(Needs::strace);
    const Cut& c = GetParam();
    const TempDir dir;
    const std::string data = pattern(c.data);
    const auto declared = static_cast<std::uint32_t>(data.size());
    make_tree(dir.path, {{"DOOR.SND", file(snd(declared, 8000, 8, 1, data))}});
    const TempDir trace;
    Running running = with_splice_held(dir.path, trace.path, c.when);
    fs::resize_file(dir.path / "DOOR.SND", c.cut);
    const Outcome outcome = finish(running);

    expect_run(
        outcome,
        expected::report("DOOR.raw", declared, 8000, 8, 1) + expected::cannot_read("DOOR.SND"), 1);
    EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), file(data.substr(0, c.cut - snd_header_size)));
}

// The first splice into the pipe moves 1 MiB, the second out of it; the
// third would move the next.
INSTANTIATE_TEST_SUITE_P(Splices, CutMidCopy,
                         testing::Values(Cut{"while_in_the_pipe", std::size_t{2} << 20U, 2, 500000},
                                         Cut{"at_what_was_moved", std::size_t{10} << 20U, 3,
                                             snd_header_size + (std::uint64_t{1} << 20U)},
                                         // 4 MiB goes in four trips; the last byte of the
                                         // last, already in the pipe, is cut.
                                         Cut{"one_byte_at_the_end", std::size_t{4} << 20U, 8,
                                             snd_header_size + (std::uint64_t{4} << 20U) - 1},
                                         // All past the first 4096 bytes is in the pipe, a
                                         // page-aligned file that loses its last 10 bytes.
                                         Cut{"the_last_bytes_of_one_trip", 4096 + 1048548, 2,
                                             snd_header_size + 4096 + 1048548 - 10}),
                         row_name<Cut>);

// The input changed under the copy without getting shorter: the bytes
// copied may be old and new at once. Its modification time tells.
struct Change {
    std::string name;
    std::vector<std::string> command; // run in the folder while the third splice waits
    std::string after;                // the input afterwards
};

class ChangedMidCopy : public testing::TestWithParam<Change> {};

const std::string eight_mib = pattern(std::size_t{8} << 20U);
const std::string eight_mib_snd = snd(std::uint32_t{8} << 20U, 8000, 8, 1, eight_mib);
const std::string nine_mib_snd =
    snd(std::uint32_t{9} << 20U, 8000, 8, 1, pattern(std::size_t{9} << 20U, 7));

TEST_P(ChangedMidCopy, IsAFailedRead)
{
    BELVIKO_SKIP_UNLESS(Needs::strace);
    const Change& c = GetParam();
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(eight_mib_snd)}, {"new.tmp", file(nine_mib_snd)}});
    const TempDir trace;
    Running running = with_splice_held(dir.path, trace.path, 3);
    EXPECT_EQ(run_program(dir.path, {}, {.command = c.command}).status, 0);
    const Outcome outcome = finish(running);

    expect_run(outcome,
               expected::report("DOOR.raw", std::int64_t{8} << 20U, 8000, 8, 1) +
                   expected::cannot_read("DOOR.SND"),
               1);
    EXPECT_EQ(read_tree(dir.path).at("DOOR.SND"), file(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Splices, ChangedMidCopy,
    testing::Values(
        Change{"rewritten_longer", {"cp", "new.tmp", "DOOR.SND"}, nine_mib_snd},
        Change{"appended_to", {"sh", "-c", "printf more >>DOOR.SND"}, eight_mib_snd + "more"}),
    row_name<Change>);

// The input cut at what was moved, as above, and its length then queried:
// the run makes that query as its last on the input's descriptor, after the
// copy; the input's is the first queried. A clean run's trace names the
// call (newfstatat; statx on 32-bit x86) and numbers it among its own.
struct Query {
    std::string call;
    int when = 0;
};

Query last_input_query(const fs::path& dir)
{
    const TempDir trace;
    const fs::path log = trace.path / "calls";
    const Outcome clean =
        run_program(dir, {"DOOR.SND"},
                    {.wrapper = {"strace", "-qq", "-o", log.string(), "-e", "trace=%%stat"}});
    EXPECT_EQ(clean.status, 0);
    fs::remove(dir / "DOOR.raw");
    std::istringstream calls(read_file(log));
    std::string input;
    std::map<std::string, int> seen;
    Query last;
    for (std::string line; std::getline(calls, line);) {
        const std::string call = line.substr(0, line.find('('));
        const std::string on = line.substr(0, line.find(','));
        input = input.empty() ? on : input;
        const int when = ++seen[call];
        last = on == input ? Query{call, when} : last;
    }
    return last;
}

// A length that cannot be had then is no success: the input ended short of
// the length it had. One taken while the input grows back cuts the output
// back to what the copy took from the input, the padding dropped.
TEST(Converts, AnInputCutAtWhatWasMovedIsJudgedByItsLengthThen)
{
    BELVIKO_SKIP_UNLESS(Needs::strace);
    const std::string data = pattern(std::size_t{10} << 20U);
    const std::string input = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    const std::uint64_t moved = snd_header_size + (std::uint64_t{1} << 20U);
    const std::string said =
        expected::report("DOOR.raw", static_cast<std::int64_t>(data.size()), 8000, 8, 1) +
        expected::cannot_read("DOOR.SND");
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(input)}});
    const Query query = last_input_query(dir.path);
    ASSERT_GT(query.when, 0);
    const std::string when = ":when=" + std::to_string(query.when);

    const TempDir failing;
    Running running =
        with_splice_held(dir.path, failing.path, 3, {"inject=" + query.call + ":error=EIO" + when});
    fs::resize_file(dir.path / "DOOR.SND", moved);
    expect_run(finish(running), said, 1);
    const std::string unknown = read_file(dir.path / "DOOR.raw");
    EXPECT_EQ(unknown.substr(0, moved - snd_header_size), data.substr(0, moved - snd_header_size));

    fs::remove(dir.path / "DOOR.raw");
    make_tree(dir.path, {{"DOOR.SND", file(input)}});
    const TempDir growing;
    running = with_splice_held(dir.path, growing.path, 3,
                               {"inject=" + query.call + ":delay_enter=1500000" + when});
    fs::resize_file(dir.path / "DOOR.SND", moved);
    wait_until([&] { return calls_in(growing.path / "splices", query.call + "(") >= query.when; });
    make_tree(dir.path, {{"DOOR.SND", file(input)}});
    expect_run(finish(running), said, 1);
    const std::string kept = read_file(dir.path / "DOOR.raw");
    EXPECT_GE(kept.size(), moved - snd_header_size);
    EXPECT_LE(kept.size(), moved + block);
    EXPECT_EQ(kept, data.substr(0, kept.size()));

    // Nor when the query after it fails too: the output keeps what the copy
    // took from the input, its padding dropped.
    fs::remove(dir.path / "DOOR.raw");
    make_tree(dir.path, {{"DOOR.SND", file(input)}});
    const TempDir failing_twice;
    running = with_splice_held(
        dir.path, failing_twice.path, 3,
        {"inject=" + query.call + ":error=EIO" + when + ".." + std::to_string(query.when + 1)});
    fs::resize_file(dir.path / "DOOR.SND", moved);
    expect_run(finish(running), said, 1);
    const std::string taken = read_file(dir.path / "DOOR.raw");
    EXPECT_GE(taken.size(), moved - snd_header_size);
    EXPECT_LE(taken.size(), moved + block);
    EXPECT_EQ(taken, data.substr(0, taken.size()));
}

// A reservation that runs out of room part-way may keep what it got; a run
// that then fails (here at a file-size limit, past the data) gives it all
// back.
TEST(Converts, AFailedRunKeepsNoRoomPastItsOutput)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const TempDir dir;
    const fs::path image = dir.path / "disk.img";
    const fs::path disk = dir.path / "disk";
    fs::create_directory(disk);
    {
        std::ofstream(image, std::ios::binary).put('\0');
    }
    fs::resize_file(image, std::uint64_t{24} << 20U);
    const auto tool = [&](std::vector<std::string> command) {
        return run_program(dir.path, {}, {.command = std::move(command)}).status;
    };
    if (tool({"mkfs.ext4", "-q", "-F", image.string()}) != 0 ||
        tool({"mount", "-o", "loop", image.string(), disk.string()}) != 0) {
        GTEST_SKIP() << "cannot make and mount a small ext4 file system here";
    }
    const std::string data = pattern(std::size_t{2} << 20U);
    const std::uint32_t declared = 64U << 20U;
    make_tree(disk, {{"DOOR.SND", file(snd(declared, 8000, 8, 1, data))}});

    const Outcome outcome = run_program(disk, {"DOOR.SND"}, {.file_size_limit = data.size()});
    struct stat info {};
    const bool seen = ::stat((disk / "DOOR.raw").c_str(), &info) == 0;
    EXPECT_EQ(tool({"umount", disk.string()}), 0);

    expect_run(
        outcome,
        expected::report("DOOR.raw", declared, 8000, 8, 1) + expected::cannot_write("DOOR.raw"), 1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(info.st_size, static_cast<off_t>(data.size()));
    EXPECT_LE(info.st_blocks * 512, info.st_size + static_cast<off_t>(allocation_slack));
}

// Two runs whose inputs name one output take turns: the second says once
// that it waits, and its data is the output's once the first lets it go.
TEST(Converts, TwoRunsOnOneOutputTakeTurns)
{
    BELVIKO_SKIP_UNLESS(Needs::locks);
    const TempDir dir;
    const std::string data = pattern(std::size_t{3} << 20U);

    LockHolder first(dir.path);
    Waiting second = start_waiting(dir.path, data);
    first.let_go();

    expect_run(finish(second.run), second.said, 0);
    EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), file(data));
}

class InputChangedDuringTheWait : public testing::TestWithParam<Case> {};

// The input changed in any way while the run waits for the output: what
// the run read of it before is no longer what it holds, so nothing is
// compared or cut, and the run fails; the output stays as its holder left
// it. A time is a time whatever its value, 1970 and before too.
TEST_P(InputChangedDuringTheWait, IsAFailedReadThatCutsNothing)
{
    check(GetParam());
}

const std::string one_mib = pattern(std::size_t{1} << 20U);

// DOOR.SND, of 1 MiB of data and dated `dated` where given, changed by
// `change` while the run waits.
Case changed_during_the_wait(std::string name, std::string change,
                             std::optional<std::time_t> dated = std::nullopt)
{
    return arranged(
        behind_a_lock(std::move(change), dated),
        needing({Needs::locks},
                fails(std::move(name), {{"DOOR.SND", file(snd(1U << 20U, 8000, 8, 1, one_mib))}},
                      "DOOR.SND",
                      expected::report("DOOR.raw", 1U << 20U, 8000, 8, 1) +
                          expected::waiting("DOOR.raw") + expected::cannot_read("DOOR.SND"),
                      {})));
}

// Every host reads the header and at least 4096 bytes of data before the
// wait: cuts before, inside and past them.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InputChangedDuringTheWait,
    testing::Values(
        changed_during_the_wait("emptied", "truncate -s 0 DOOR.SND"),
        changed_during_the_wait("cut_to_one_byte", "truncate -s 1 DOOR.SND"),
        changed_during_the_wait("cut_inside_the_header_read", "truncate -s 2000 DOOR.SND"),
        changed_during_the_wait("cut_at_what_was_read", "truncate -s 4124 DOOR.SND"),
        changed_during_the_wait("cut_past_what_was_read", "truncate -s 5000 DOOR.SND"),
        changed_during_the_wait("cut_far_past_what_was_read", "truncate -s 500000 DOOR.SND"),
        changed_during_the_wait("rewritten_in_place", "printf XXXX | dd of=DOOR.SND bs=1 seek=100 "
                                                      "conv=notrunc status=none"),
        changed_during_the_wait("replaced_by_a_longer_copy",
                                "cat DOOR.SND DOOR.SND >longer && cp longer DOOR.SND && rm longer"),
        changed_during_the_wait(
            "dated_1970_and_rewritten",
            "printf XXXX | dd of=DOOR.SND bs=1 seek=100 conv=notrunc status=none", 0),
        changed_during_the_wait(
            "dated_before_1970_and_rewritten",
            "printf XXXX | dd of=DOOR.SND bs=1 seek=100 conv=notrunc status=none", -86400),
        // Its length alone tells: the time set back as it was.
        changed_during_the_wait("cut_and_dated_back",
                                "truncate -s 5000 DOOR.SND && touch -d @86400 DOOR.SND", 86400)),
    row_name<Case>);

// The README's one window of room set aside ahead of the writes, and what
// the file system may add of its own.
constexpr std::uint64_t most_left_reserved = (std::uint64_t{32} << 20U) + allocation_slack;

// Whatever ends a run, at most one window stays set aside past the output's
// end: killed at five points spread over several windows, 237 to 385 MiB.
class Killed : public testing::TestWithParam<int> {};

TEST_P(Killed, LeavesLittleRoomSetAside)
{
    BELVIKO_SKIP_UNLESS(Needs::signals);
    const LargeFileTurn turn;
    for (std::uint64_t mib = 237; mib <= 385; mib += 37) {
        const TempDir dir;
        make_tree(dir.path, {{"DOOR.SND", file(snd(0xFFFFFFFFU, 8000, 8, 1, "abc"))}});
        Running running = start_program(dir.path, {"DOOR.SND"});
        const fs::path output = dir.path / "DOOR.raw";
        wait_until([&] {
            std::error_code missing;
            const std::uint64_t size = fs::file_size(output, missing);
            return !missing && size >= (mib << 20U);
        });
        ::kill(running.pid, GetParam());

        const Outcome outcome = finish(running);
        expect_run(outcome, expected::report("DOOR.raw", -1, 8000, 8, 1), 128 + GetParam());
        const std::uint64_t size = fs::file_size(output);
        EXPECT_GE(size, mib << 20U);
        EXPECT_LE(allocated(output), size + most_left_reserved) << "killed past " << mib << " MiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Killed, testing::Values(SIGKILL, SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::string(sigabbrev_np(row.param));
                         });

TEST(Converts, CutsRoomAnEmptyOutputHeld)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}, {"DOOR.raw", file("")}});
    const int fd = ::open((dir.path / "DOOR.raw").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const bool reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, std::int64_t{1} << 30) == 0;
    ::close(fd);
    if (!reserved) {
        GTEST_SKIP() << "the test folder's file system cannot reserve room";
    }

    expect_run(run_program(dir.path, {"DOOR.SND"}), door_report, 0);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}}));
    EXPECT_LE(allocated(dir.path / "DOOR.raw"), allocation_slack);
}

// However little memory the program may map, it converts or says nothing
// of its own: no uncaught exception, nothing on standard error.
TEST(Converts, TightAddressSpaceNeverAborts)
{
    BELVIKO_SKIP_UNLESS(Needs::static_executable);
    const TempDir dir;
    const std::string data = pattern(block * 2);
    const std::string input = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    make_tree(dir.path, {{"DOOR.SND", file(input)}});
    int converted = 0;
    for (std::uint64_t kib = 256; kib <= 12288; kib += 64) {
        std::error_code ignored;
        fs::remove(dir.path / "DOOR.raw", ignored);
        const Outcome outcome =
            run_program(dir.path, {"DOOR.SND"}, {.address_space_limit = kib << 10U});
        // Too little room for the program to start at all, or a conversion.
        const bool started = outcome.status != 127 && outcome.status != 128 + SIGKILL &&
                             outcome.status != 128 + SIGSEGV;
        if (started) {
            EXPECT_EQ(outcome.err, "") << kib << " KiB";
            EXPECT_EQ(outcome.status, 0) << kib << " KiB";
            EXPECT_EQ(outcome.out,
                      expected::report("DOOR.raw", static_cast<long>(data.size()), 8000, 8, 1));
            EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), file(data)) << kib << " KiB";
            ++converted;
        }
    }
    if (converted == 0) {
        GTEST_SKIP() << "the program never started under any limit tried (a sanitizer build?)";
    }
}

// Until a run waiting for a lock blocks in the call that takes it, so that
// what the test changes then comes after all the run looked at before.
void wait_in_flock(const Running& running)
{
    const fs::path call = "/proc/" + std::to_string(running.pid) + "/syscall";
    const std::string flock = std::to_string(SYS_flock) + " ";
    wait_until([&] { return read_file(call).starts_with(flock); });
}

// The output as the lock's holder leaves it is what the run goes by: room
// it set aside past the end while the run waited is cut with the rest.
TEST(Converts, TakesTheOutputAnewAfterAWait)
{
    // The run's own process, whose call the test reads.
    BELVIKO_SKIP_UNLESS(Needs::signals, Needs::locks);
    const TempDir dir;
    const std::string data = pattern(1024);
    make_tree(dir.path, {{"DOOR.SND", file(snd(1024, 8000, 8, 1, data))}, {"DOOR.raw", file("")}});
    const int held = ::open((dir.path / "DOOR.raw").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string said =
        expected::report("DOOR.raw", 1024, 8000, 8, 1) + expected::waiting("DOOR.raw");

    Running running = start_program(dir.path, {"DOOR.SND"});
    wait_for_output(running, said);
    wait_in_flock(running);
    const bool reserved = ::fallocate(held, FALLOC_FL_KEEP_SIZE, 0, std::int64_t{8} << 20U) == 0;
    ::close(held);

    expect_run(finish(running), said, 0);
    if (!reserved) {
        GTEST_SKIP() << "the test folder's file system cannot reserve room";
    }
    EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), file(data));
    EXPECT_LE(allocated(dir.path / "DOOR.raw"), 1024 + allocation_slack);
}

// The output's name, a link, moved during the wait onto a file that has the
// locked one's inode number on another file system: another file all the
// same, which gets the data.
TEST(Locks, AFileOfTheSameInodeNumberElsewhereIsAnotherFile)
{
    // The run's own process, whose call the test reads.
    BELVIKO_SKIP_UNLESS(Needs::signals, Needs::locks);
    const TempDir dir;
    fs::create_directory(dir.path / "A");
    fs::create_directory(dir.path / "B");
    const Mounted a(dir.path / "A", "tmpfs", "size=1m");
    const Mounted b(dir.path / "B", "tmpfs", "size=1m");
    if (!a.ok || !b.ok) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    make_tree(dir.path, {{"A/out", file("old")},
                         {"B/out", file("theirs")},
                         {"DOOR.SND", file(door)},
                         {"DOOR.raw", symlink("A/out")}});
    struct stat first {};
    struct stat second {};
    ASSERT_EQ(::stat((dir.path / "A/out").c_str(), &first), 0);
    ASSERT_EQ(::stat((dir.path / "B/out").c_str(), &second), 0);
    if (first.st_ino != second.st_ino) {
        GTEST_SKIP() << "two new tmpfs mounts numbered their first files apart here";
    }
    const int held = ::open((dir.path / "A/out").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    Running running = start_program(dir.path, {"DOOR.SND"});
    wait_for_output(running, door_report + expected::waiting("DOOR.raw"));
    wait_in_flock(running);
    fs::create_symlink("B/out", dir.path / "moved");
    fs::rename(dir.path / "moved", dir.path / "DOOR.raw");
    ::close(held);

    expect_run(finish(running), door_report + expected::waiting("DOOR.raw"), 0);
    EXPECT_EQ(read_file(dir.path / "A/out"), "old");
    EXPECT_EQ(read_file(dir.path / "B/out"), "abcd");
}

// A pipe has no length to tell a failed read from its end: the read's own
// result must. Its first read brings the header and 10 KiB; the second read
// is the output's, for the guard; the third fails.
TEST(Converts, AReadErrorOnAPipeIsNoEnd)
{
    BELVIKO_SKIP_UNLESS(Needs::strace, Needs::fifos);
    const TempDir dir;
    const fs::path fifo = dir.path / "DOOR.SND";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string data = pattern(32768);
    // The writer sends the header and 10 KiB, and the rest once the program
    // has read those.
    const pid_t writer =
        fifo_writer(fifo, snd(32768, 8000, 8, 1, data), snd_header_size + 10240, drained);
    ASSERT_GE(writer, 0);

    const Outcome outcome = run_program(
        dir.path, {"DOOR.SND"},
        {.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "inject=read:error=EIO:when=3"}});
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);

    expect_run(outcome,
               expected::report("DOOR.raw", 32768, 8000, 8, 1) + expected::cannot_read("DOOR.SND"),
               1);
    ASSERT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    fs::remove(fifo);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.raw", file(data.substr(0, 10240))}}));
}

// An output that can be written but not read cannot be compared with the
// input, so nothing is written to it.
TEST(Users, AWriteOnlyOutputIsLeftAlone)
{
    BELVIKO_SKIP_UNLESS(Needs::nobody);
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}, {"DOOR.raw", file("old")}});
    const fs::path output = dir.path / "DOOR.raw";
    ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
    fs::permissions(output,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    std::optional<TempDir> reachable;
    RunSetup nobody{.as_nobody = true};
    prepare_for_nobody(dir, {}, reachable, nobody);

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"}, nobody);

    expect_run(outcome, door_report + expected::cannot_open_output("DOOR.raw"), 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("old")}}));
}

// A named pipe as the output is opened for writing alone, as a shell's ">"
// would: the run waits for its reader, however late, and one who may not
// read it may still write it.
struct FifoOut {
    std::string name;
    bool nobody;         // the run as an ordinary user, the pipe root's
    fs::perms mode;      // the pipe's
    int reader_delay_ms; // before its reader opens it
};

class FifoOutput : public testing::TestWithParam<FifoOut> {};

TEST_P(FifoOutput, GetsTheData)
{
    const FifoOut& c = GetParam();
    if (c.nobody) {
        BELVIKO_SKIP_UNLESS(Needs::nobody, Needs::output_links);
    } else {
        BELVIKO_SKIP_UNLESS(Needs::output_links);
    }
    const TempDir dir;
    const TempDir got;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    const fs::path fifo = dir.path / "DOOR.raw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::permissions(fifo, c.mode);
    // The reader gives up after 10 s, which a run that never opens the pipe
    // for writing leaves it waiting.
    const fs::path kept = got.path / "read";
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::alarm(10);
        ::usleep(static_cast<useconds_t>(c.reader_delay_ms) * 1000);
        const int in = ::open(fifo.c_str(), O_RDONLY);
        const int out = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::array<char, 256> bytes{};
        ssize_t size = 0;
        while (in >= 0 && out >= 0 && (size = ::read(in, bytes.data(), bytes.size())) > 0) {
            (void)::write(out, bytes.data(), static_cast<std::size_t>(size));
        }
        ::_exit(size == 0 ? 0 : 1);
    }
    std::optional<TempDir> reachable;
    RunSetup setup{.as_nobody = c.nobody};
    if (c.nobody) {
        prepare_for_nobody(dir, {}, reachable, setup);
    }

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"}, setup);
    int reader_status = 0;
    ASSERT_EQ(::waitpid(reader, &reader_status, 0), reader);

    expect_run(outcome, door_report, 0);
    EXPECT_EQ(reader_status, 0);
    EXPECT_EQ(read_file(kept), "abcd");
    ASSERT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    fs::remove(fifo);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}}));
}

INSTANTIATE_TEST_SUITE_P(Pipes, FifoOutput,
                         testing::Values(FifoOut{"writable_not_readable_by_the_user", true,
                                                 fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::others_write,
                                                 0},
                                         FifoOut{"reader_a_second_late", false,
                                                 fs::perms::owner_read | fs::perms::owner_write,
                                                 1000}),
                         row_name<FifoOut>);

// Files past 2 and 4 GiB, where 32-bit offsets end; on tmpfs where there is
// one, as sparse files where they can be.
struct Large {
    std::string name;
    std::uint64_t input_size; // the input, header included, made sparse past its data
    std::uint32_t declared;
    std::string data;                  // what follows the header
    std::uint64_t existing_output = 0; // a sparse output there before, 0 for none
};

class LargeFiles : public testing::TestWithParam<Large> {};

// Where a case that writes `bytes` can: tmpfs first, where it is fastest,
// then the temporary folder; empty where neither has the room.
fs::path large_base(std::uint64_t bytes, std::string& looked)
{
    for (const fs::path& base : {fs::path("/dev/shm"), fs::temp_directory_path()}) {
        std::error_code unknown;
        const fs::space_info room = fs::space(base, unknown);
        if (!unknown && ::access(base.c_str(), W_OK) == 0 && room.available >= bytes) {
            return base;
        }
        looked.append(" ")
            .append(base.string())
            .append(" has ")
            .append(std::to_string(unknown ? 0 : room.available >> 20U))
            .append(" MiB;");
    }
    return {};
}

// The output is `data` and then pad bytes up to `size`, read in pieces.
void expect_padded_file(const fs::path& path, const std::string& data, std::uint64_t size)
{
    ASSERT_EQ(fs::file_size(path), size);
    std::ifstream in(path, std::ios::binary);
    std::string piece(std::size_t{1} << 20U, '\0');
    std::uint64_t at = 0;
    while (at < size) {
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
        in.read(piece.data(), static_cast<std::streamsize>(take));
        ASSERT_TRUE(in) << "short read at " << at;
        // Piece by piece against what is promised there; a mismatch names its byte.
        std::string want = at < data.size() ? data.substr(static_cast<std::size_t>(at), take) : "";
        want.resize(take, '\xFF');
        if (piece.compare(0, take, want) != 0) {
            const auto [wanted, found] = std::mismatch(want.begin(), want.end(), piece.begin());
            FAIL() << "byte " << at + static_cast<std::uint64_t>(wanted - want.begin()) << " is "
                   << int{static_cast<unsigned char>(*found)} << ", not "
                   << int{static_cast<unsigned char>(*wanted)};
        }
        at += take;
    }
}

TEST_P(LargeFiles, AreConverted)
{
    BELVIKO_SKIP_UNLESS(Needs::large_files);
    const Large& c = GetParam();
    const LargeFileTurn turn;
    // The inputs are holes past their data, which cost nothing; the output's
    // bytes, and a margin, must fit.
    const std::uint64_t needed = std::uint64_t{c.declared} + (std::uint64_t{8} << 20U);
    std::string looked;
    const fs::path base = large_base(needed, looked);
    if (base.empty()) {
        GTEST_SKIP() << "needs " << (needed >> 20U) << " MiB free:" << looked;
    }
    const TempDir dir(base);
    const std::string head = snd(c.declared, 8000, 8, 1, c.data);
    make_tree(dir.path, {{"DOOR.SND", file(head)}});
    fs::resize_file(dir.path / "DOOR.SND", c.input_size);
    if (c.existing_output != 0) {
        make_tree(dir.path, {{"DOOR.raw", file("old")}});
        fs::resize_file(dir.path / "DOOR.raw", c.existing_output);
    }

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(outcome,
               expected::report("DOOR.raw", static_cast<std::int32_t>(c.declared), 8000, 8, 1), 0);
    EXPECT_EQ(fs::file_size(dir.path / "DOOR.SND"), c.input_size);
    // Past the data the input is zeros; the output copies them, then pads.
    std::string expected = c.data;
    expected.resize(std::min<std::uint64_t>(c.input_size - snd_header_size, c.declared), '\0');
    expect_padded_file(dir.path / "DOOR.raw", expected, c.declared);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LargeFiles,
    testing::Values(Large{"input_past_2_gib", (std::uint64_t{2} << 30U) + 100, 10, "0123456789"},
                    Large{"input_past_4_gib", (std::uint64_t{4} << 30U) + 100, 10, "0123456789"},
                    Large{"declared_2_gib", 31, 0x80000000U, "abc"},
                    Large{"declared_4_gib_less_1", 31, 0xFFFFFFFFU, "abc"},
                    Large{"existing_output_past_2_gib_replaced", 32, 4, "abcd",
                          (std::uint64_t{3} << 30U)}),
    row_name<Large>);

} // namespace
} // namespace belviko::test
