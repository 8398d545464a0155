// End-to-end cases where the input is seen in a way no identity tells, or
// where the output changes while the run waits for it: FUSE views, overlays
// across file systems, names swapped under a lock, locks that make no wait.

#include "e2e.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef BELVIKO_TEST_TOOLS
#error "BELVIKO_TEST_TOOLS names the folder of the tests' helper scripts"
#endif

namespace belviko::test {
namespace {

namespace fs = std::filesystem;
// GoogleTest finds it by argument-dependent lookup, which the check cannot see.
using test::PrintTo; // NOLINT(misc-unused-using-decls)

bool mounted_at(const fs::path& path)
{
    struct stat here {};
    struct stat parent {};
    return ::stat(path.c_str(), &here) == 0 && ::stat(path.parent_path().c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// A FUSE view of `source` at `mountpoint`, served by the helper script for
// as long as the value lives.
struct FuseView {
    fs::path mountpoint;
    Running server;
    bool ok = false;
    bool gone = false; // the server ended, and was reaped, before it mounted

    FuseView(const fs::path& source, const fs::path& where, const std::vector<std::string>& options)
        : mountpoint(where)
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
            return;
        }
        std::vector<std::string> command{std::string(BELVIKO_TEST_TOOLS) + "/fuse-view"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(source.string());
        command.push_back(where.string());
        server = start_program(where.parent_path(), {}, {.command = command});
        wait_until([&] {
            if (mounted_at(where)) {
                return true;
            }
            gone = ::waitpid(server.pid, nullptr, WNOHANG) != 0;
            return gone;
        });
        ok = mounted_at(where);
    }
    FuseView(const FuseView&) = delete;
    FuseView& operator=(const FuseView&) = delete;
    ~FuseView()
    {
        if (ok) {
            (void)run_program(mountpoint.parent_path(), {},
                              {.command = {"umount", mountpoint.string()}});
        }
        if (server.capture && !gone) {
            (void)finish(server);
        }
    }
};

std::string refused(const std::string& output)
{
    return expected::report(output, 4, 11025, 8, 1) + expected::is_the_input(output);
}

// The input of a run that waits behind a LockHolder.
const std::string waited_snd = snd(4, 8000, 8, 1, "abcd");

// A folder and its FUSE view, each under the test's own folder.
struct Views {
    TempDir dir;
    fs::path real = dir.path / "real";
    fs::path view = dir.path / "view";
    Views()
    {
        fs::create_directory(real);
        fs::create_directory(view);
    }
};

#define BELVIKO_SKIP_UNLESS_MOUNTED(fuse)                                                          \
    if (!(fuse).ok) {                                                                              \
        GTEST_SKIP() << "cannot mount a FUSE view here (needs /dev/fuse and python3-fusepy)";      \
    }

// A view that numbers its inodes itself: no identity ties a file to its
// view, but the view shows the file's length and bytes.
TEST(Views, WithInodesOfTheirOwnAreStillTheInput)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const Views at;
    make_tree(at.real, {{"G.SND", file(door)}, {"J.SND", file(door)}});
    fs::create_symlink(at.view / "G.SND", at.real / "G.raw");
    fs::create_symlink(at.real / "J.SND", at.real / "J.raw");
    const FuseView fuse(at.real, at.view, {"--own-inodes"});
    BELVIKO_SKIP_UNLESS_MOUNTED(fuse);

    expect_run(run_program(at.dir.path, {"real/G.SND"}), refused("real/G.raw"), 1);
    expect_run(run_program(at.dir.path, {"view/J.SND"}), refused("view/J.raw"), 1);

    const Tree after = read_tree(at.real);
    EXPECT_EQ(after.at("G.SND"), file(door));
    EXPECT_EQ(after.at("J.SND"), file(door));
}

// Inode number 0 is no identity: it matches nothing and tells nothing apart.
TEST(Views, WithInodeNumberZeroStillTellTheInput)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const Views at;
    make_tree(at.real, {{"K.raw", file(door)}, {"D.SND", file(door)}});
    const FuseView fuse(at.real, at.view, {"--zero-inodes"});
    BELVIKO_SKIP_UNLESS_MOUNTED(fuse);

    expect_run(run_program(at.dir.path, {"view/K.raw"}), refused("view/K.raw"), 1);
    // Another file of that view is still converted into.
    expect_run(run_program(at.dir.path, {"view/D.SND"}),
               expected::report("view/D.raw", 4, 11025, 8, 1), 0);

