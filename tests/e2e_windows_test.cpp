// End-to-end cases that only a Windows build shows, under wine, with
// strace's faults: the input changed while a read of it is held up, and an
// output whose bytes cannot be read back.

#include "e2e.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace belviko::test {
namespace {

namespace fs = std::filesystem;
// GoogleTest finds it by argument-dependent lookup, which the check cannot see.
using test::PrintTo; // NOLINT(misc-unused-using-decls)

// What another program does to the input while its copy waits.
struct Change {
    std::string name;
    bool append; // a new length and time; else rewritten in place, its time alone
    bool operator==(const Change&) const = default;
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.name;
}

// How many reads of the input the trace shows begun.
int reads_in(const fs::path& log)
{
    const std::string calls = read_file(log);
    int seen = 0;
    for (auto at = calls.find("read("); at != std::string::npos; at = calls.find("read(", at + 1)) {
        ++seen;
    }
    return seen;
}

// Converts dir/DOOR.SND with its `when`-th read held up for 1.5 s before it
// begins (strace counts the reads of that file alone, and logs a held
// call's entry at once); returns once it waits.
Running with_read_held(const fs::path& dir, const fs::path& trace, int when)
{
    const fs::path log = trace / "reads";
    Running running = start_program(
        dir, {"DOOR.SND"},
        {.wrapper = {"strace", "-f", "-qq", "-o", log.string(), "-P", (dir / "DOOR.SND").string(),
                     "-e", "trace=read", "-e",
                     "inject=read:delay_enter=1500000:when=" + std::to_string(when)}});
    wait_until([&] { return reads_in(log) >= when; });
    return running;
}

const char* unmet_here()
{
    if (program().host != Host::windows) {
        return "the Windows port's own facts of a file; POSIX has its own cases";
    }
    return ::access("/usr/bin/strace", X_OK) == 0 ? nullptr : "strace is not installed";
}

// Appended to while its first read waits, before the output is claimed: the
// run refuses before writing, and removes the output it created.
TEST(Windows, InputChangedBeforeTheClaimLeavesNothingCreated)
{
    if (const char* why = unmet_here()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    const TempDir trace;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    Running running = with_read_held(dir.path, trace.path, 1);
    std::ofstream(dir.path / "DOOR.SND", std::ios::binary | std::ios::app) << "more";

    expect_run(finish(running), door_report + expected::cannot_read("DOOR.SND"), 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door + "more")}}));
}

// The new output's bytes cannot be read back to tell it from the input (its
// first read fails): refused, and the file the run created is removed.
TEST(Windows, AnUnreadableNewOutputLeavesNothingCreated)
{
    if (const char* why = unmet_here()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});

    expect_run(run_program(dir.path, {"DOOR.SND"},
                           {.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                        (dir.path / "DOOR.raw").string(), "-e", "trace=read", "-e",
                                        "inject=read:error=EIO:when=1"}}),
               door_report + expected::cannot_open_output("DOOR.raw"), 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}}));
}

class HeldCopy : public testing::TestWithParam<Change> {};

// The length and time the input was opened with are what the copy goes by:
// either one moved by the end of the copy is a failed read, the output left
// as written.
TEST_P(HeldCopy, InputChangedMeanwhileIsAFailedRead)
{
    if (const char* why = unmet_here()) {
        GTEST_SKIP() << why;
    }
    const Change& change = GetParam();
    const TempDir dir;
    const std::string data = pattern(std::size_t{8} << 20U);
    const std::string before = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    make_tree(dir.path, {{"DOOR.SND", file(before)}});
    const fs::path input = dir.path / "DOOR.SND";
    // The input's third read waits, two blocks already in the output: the
    // first read took the header with the first block.
    const TempDir trace;
    Running running = with_read_held(dir.path, trace.path, 3);
    ASSERT_EQ(fs::file_size(dir.path / "DOOR.raw"), 2 * block);

    std::string after = before;
    if (change.append) {
        after += "more";
        std::ofstream(input, std::ios::binary | std::ios::app) << "more";
    } else {
        // 6 MiB into the data, past every byte read so far.
        const std::size_t at = 28 + (std::size_t{6} << 20U);
        after.replace(at, 4, "xxxx");
        std::fstream rewrite(input, std::ios::binary | std::ios::in | std::ios::out);
        rewrite.seekp(static_cast<std::streamoff>(at));
        rewrite << "xxxx";
    }

    expect_run(finish(running),
               expected::report("DOOR.raw", static_cast<std::int64_t>(data.size()), 8000, 8, 1) +
                   expected::cannot_read("DOOR.SND"),
               1);
    EXPECT_EQ(read_tree(dir.path),
              (Tree{{"DOOR.SND", file(after)}, {"DOOR.raw", file(after.substr(28, data.size()))}}));
}

INSTANTIATE_TEST_SUITE_P(Windows, HeldCopy,
                         testing::Values(Change{.name = "appended_to", .append = true},
                                         Change{.name = "rewritten_in_place", .append = false}),
                         row_name<Change>);

} // namespace
} // namespace belviko::test