    EXPECT_EQ(read_tree(at.real),
              (Tree{{"K.raw", file(door)}, {"D.SND", file(door)}, {"D.raw", file("abcd")}}));
}

// Where identity tells nothing, the name's length still does: a file moved
// onto the output's name during the copy is seen by what it holds.
TEST(Views, WithInodeNumberZeroStillSeeTheNameMoved)
{
    BELVIKO_SKIP_UNLESS(Needs::fifos);
    const Views at;
    const FuseView fuse(at.real, at.view, {"--zero-inodes"});
    BELVIKO_SKIP_UNLESS_MOUNTED(fuse);
    check_name_moved_under_the_copy(at.view, at.real);
}

// A length of 0 for a file whose reads give every byte says nothing: the
// copy goes by the reads, past what a splice finds, and keeps all of it.
TEST(Views, ALengthOfNothingIsNotTheInputsEnd)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const Views at;
    const std::string data = pattern(std::size_t{1} << 20U);
    const auto declared = static_cast<std::uint32_t>(data.size() + 100);
    make_tree(at.real, {{"Z.SND", file(snd(declared, 8000, 8, 1, data))}});
    const FuseView fuse(at.real, at.view, {"--sizeless"});
    BELVIKO_SKIP_UNLESS_MOUNTED(fuse);
    ASSERT_EQ(fs::file_size(at.view / "Z.SND"), 0U);

    expect_run(run_program(at.dir.path, {"view/Z.SND"}),
               expected::report("view/Z.raw", declared, 8000, 8, 1), 0);
    EXPECT_EQ(read_tree(at.real).at("Z.raw"), file(padded(data, declared)));
}

// A new output whose bytes cannot be read back cannot be told from the
// input, so the run refuses it, and POSIX leaves the empty file it created.
// (Windows removes it by its handle: see the Windows cases. Under wine a
// deletion by handle on a FUSE mount reports success and leaves the file.)
TEST(Views, AnUnreadableNewOutputIsRefused)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const Views at;
    make_tree(at.real, {{"DOOR.SND", file(door)}});
    const FuseView fuse(at.real, at.view, {"--unreadable-outputs"});
    BELVIKO_SKIP_UNLESS_MOUNTED(fuse);

    expect_run(run_program(at.dir.path, {"view/DOOR.SND"}),
               expected::report("view/DOOR.raw", 4, 11025, 8, 1) +
                   expected::cannot_open_output("view/DOOR.raw"),
               1);
    EXPECT_EQ(read_tree(at.real), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("")}}));
}

// Waits until the run, or the program its wrapper started, has read from a
// descriptor on a file of that name: a change made after that is one it
// did not read.
void wait_for_a_read(const Running& running, const std::string& name)
{
    const auto has_read = [&](int pid) {
        return std::ranges::any_of(positions_on(pid, name),
                                   [](std::uint64_t at) { return at != 0; });
    };
    wait_until([&] {
        const std::string pid = std::to_string(running.pid);
        std::istringstream children(read_file(fs::path("/proc") / pid / "task" / pid / "children"));
        for (int child = 0; children >> child;) {
            if (has_read(child)) {
                return true;
            }
        }
        return has_read(running.pid);
    });
}

// The input's header rewritten beneath a view with inodes of its own, while
// the report is said, and the output a hard link to it beneath: the output
// no longer gives the bytes the run read, but the input's time tells it
// changed, so nothing is compared or cut. The view shows a change once its
// attribute cache (1 s) lets it: the report is held back longer than that.
TEST(Views, AnInputFixedUpBeforeTheOutputIsLookedAtIsAFailedRead)
{
    BELVIKO_SKIP_UNLESS(Needs::strace);
    const Views at;
    make_tree(at.real, {{"X.SND", file(door)}});
    fs::create_hard_link(at.real / "X.SND", at.real / "X.raw");
    const FuseView fuse(at.real, at.view, {"--own-inodes"});
    BELVIKO_SKIP_UNLESS_MOUNTED(fuse);
    Running run = start_program(at.dir.path, {"view/X.SND"},
                                {.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e",
                                             "inject=write:delay_enter=2500000:when=1"}});
    wait_for_a_read(run, "X.SND");
    const std::string fixed = snd(4, 22050, 8, 1, "abcd");
    std::ofstream(at.real / "X.SND", std::ios::binary | std::ios::in) << fixed.substr(0, 16);

    expect_run(finish(run),
               expected::report("view/X.raw", 4, 11025, 8, 1) + expected::cannot_read("view/X.SND"),
               1);
    EXPECT_EQ(read_tree(at.real), (Tree{{"X.SND", file(fixed)}, {"X.raw", file(fixed)}}));
}

// Shell commands around a view's mount, each where it says; a command that
// fails fails the case.
struct ViewSteps {
    std::string beneath; // in the case's folder, before the view is mounted
    std::string through; // in the view, once it is mounted
    std::string then;    // in the case's folder after that
};

// The case's folder seen through a FUSE view at view/, in a folder of its
// own where the run starts.
Arrange through_view(std::vector<std::string> options, ViewSteps steps = {})
{
    return [options = std::move(options), steps = std::move(steps)](const fs::path& dir) {
        struct Held {
            TempDir outer;
            std::optional<FuseView> fuse;
        };
        const auto sh = [](const fs::path& where, const std::string& command) {
            if (!command.empty()) {
                EXPECT_EQ(run_program(where, {}, {.command = {"sh", "-c", command}}).status, 0)
                    << command;
            }
        };
        auto held = std::make_shared<Held>();
        const fs::path view = held->outer.path / "view";
        fs::create_directory(view);
        sh(dir, steps.beneath);
        const FuseView& fuse = held->fuse.emplace(dir, view, options);
        Stage stage{.cwd = held->outer.path, .held = held};
        if (!fuse.ok) {
            stage.skip = "cannot mount a FUSE view here (needs /dev/fuse and python3-fusepy)";
            return stage;
        }
        sh(view, steps.through);
        sh(dir, steps.then);
        return stage;
    };
}

// Views that show no length to go by, or an old one, or take a cut without
// making it: what the output's bytes and length are is read through the
// descriptor the run writes, never taken from what the view shows.
class ViewedOutput : public testing::TestWithParam<Case> {};

TEST_P(ViewedOutput, IsJudgedByWhatItHolds)
{
    check(GetParam());
}

const std::string long_data = pattern(600'000);
const std::string long_snd = snd(600'000, 8000, 8, 1, long_data);
// An older output whose first bytes are the input's, and no more of them.
const std::string begins_as_door = door.substr(0, 8) + static_cast<char>(~door[8]) + "0123456789";

INSTANTIATE_TEST_SUITE_P(
    Views, ViewedOutput,
    testing::Values(
        Case{.name = "lengths_of_nothing_and_inodes_of_its_own",
             .before = {{"X.SND", file(door)}},
             .args = {"view/X.SND"},
             .out = refused("view/X.raw"),
             .status = 1,
             .needs = {Needs::posix},
             .arrange = through_view({"--all-sizeless", "--own-inodes"},
                                     {.beneath = "ln X.SND X.raw"})},
        Case{.name = "lengths_of_nothing_and_inode_zero",
             .before = {{"X.raw", file(door)}},
             .args = {"view/X.raw"},
             .out = refused("view/X.raw"),
             .status = 1,
             .needs = {Needs::posix},
             .arrange = through_view({"--all-sizeless", "--zero-inodes"})},
        Case{.name = "an_old_length_in_its_cache",
             .before = {{"X.SND", file(door)}},
             .args = {"view/X.SND"},
             .out = refused("view/X.raw"),
             .status = 1,
             .needs = {Needs::posix},
             .arrange = through_view({"--own-inodes"}, {.beneath = "ln X.SND X.raw",
                                                        .through = "stat X.raw",
                                                        .then = "printf efgh >>X.SND"})},
        // Looked at while it was short, then linked to the input:
        // the cache's length gives fewer bytes than the header,
        // every one of them the input's.
        Case{.name = "a_length_shorter_than_the_header_in_its_cache",
             .before = {{"X.SND", file(long_snd)}, {"X.raw", file(long_snd.substr(0, 20))}},
             .args = {"view/X.SND"},
             .out = expected::report("view/X.raw", 600'000, 8000, 8, 1) +
                    expected::is_the_input("view/X.raw"),
             .status = 1,
             .needs = {Needs::posix},
             .arrange = through_view({"--own-inodes"},
                                     {.through = "stat X.raw", .then = "ln -f X.SND X.raw"})},
        Case{.name = "a_cut_that_does_not_take",
             .before = {{"X.SND", file(door)}, {"X.raw", file("0123456789")}},
             .args = {"view/X.SND"},
             .out = expected::report("view/X.raw", 4, 11025, 8, 1) +
                    expected::cannot_open_output("view/X.raw"),
             .status = 1,
             .needs = {Needs::posix},
             .arrange = through_view({"--no-cuts"})},
        // Had the output taken a closed standard output's place,
        // the message would go into it.
        Case{.name = "a_cut_that_does_not_take_standard_descriptors_closed",
             .before = {{"X.SND", file(door)}, {"X.raw", file("0123456789")}},
             .args = {"view/X.SND"},
             .status = 1,
             .setup = {.wrapper = closed_descriptors},
             .needs = {Needs::posix},
             .arrange = through_view({"--no-cuts"})},
        Case{.name = "every_length_nothing",
             .before = {{"X.SND", file(long_snd)}, {"X.raw", file("0123456789")}},
             .args = {"view/X.SND"},
             .out = expected::report("view/X.raw", 600'000, 8000, 8, 1),
             .changed = {{"X.raw", file(long_data)}},
             .needs = {Needs::posix},
             .arrange = through_view({"--all-sizeless"})},
        // The bytes its comparison read are bytes the cut must free.
        Case{.name = "every_length_nothing_an_older_output_that_begins_as_the_input",
             .before = {{"X.SND", file(door)}, {"X.raw", file(begins_as_door)}},
             .args = {"view/X.SND"},
             .out = expected::report("view/X.raw", 4, 11025, 8, 1),
             .changed = {{"X.raw", file("abcd")}},
             .needs = {Needs::posix},
             .arrange = through_view({"--all-sizeless"})}),
    row_name<Case>);

// The input changed while the run waits for the output, and the output's
// name moved meanwhile onto a view of the input that no identity ties to
// it: the input no longer holds what the run read of it, so nothing is
// compared or cut, whatever the view shows.
struct ChangedInput {
    std::string name;
    std::string change; // a shell command in the input's folder, during the wait
    std::string input;  // the input after it
};

class ChangedDuringTheWait : public testing::TestWithParam<ChangedInput> {};

TEST_P(ChangedDuringTheWait, IsAFailedReadThroughAView)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const ChangedInput& c = GetParam();
    const Views at;
    const FuseView fuse(at.real, at.view, {"--own-inodes"});
    BELVIKO_SKIP_UNLESS_MOUNTED(fuse);
    LockHolder holder(at.real);
    Waiting waiting = start_waiting(at.real, "abcd");
    const std::string relink = c.change + " && ln -sf ../view/DOOR.SND DOOR.raw";
    EXPECT_EQ(run_program(at.real, {}, {.command = {"sh", "-c", relink}}).status, 0);
    holder.let_go();

    expect_run(finish(waiting.run), waiting.said + expected::cannot_read("DOOR.SND"), 1);
    EXPECT_EQ(read_tree(at.real), (Tree{{"DOOR", file(LockHolder::input)},
                                        {"DOOR.SND", file(c.input)},
                                        {"DOOR.raw", symlink("../view/DOOR.SND")}}));
}

INSTANTIATE_TEST_SUITE_P(
    Views, ChangedDuringTheWait,
    testing::Values(ChangedInput{"appended_to", "printf efgh >> DOOR.SND", waited_snd + "efgh"},
                    ChangedInput{"cut", "truncate -s 30 DOOR.SND", waited_snd.substr(0, 30)}),
    row_name<ChangedInput>);

// An overlay whose layers lie on two file systems gives its files inode
// numbers of its own (xino): a link at the output's name reaches the lower
// file itself.
TEST(Views, AnOverlayAcrossFileSystemsIsStillTheInput)
{
    BELVIKO_SKIP_UNLESS(Needs::posix);
    const TempDir dir;
    const Mounted lower_disk(dir.path / "L", "tmpfs", "size=1m");
    if (!lower_disk.ok) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    make_tree(dir.path / "L", {{"P.SND", file(door)}});
    fs::create_symlink(dir.path / "L" / "P.SND", dir.path / "L" / "P.raw");
    const Mounted overlay = overlay_of(dir.path, "xino=on,");
    if (!overlay.ok) {
        GTEST_SKIP() << "cannot mount an overlay with xino here: " << std::strerror(errno);
    }

    expect_run(run_program(dir.path, {"M/P.SND"}), refused("M/P.raw"), 1);
    EXPECT_EQ(read_tree(dir.path / "L").at("P.SND"), file(door));
}

// The output's name changes while the run waits for another program's lock
// on it: the run converts into what the name then names, never into a file
// nobody sees.
class SwappedOutput : public testing::TestWithParam<Case> {};

TEST_P(SwappedOutput, IsOpenedAnew)
{
    check(GetParam());
}

// DOOR.SND converted, its output's name changed by `command` while the run
// waits; `out` is what it says after the waiting line.
Case swapped(std::string name, std::string command, const std::string& out, int status,
             Tree changed)
{
    return arranged(
        behind_a_lock(std::move(command)),
        needing({Needs::locks},
                Case{.name = std::move(name),
                     .before = {{"DOOR.SND", file(waited_snd)}, {"new.tmp", file("theirs")}},
                     .args = {"DOOR.SND"},
                     .out = expected::report("DOOR.raw", 4, 8000, 8, 1) +
                            expected::waiting("DOOR.raw") + out,
                     .status = status,
                     .changed = std::move(changed)}));
}

INSTANTIATE_TEST_SUITE_P(
    Lock, SwappedOutput,
    testing::Values(swapped("removed", "rm DOOR.raw", "", 0, {{"DOOR.raw", file("abcd")}}),
                    swapped("replaced", "mv new.tmp DOOR.raw", "", 0, {{"DOOR.raw", file("abcd")}}),
                    // The input saved anew under its name, and the output's name a link to it.
                    swapped("input_saved_anew", "mv new.tmp DOOR.SND && ln -sf DOOR.SND DOOR.raw",
                            expected::is_the_input("DOOR.raw"), 1, {}),
                    swapped("linked_to_the_input", "ln -sf DOOR.SND DOOR.raw",
                            expected::is_the_input("DOOR.raw"), 1, {})),
    row_name<Case>);

// Another program moves a file of its own, locked, over the output's name,
// then lets the one it had go, three times while the run waits: the run
// follows each, and converts into the last.
TEST(Locks, TheNameMovedOntoAnotherLockedFileIsFollowed)
{
    BELVIKO_SKIP_UNLESS(Needs::locks);
    const TempDir dir;
    std::vector<std::unique_ptr<LockHolder>> holders;
    holders.push_back(std::make_unique<LockHolder>(dir.path));
    Waiting waiting = start_waiting(dir.path, "abcd");
    for (const char* stem : {"A", "B", "C"}) {
        holders.push_back(std::make_unique<LockHolder>(dir.path, stem));
        fs::rename(dir.path / (std::string(stem) + ".raw"), dir.path / "DOOR.raw");
        holders.at(holders.size() - 2)->let_go();
        wait_for_lock_wait(waiting.run, dir.path / "DOOR.raw");
    }
    holders.back()->let_go();

    expect_run(finish(waiting.run), waiting.said, 0);
    const Entry holders_input = file(LockHolder::input);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"A", holders_input},
                                         {"B", holders_input},
                                         {"C", holders_input},
                                         {"DOOR", holders_input},
                                         {"DOOR.SND", file(waited_snd)},
                                         {"DOOR.raw", file("abcd")}}));
}

// Another program's lock makes the run wait only where waiting serves: not
// for its own input, which it refuses anyway, nor for a device, whose lock
// every program on the machine shares.

// The lock holder's output, all pad bytes, named as its own output: under
// wine as on POSIX its header is read and it is refused as the input
// (Windows itself keeps a locked file's bytes from being read, and the run
// stops at the header, without a wait all the same).
TEST(Locks, OnTheInputMakeNoWait)
{
    BELVIKO_SKIP_UNLESS(Needs::locks);
    const TempDir dir;
    LockHolder holder(dir.path);
    const std::string before = read_file(dir.path / "DOOR.raw");
    const Outcome own = run_program(dir.path, {"DOOR.raw"}, no_wait);
    const std::string after = read_file(dir.path / "DOOR.raw");
    holder.let_go();

    expect_run(
        own, expected::report("DOOR.raw", -1, -1, -1, -1) + expected::is_the_input("DOOR.raw"), 1);
    EXPECT_EQ(after, before);
}

TEST(Locks, OnADeviceMakeNoWait)
{
    BELVIKO_SKIP_UNLESS(Needs::output_links, Needs::posix);
    const TempDir dir;
    make_tree(dir.path, {{"NULL.SND", file(door)}, {"NULL.raw", symlink("/dev/null")}});
    const int device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    ASSERT_EQ(::flock(device, LOCK_EX), 0);
    const Outcome discarded = run_program(dir.path, {"NULL.SND"}, no_wait);
    ::close(device);

    expect_run(discarded, expected::report("NULL.raw", 4, 11025, 8, 1), 0);
}

} // namespace
} // namespace belviko::test
