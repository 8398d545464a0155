// The built program run as a user runs it: in a fresh folder, with the
// folder's whole content, standard output and standard error checked after
// every run.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace belviko::test {
namespace {

namespace fs = std::filesystem;

// Inputs below are sized against this number, 262144 bytes, so that their ends fall just past or
// well inside a multiple of it. A copy that went wrong at a boundary would then show as missing,
// repeated or wrongly padded bytes.
constexpr std::size_t block = std::size_t{256} << 10U;

// Gives the two closing lines of a stopped run. A stop after the header was read has the report in
// front of it, so those cases expect report(...) + failure(...), while earlier stops expect this
// text alone.
std::string failure(const std::string& first_line)
{
    return first_line + "\n  Exiting!!!!\n";
}

// The numbers are printed with the sign the caller gives them. A header length of 0xFFFFFFFF is
// passed here as -1, because the report shows the unsigned field as a signed 32-bit value.
std::string report(const std::string& output, long bytes, long rate, long bits, long channels)
{
    return "Writing " + output + " file\n" + std::to_string(bytes) + " bytes\t" +
           std::to_string(rate) + " sample rate\t" + std::to_string(bits) + " bits\t" +
           std::to_string(channels) + " channel(s)\n";
}

// This line comes after the report and before the end of the run, so a run that had to wait prints
// report(...) + waiting(...) and still ends with status 0.
std::string waiting(const std::string& output)
{
    return "Waiting for " + output + ": another program has it locked\n";
}

const std::string usage = failure("Usage BELVIKO.EXE <SND file to convert>");
// The smallest useful input: a 28-byte header declaring 4 bytes at 11025 Hz, 8 bits, one channel,
// and then exactly those 4 bytes, 32 in total. Cases that test names, links or rights rather than
// sizes share it, and their output is "abcd".
const std::string door = snd(4, 11025, 8, 1, "abcd");
const std::string door_report = report("DOOR.raw", 4, 11025, 8, 1);
// Expected after door_report, not instead of it: the program reports the header before it finds
// that the output is its own input.
const std::string is_input = failure("Couldn't write DOOR.raw: it is the input file");

// What a case needs beyond the program itself.
enum class Needs {
    nothing,
    fault_shim,        // the preloaded shim: a dynamically linked program
    strace,            // the kernel's fault injection into the static executable
    static_executable, // the static executable itself, no loader, emulator or valgrind
    posix,             // a POSIX host's limits
    nobody,            // an ordinary user's rights: root to switch to one
};

// One row of a table, which check() turns into a folder, a run and a comparison. The fields left
// out of a row mean success, an unchanged folder, a plain setup and no special needs. Since
// `changed` can add or replace but not remove, a row cannot expect a file to vanish.
struct Case {
    std::string name;
    Tree before;                   // the folder as the run finds it
    std::vector<std::string> args; // after the program name
    std::string out;               // standard output, with "\n" for a line end
    int status = 0;
    Tree changed;   // what the run adds or replaces; the rest stays as it was
    RunSetup setup; // environment, user, limits, a wrapper
    Needs needs = Needs::nothing;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it, a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// A run that converts `input` and leaves `changed` beside what was there.
Case converts(std::string name, Tree before, std::string input, std::string out, Tree changed)
{
    return {.name = std::move(name),
            .before = std::move(before),
            .args = {std::move(input)},
            .out = std::move(out),
            .status = 0,
            .changed = std::move(changed)};
}

// A run that stops with status 1 and leaves the folder as it was.
Case refuses(std::string name, Tree before, std::vector<std::string> args, std::string out)
{
    // `changed` stays empty, so check() demands the very folder the run started with. A refused
    // run that left an empty or partial output behind would fail the case.
    return {.name = std::move(name),
            .before = std::move(before),
            .args = std::move(args),
            .out = std::move(out),
            .status = 1};
}

// Points into argv, which outlives every test. main has to set it before InitGoogleTest, because
// fault_cases() copies it into the rows' environment while the tables are built. It stays null
// when no shim was named, and unmet() then skips those rows.
const char* fault_shim = nullptr;

// Whether a user who is neither owner nor group may reach and run `path`.
bool others_may_run(const fs::path& path)
{
    // The path is made absolute first so that the walk upwards meets each parent folder and not
    // just the parts that were typed.
    const fs::path full = fs::absolute(path);
    // For /home/me/bin/tool this looks at the file, then /home/me/bin, /home/me and /home. At "/"
    // no relative part is left and the loop ends.
    for (fs::path at = full; at.has_relative_path(); at = at.parent_path()) {
        struct stat info {};
        // The same bit serves both kinds of entry: on the file it means execute, on a folder it
        // means passing through. A path that cannot be examined counts as out of reach, which
        // makes the caller run a copy instead.
        if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return true;
}

// Why a case cannot run with this program, or null.
const char* unmet(Needs needs)
{
    // A command of several words has something in front of the program, such as an emulator or
    // valgrind, whose own system calls and memory would count against the limits and faults.
    const bool direct = program().command.size() == 1 && !program().windows;
    switch (needs) {
    case Needs::nothing:
        return nullptr;
    case Needs::fault_shim:
        return fault_shim == nullptr
                   ? "no fault shim given (a static or emulated program cannot take one)"
                   : nullptr;
    case Needs::static_executable:
    case Needs::strace:
        // A loader's own calls would take the faults and the limits meant
        // for the program.
        // Read once: the executable is the same for every case.
        static const bool loaderless = direct && statically_linked(program().command.front());
        // The first evaluation decides for the whole process, so the command must be complete
        // before any test asks. main fills it in before the tests run.
        if (!loaderless) {
            return "needs the static executable run directly, without a loader, emulator or "
                   "valgrind";
        }
        if (needs == Needs::strace && ::access("/usr/bin/strace", X_OK) != 0) {
            return "strace is not installed";
        }
        return nullptr;
    case Needs::nobody:
        if (::geteuid() != 0) {
            return "switching to an ordinary user needs root";
        }

        // Switching users needs root and a POSIX program too, so after the root check the Windows
        // check applies as well.
        [[fallthrough]];
    case Needs::posix:
        return program().windows ? "POSIX users and limits do not reach a Windows program"
                                 : nullptr;
    }
    // Each enumerator returns inside the switch; this line covers a value outside them.
    return nullptr;
}

// Standard output byte for byte, with the host's line ends; nothing on
// standard error; the status.
void expect_run(const Outcome& outcome, const std::string& out, int status)
{
    // These are EXPECT checks, so a wrong output still lets the status and the caller's look at
    // the folder be reported in the same run. A program ended by a signal is expected as 128 plus
    // the signal number.
    EXPECT_EQ(outcome.out, host_lines(out));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, status);
}

// An ordinary user's run finds its files read-only, and runs a copy of a
// program built where such a user cannot reach it.
void prepare_for_nobody(const TempDir& dir, const Tree& before, std::optional<TempDir>& reachable,
                        RunSetup& setup)
{
    // Plain files become mode 0444. Folders and links are passed over, since the point is that the
    // user may read the files but not write to them.
    for (const auto& [name, entry] : before) {
        if (entry.kind == Entry::Kind::file) {
            fs::permissions(dir.path / name,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    }
    // The last word of the command is the program itself; words before it, if there are any,
    // belong to a wrapper.
    if (others_may_run(program().command.back())) {
        return;
    }
    // The copy gets a temporary folder of its own, outside the test folder, where it would
    // otherwise turn up as an unexpected entry in the comparison.
    const fs::path copy = reachable.emplace().path / "belviko";
    fs::copy_file(program().command.back(), copy);
    // Mode 0755, so that a user who is neither owner nor group can enter the folder and reach the
    // copy.
    fs::permissions(reachable->path, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    setup.command = program().command;
    // Just the last word is replaced, which keeps a wrapper in front of the copied program.
    setup.command.back() = copy.string();
}

// The common body of the table tests: skip or build the folder, run once, then compare streams,
// status and the whole tree. The skip returns from this function, and since the tests do nothing
// after calling it, that ends the test.
void check(const Case& c)
{
    if (const char* why = unmet(c.needs)) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    make_tree(dir.path, c.before);
    // The row is shared and const, while prepare_for_nobody may rewrite the command, so the run
    // works from a copy.
    RunSetup setup = c.setup;
    // Declared in this scope so that the copied program still exists while run_program uses it;
    // the folder goes when check() returns.
    std::optional<TempDir> reachable;
    if (setup.as_nobody) {
        prepare_for_nobody(dir, c.before, reachable, setup);
    }
    const Outcome outcome = run_program(dir.path, c.args, setup);

    expect_run(outcome, c.out, c.status);
    // The expected tree is the starting one with `changed` laid over it by name. With DOOR.SND and
    // an old DOOR.raw before, and DOOR.raw "abcd" changed, both names must be there afterwards and
    // nothing else. A stray temporary file fails the case as surely as a wrong output does.
    Tree expected = c.before;
    for (const auto& [name, entry] : c.changed) {
        expected[name] = entry;
    }
    const Tree after = read_tree(dir.path);
    EXPECT_EQ(after, expected) << "left:\n"
                               << describe(after) << "expected:\n"
                               << describe(expected);
}

std::vector<Case> cases()
{
    // Over 1000 characters, in folders of 200 each: no buffer cuts it short.
    const std::string long_parent = std::string(200, 'a') + ".d";
    // The folder path is 202 + 3 * 201 = 805 characters, and with "/" and the 204-character file
    // name the input path comes to 1010. Each part stays below the usual limit of 255 bytes for
    // one name, so that the path's length is what gets tested.
    const std::string long_dir = long_parent + "/" + std::string(200, 'b') + "/" +
                                 std::string(200, 'c') + "/" + std::string(200, 'd');
    const std::string long_input = long_dir + "/" + std::string(200, 'e') + ".SND";
    const std::string long_output = long_dir + "/" + std::string(200, 'e') + ".raw";
    // 3 * 262144 + 99 = 786531 bytes, so the last block is a short one.
    const std::string big = pattern(block * 3 + 99);
    // 2 * 262144 + 17 = 524305. Twice this, 1048610, is declared over the 786531 bytes of `big` in
    // one row, which leaves 262079 bytes of padding that start in the middle of a block.
    const std::uint32_t past_blocks = block * 2 + 17;
    // Five bytes fewer than `big` holds, so the copy has to stop inside the last short block and
    // leave the surplus out.
    const auto big_size = static_cast<std::uint32_t>(big.size() - 5);

    // Taken together, the name rows fix one rule: what follows the last dot of the whole path is
    // replaced by "raw", and a path without a dot has ".raw" added. So "sfx.v2/DOOR" gives
    // "sfx.raw" beside the folder, not a file inside it.
    std::vector<Case> table = {
        refuses("no_argument", {}, {}, usage),
        refuses("missing_input", {}, {"NOPE.SND"}, failure("Couldn't open NOPE.SND for input")),
        refuses("empty_argument", {}, {""}, failure("Couldn't open  for input")),
        refuses("input_is_directory", {{"DOOR.SND", directory()}}, {"DOOR.SND"},
                failure("Couldn't open DOOR.SND for input")),
        converts("every_byte_value", {{"DOOR.SND", file(snd(256, 11025, 8, 1, all_bytes()))}},
                 "DOOR.SND", report("DOOR.raw", 256, 11025, 8, 1),
                 {{"DOOR.raw", file(all_bytes())}}),
        {.name = "only_first_argument_used",
         .before = {{"DOOR.SND", file(door)}, {"OTHER.SND", file(door)}},
         .args = {"DOOR.SND", "OTHER.SND", "--help"},
         .out = door_report,
         .changed = {{"DOOR.raw", file("abcd")}}},
        converts("zero_length", {{"DOOR.SND", file(snd(0, 22050, 16, 2, "abc"))}}, "DOOR.SND",
                 report("DOOR.raw", 0, 22050, 16, 2), {{"DOOR.raw", file("")}}),
        converts("short_data_padded_with_ff", {{"DOOR.SND", file(snd(10, 8000, 8, 1, "abcd"))}},
                 "DOOR.SND", report("DOOR.raw", 10, 8000, 8, 1),
                 {{"DOOR.raw", file(padded("abcd", 10))}}),
        converts("padding_past_several_blocks",
                 {{"DOOR.SND", file(snd(past_blocks, 8000, 8, 1, "xyz"))}}, "DOOR.SND",
                 report("DOOR.raw", past_blocks, 8000, 8, 1),
                 {{"DOOR.raw", file(padded("xyz", past_blocks))}}),
        // Data past the first read, then padding, off every block boundary.
        converts("data_then_padding_past_blocks",
                 {{"DOOR.SND", file(snd(past_blocks * 2, 8000, 8, 1, big))}}, "DOOR.SND",
                 report("DOOR.raw", past_blocks * 2L, 8000, 8, 1),
                 {{"DOOR.raw", file(padded(big, std::size_t{past_blocks} * 2))}}),
        converts("surplus_data_left_out", {{"DOOR.SND", file(snd(3, 8000, 8, 1, "abcdef"))}},
                 "DOOR.SND", report("DOOR.raw", 3, 8000, 8, 1), {{"DOOR.raw", file("abc")}}),
        converts("data_over_several_blocks", {{"DOOR.SND", file(snd(big_size, 44100, 16, 2, big))}},
                 "DOOR.SND", report("DOOR.raw", big_size, 44100, 16, 2),
                 {{"DOOR.raw", file(big.substr(0, big_size))}}),
        converts("signed_fields_and_opaque_words",
                 {{"DOOR.SND", file(snd(2, -1, INT32_MAX, INT32_MIN, "ab",
                                        {0xDEADBEEF, 0xFFFFFFFF, 0x01020304}))}},
                 "DOOR.SND", report("DOOR.raw", 2, -1, INT32_MAX, INT32_MIN),
                 {{"DOOR.raw", file("ab")}}),
        // The copy runs to the unsigned length while the report shows it signed.
        converts("largest_length_reported_negative",
                 {{"DOOR.SND", file(snd(0xFFFFFFFFU, 1, 2, 3, "abc"))},
                  {"DOOR.raw", symlink("/dev/null")}},
                 "DOOR.SND", report("DOOR.raw", -1, 1, 2, 3), {}),
        converts("existing_output_truncated",
                 {{"DOOR.SND", file(door)}, {"DOOR.raw", file(std::string(5000, 'x'))}}, "DOOR.SND",
                 door_report, {{"DOOR.raw", file("abcd")}}),
        refuses("output_is_directory",
                {{"DOOR.SND", file(door)}, {"DOOR.raw", directory()}, {"DOOR.raw/keep", file("k")}},
                {"DOOR.SND"}, door_report + failure("Couldn't open DOOR.raw for output")),
        refuses("input_named_as_its_output", {{"DOOR.raw", file(door)}}, {"DOOR.raw"},
                door_report + is_input),
        refuses("output_symlink_to_input",
                {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("DOOR.SND")}}, {"DOOR.SND"},
                door_report + is_input),
        refuses("input_symlink_to_output",
                {{"DOOR.raw", file(door)}, {"DOOR.SND", symlink("DOOR.raw")}}, {"DOOR.SND"},
                door_report + is_input),
        converts("dangling_output_symlink_followed",
                 {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("elsewhere.pcm")}}, "DOOR.SND",
                 door_report, {{"elsewhere.pcm", file("abcd")}}),
        refuses("full_disk", {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("/dev/full")}},
                {"DOOR.SND"}, door_report + failure("Couldn't write DOOR.raw")),
        converts("name_without_dot", {{"DOOR", file(door)}}, "DOOR", door_report,
                 {{"DOOR.raw", file("abcd")}}),
        converts("dot_only_in_folder_name", {{"sfx.v2", directory()}, {"sfx.v2/DOOR", file(door)}},
                 "sfx.v2/DOOR", report("sfx.raw", 4, 11025, 8, 1), {{"sfx.raw", file("abcd")}}),
        converts("output_beside_input_in_folder",
                 {{"sfx", directory()}, {"sfx/DOOR.SND", file(door)}}, "sfx/DOOR.SND",
                 report("sfx/DOOR.raw", 4, 11025, 8, 1), {{"sfx/DOOR.raw", file("abcd")}}),
        converts("path_is_data_in_messages", {{"%s%n %d.SND", file(door)}}, "%s%n %d.SND",
                 report("%s%n %d.raw", 4, 11025, 8, 1), {{"%s%n %d.raw", file("abcd")}}),
        refuses("missing_input_with_percent", {}, {"%n%s.SND"},
                failure("Couldn't open %n%s.SND for input")),
        converts("non_ascii_name", {{"T\xC3\xBCr \xE2\x99\xAA.SND", file(door)}},
                 "T\xC3\xBCr \xE2\x99\xAA.SND",
                 report("T\xC3\xBCr \xE2\x99\xAA.raw", 4, 11025, 8, 1),
                 {{"T\xC3\xBCr \xE2\x99\xAA.raw", file("abcd")}}),
        converts(
            "path_longer_than_any_buffer",
            {{long_parent, directory()},
             {long_parent + "/" + std::string(200, 'b'), directory()},
             {long_parent + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'), directory()},
             {long_dir, directory()},
             {long_input, file(door)}},
            long_input, report(long_output, 4, 11025, 8, 1), {{long_output, file("abcd")}}),
    };
    // Windows file names ignore case, so DOOR.RAW's output DOOR.raw is DOOR.RAW itself.
    if (program().windows) {
        // The row depends on the host setting, so main must have read --host=windows before this
        // table is built.
        table.push_back(refuses("case_variant_is_the_input", {{"DOOR.RAW", file(door)}},
                                {"DOOR.RAW"}, door_report + is_input));
    } else {
        table.push_back(converts("case_variant_is_another_file", {{"DOOR.RAW", file(door)}},
                                 "DOOR.RAW", door_report, {{"DOOR.raw", file("abcd")}}));
    }
    // Lengths 0 to 27 are each one or more bytes short of the 28-byte header; length 0 is an empty
    // file. No report is expected and no output may appear, so the header has to be read whole
    // before anything is printed or created.
    for (std::size_t length = 0; length < 28; ++length) {
        table.push_back(refuses("header_of_" + std::to_string(length) + "_bytes",
                                {{"DOOR.SND", file(door.substr(0, length))}}, {"DOOR.SND"},
                                failure("Couldn't read the SND header of DOOR.SND")));
    }
    return table;
}

// The rows run under the name Table/Converts, while the plain TEST(Converts, ...) cases further
// down form a suite called Converts. A filter has to name both to reach them together.
class Converts : public testing::TestWithParam<Case> {};

TEST_P(Converts, AsPromised)
{
    check(GetParam());
}

// GoogleTest puts this after the test's name and stops at start-up if two rows of a suite share a
// name or if one holds anything but letters, digits and underscores. New rows must keep to that.
std::string case_name(const testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

// The argument of ValuesIn is evaluated inside InitGoogleTest, not when the program is loaded.
// That is why cases() can already see what main read from the command line.
INSTANTIATE_TEST_SUITE_P(Table, Converts, testing::ValuesIn(cases()), case_name);

// What an ordinary user meets, and what a size limit does.
std::vector<Case> user_cases()
{
    // With this set, check() also makes the input and any earlier output read-only before the run.
    const RunSetup nobody{.as_nobody = true};
    // 1024000 bytes is about 3.9 blocks, so the limit falls inside a block and a write can be
    // accepted in part. The accepted part has to remain in the output.
    const std::uint64_t limit = std::uint64_t{1000} * 1024; // ulimit -f 1000
    // 2 MiB, about twice the limit, so the copy is stopped while it is still moving real data and
    // never gets to the padding.
    const std::string data = pattern(std::size_t{2} << 20U);
    // The first two rows differ in what is reported for a file that may not be written. When it is
    // the input itself, that is the message, even though opening it for writing would also fail;
    // otherwise the failed opening is reported.
    return {
        {.name = "read_only_input_named_as_its_output",
         .before = {{"DOOR.raw", file(door)}},
         .args = {"DOOR.raw"},
         .out = door_report + is_input,
         .status = 1,
         .setup = nobody,
         .needs = Needs::nobody},
        {.name = "read_only_output_of_another_file",
         .before = {{"DOOR.SND", file(door)}, {"DOOR.raw", file("old")}},
         .args = {"DOOR.SND"},
         .out = door_report + failure("Couldn't open DOOR.raw for output"),
         .status = 1,
         .setup = nobody,
         .needs = Needs::nobody},
        // Every byte that a write accepted stays, up to the limit exactly.
        {.name = "file_size_limit_in_padding",
         .before = {{"DOOR.SND", file(snd(0xFFFFFFFFU, 8000, 8, 1, "abc"))}},
         .args = {"DOOR.SND"},
         .out = report("DOOR.raw", -1, 8000, 8, 1) + failure("Couldn't write DOOR.raw"),
         .status = 1,
         .changed = {{"DOOR.raw", file(padded("abc", limit))}},
         .setup = {.file_size_limit = limit},
         .needs = Needs::posix},
        {.name = "file_size_limit_in_data",
         .before = {{"DOOR.SND",
                     file(snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data))}},
         .args = {"DOOR.SND"},
         .out = report("DOOR.raw", static_cast<long>(data.size()), 8000, 8, 1) +
                failure("Couldn't write DOOR.raw"),
         .status = 1,
         .changed = {{"DOOR.raw", file(data.substr(0, limit))}},
         .setup = {.file_size_limit = limit},
         .needs = Needs::posix},
    };
}

class Users : public testing::TestWithParam<Case> {};

TEST_P(Users, MeetWhatIsPromised)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, Users, testing::ValuesIn(user_cases()), case_name);

TEST(Converts, RefusesAHardLinkToTheInput)
{
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    // Two names for one file: comparing paths would not reveal it, and truncating the output would
    // destroy the input before it was copied.
    fs::create_hard_link(dir.path / "DOOR.SND", dir.path / "DOOR.raw");

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(outcome, door_report + is_input, 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file(door)}}));
    // A count of 2 shows that neither name was replaced by a new file, which equal contents alone
    // would not prove.
    EXPECT_EQ(fs::hard_link_count(dir.path / "DOOR.SND"), 2U);
}

TEST(Converts, ReplacesOnlyTheOutputsContentKeepingItsLinks)
{
    // An existing output is rewritten in place, as a shell's ">" would.
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}, {"DOOR.raw", file("old")}});
    // The second name tells the two ways of replacing a file apart. Writing into the existing file
    // shows "abcd" under both names; writing a new file and renaming it over DOOR.raw would leave
    // "old" in other.pcm.
    fs::create_hard_link(dir.path / "DOOR.raw", dir.path / "other.pcm");

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(outcome, door_report, 0);
    EXPECT_EQ(
        read_tree(dir.path),
        (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}, {"other.pcm", file("abcd")}}));
}

// Messages that cannot be written change neither the steps nor the status.
class ConsoleGone : public testing::TestWithParam<Console> {};

TEST_P(ConsoleGone, StillConverts)
{
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});

    // No `changed` or `out` table applies here: the streams lead nowhere, and the folder and the
    // status are what can still be checked.
    const Outcome outcome = run_program(dir.path, {"DOOR.SND"}, {.console = GetParam()});

    // Nothing to read back: every message went nowhere.
    expect_run(outcome, "", 0);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}}));
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleGone,
                         testing::Values(Console::full_device, Console::closed_pipe),
                         [](const testing::TestParamInfo<Console>& row) {
                             return testing::PrintToString(row.param);
                         });

TEST(Converts, PadsWhenAFifosWriterClosesEarly)
{
    const TempDir dir;
    const fs::path fifo = dir.path / "DOOR.SND";
    // The FIFO must exist before the fork, as both processes open it by name.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer sends the header and 10 of the 100 declared bytes, then goes.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child leaves through _exit, which runs no destructors and no exit handlers. A normal
    // return would go on through the test in two processes and remove the folder under the parent.
    if (writer == 0) {
        // 28 header bytes and 10 data bytes, small enough for a pipe to take in one write, so a
        // short count means a real failure.
        const std::string bytes = snd(100, 8000, 8, 1, "0123456789");
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const bool sent = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size());
        ::_exit(sent && ::close(fd) == 0 ? 0 : 1);
    }

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});
    int writer_status = 0;
    ASSERT_EQ(::waitpid(writer, &writer_status, 0), writer);

    // A raw wait status of 0 means that the child exited normally with code 0, that is, it opened
    // the FIFO, sent its 38 bytes and closed it.
    EXPECT_EQ(writer_status, 0);
    expect_run(outcome, report("DOOR.raw", 100, 8000, 8, 1), 0);
    // The input must still be a FIFO, not a file put in its place. It is then removed so that the
    // tree comparison concerns the output alone: 10 bytes of data and 90 of padding.
    ASSERT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    fs::remove(fifo);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.raw", file(padded("0123456789", 100))}}));
}

// A mount that unmounts itself.
struct Mounted {
    fs::path path;
    bool ok = false;
    // The mount is the constructor's last step, so when `ok` is false the caller can still read
    // the reason from errno. Lack of rights is the usual one, and the tests answer it with a skip.
    Mounted(const fs::path& where, const char* type, const std::string& options)
        : path(where), ok(::mount(type, where.c_str(), type, 0, options.c_str()) == 0)
    {
    }
    // A copy would unmount the same place a second time.
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted()
    {
        // A mount that failed must not be undone, as that could detach something else at the path.
        // MNT_DETACH takes the mount out of the tree even while it is in use.
        if (ok) {
            ::umount2(path.c_str(), MNT_DETACH);
        }
    }
};

// A file system of 1 MiB that fills up several blocks into the copy.
TEST(Converts, ReportsADiskThatFillsPartWay)
{
    const TempDir dir;
    // Declared after `dir`, so it is destroyed first: the unmounting comes before the removal of
    // the folder it covers.
    const Mounted small(dir.path, "tmpfs", "size=1m");
    if (!small.ok) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    // The input takes about 300 KiB of the 1 MiB itself, which leaves roughly 700 KiB for an
    // output declared as 3 MiB. The disk therefore fills after the real data, in the padding.
    const std::string data = pattern(std::size_t{300} << 10U);
    const std::uint32_t declared = 3U << 20U;
    const std::string input = snd(declared, 8000, 8, 1, data);
    make_tree(dir.path, {{"DOOR.SND", file(input)}});

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(outcome,
               report("DOOR.raw", declared, 8000, 8, 1) + failure("Couldn't write DOOR.raw"), 1);
    const Tree after = read_tree(dir.path);
    ASSERT_EQ(after.size(), 2U) << describe(after);
    EXPECT_EQ(after.at("DOOR.SND"), file(input));
    // What was written stays: every byte up to the full disk.
    const std::string& written = after.at("DOOR.raw").content;
    // More than one block must have been written, or the run would have failed at its first write
    // and shown nothing about a later one.
    EXPECT_GT(written.size(), block);
    EXPECT_LT(written.size(), declared);
    // Built to the length found, since the exact point where the disk fills is not fixed. Whatever
    // was written has to be a true beginning of the full output.
    EXPECT_EQ(written, padded(data, written.size()));
    struct stat info {};
    ASSERT_EQ(::stat((dir.path / "DOOR.raw").c_str(), &info), 0);
    // st_blocks counts units of 512 bytes. Allowing 4096 bytes covers the rounding up of the last
    // page, and anything beyond that would be room still reserved past the end.
    EXPECT_LE(info.st_blocks * 512, info.st_size + 4096);
}

// An overlay shows the lower file under its own device number with the same
// inode number; a symlink at the output's name reaches the lower file itself.
TEST(Converts, RefusesTheInputSeenThroughAnotherMount)
{
    if (const char* why = unmet(Needs::posix)) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    // L is the lower folder, U takes changes, W is the overlay's work folder and M is where the
    // merged view appears. The kernel wants U and W on one file system, which a common parent
    // gives.
    for (const char* part : {"L", "U", "W", "M"}) {
        fs::create_directory(dir.path / part);
    }
    make_tree(dir.path / "L", {{"E.SND", file(door)}, {"O.SND", file(door)}});
    // The link holds the path into L, so M/E.raw leads out of the overlay to the lower file, while
    // M/E.SND is the same file seen through it.
    fs::create_symlink(dir.path / "L" / "E.SND", dir.path / "L" / "E.raw");
    fs::create_symlink(dir.path / "L" / "O.SND", dir.path / "L" / "F.raw");
    // F.SND has the size and content of O.SND, and F.raw leads to O.SND. A program that took equal
    // size and content as proof of one file would wrongly refuse this pair.
    fs::copy_file(dir.path / "L" / "O.SND", dir.path / "L" / "F.SND");
    const Mounted overlay(dir.path / "M", "overlay",
                          "lowerdir=" + (dir.path / "L").string() + ",upperdir=" +
                              (dir.path / "U").string() + ",workdir=" + (dir.path / "W").string());
    if (!overlay.ok) {
        GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    }

    const Outcome same = run_program(dir.path, {"M/E.SND"});
    expect_run(same,
               report("M/E.raw", 4, 11025, 8, 1) +
                   failure("Couldn't write M/E.raw: it is the input file"),
               1);
    // Another file of the same size and content is still converted into.
    const Outcome other = run_program(dir.path, {"M/F.SND"});
    expect_run(other, report("M/F.raw", 4, 11025, 8, 1), 0);

    // Looking into L directly shows what happened to the real files: E.SND is untouched, and
    // O.SND, reached through F.raw, now holds the converted "abcd".
    const Tree lower = read_tree(dir.path / "L");
    EXPECT_EQ(lower.at("E.SND"), file(door));
    EXPECT_EQ(lower.at("O.SND"), file("abcd"));
}

// A FUSE mirror of a folder passes inode numbers and attributes through
// under a device of its own, as an overlay does.
TEST(Converts, RefusesTheInputSeenThroughAFuseMirror)
{
    if (const char* why = unmet(Needs::posix)) {
        GTEST_SKIP() << why;
    }
    if (::access("/usr/bin/bindfs", X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no bindfs or no /dev/fuse here";
    }
    const TempDir dir;
    fs::create_directory(dir.path / "src");
    fs::create_directory(dir.path / "mirror");
    make_tree(dir.path / "src", {{"E.SND", file(door)}});
    fs::create_symlink(dir.path / "src" / "E.SND", dir.path / "src" / "E.raw");
    // Runs a helper through the same harness by putting it in the program's place, with no further
    // arguments, and keeps nothing but its status.
    const auto tool = [&](std::vector<std::string> command) {
        return run_program(dir.path, {}, {.command = std::move(command)}).status;
    };
    if (tool({"bindfs", (dir.path / "src").string(), (dir.path / "mirror").string()}) != 0) {
        GTEST_SKIP() << "cannot mount a FUSE mirror here";
    }
    const Outcome outcome = run_program(dir.path, {"mirror/E.SND"});
    // The mirror is taken down before the results are checked, so that it is gone by the time the
    // folder is removed.
    EXPECT_EQ(tool({"umount", (dir.path / "mirror").string()}), 0);

    expect_run(outcome,
               report("mirror/E.raw", 4, 11025, 8, 1) +
                   failure("Couldn't write mirror/E.raw: it is the input file"),
               1);
    EXPECT_EQ(read_tree(dir.path / "src").at("E.SND"), file(door));
}

// Two runs whose inputs name one output take turns: it ends as one whole.
TEST(Converts, TwoRunsOnOneOutputLeaveOneRunsData)
{
    const TempDir dir;
    // 64 MiB each, large enough for the two runs to overlap in time.
    const std::size_t size = std::size_t{64} << 20U;
    const auto declared = static_cast<std::uint32_t>(size);
    // The two contents have to differ, or a mixture of both runs would pass unnoticed.
    const std::string upper = pattern(size, 1);
    const std::string lower = pattern(size, 2);
    // The names differ in the case of the extension alone, so both runs derive DOOR.raw. This
    // needs a file system that tells the two names apart.
    make_tree(dir.path, {{"DOOR.SND", file(snd(declared, 8000, 8, 1, upper))},
                         {"DOOR.snd", file(snd(declared, 8000, 8, 1, lower))}});
    const std::string alone = report("DOOR.raw", declared, 8000, 8, 1);
    // The run that finds the output locked says so once, then waits its turn.
    const std::string waited = alone + waiting("DOOR.raw");
    // Which run gets the lock first is a matter of timing, so there are several attempts. From the
    // second one on, DOOR.raw already exists with full content.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Running first = start_program(dir.path, {"DOOR.SND"});
        // Both are started before either is waited for; finishing the first one here would leave
        // nothing to compete.
        Running second = start_program(dir.path, {"DOOR.snd"});
        for (Running* run : {&first, &second}) {
            const Outcome outcome = finish(*run);
            // Either run may be the one that waited, or neither if they did not meet, so both
            // texts are accepted for each.
            EXPECT_TRUE(outcome.out == alone || outcome.out == waited) << outcome.out;
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(outcome.status, 0);
        }
        const std::string content = read_tree(dir.path).at("DOOR.raw").content;
        EXPECT_TRUE(content == upper || content == lower) << "attempt " << attempt;
    }
}

// Room taken on the disk, in contrast to the file's length: st_blocks counts 512-byte units
// whatever the file system's own block size. It is larger than the length where room was reserved
// past the end, and smaller for a sparse file. A failed stat gives 0.
std::uint64_t allocated(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
}

// 64 MiB, the most that a killed run may leave reserved beyond the output's end.
constexpr std::uint64_t most_left_reserved = std::uint64_t{64} << 20U;

// Whatever ends a run, little room stays set aside past the output's end.
class Killed : public testing::TestWithParam<int> {};

TEST_P(Killed, LeavesLittleRoomSetAside)
{
    if (program().memcheck || program().windows) {
        GTEST_SKIP() << "a signal is sent to the program itself";
    }
    const LargeFileTurn turn;
    const TempDir dir;
    // Three bytes of data and almost 4 GiB of padding keep the program writing long enough to be
    // caught in the middle.
    make_tree(dir.path, {{"DOOR.SND", file(snd(0xFFFFFFFFU, 8000, 8, 1, "abc"))}});
    Running running = start_program(dir.path, {"DOOR.SND"});
    const fs::path output = dir.path / "DOOR.raw";
    // Keeps the test from hanging if the output stops growing. When the time runs out first, the
    // size check below fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The output may not exist yet when this is first asked, so an error counts as a length of 0
    // and does not throw.
    const auto written = [&] {
        std::error_code missing;
        const std::uint64_t size = fs::file_size(output, missing);
        return missing ? 0 : size;
    };
    while (written() < (std::uint64_t{200} << 20U) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(running.pid, GetParam());

    const Outcome outcome = finish(running);
    // The report must already have left the program when the signal arrives, since SIGKILL gives
    // no chance to flush a buffer. The status is 137 for SIGKILL, 130 for SIGINT and 143 for
    // SIGTERM.
    expect_run(outcome, report("DOOR.raw", -1, 8000, 8, 1), 128 + GetParam());
    const std::uint64_t size = fs::file_size(output);
    EXPECT_GE(size, std::uint64_t{200} << 20U);
    EXPECT_LE(allocated(output), size + most_left_reserved);
}

INSTANTIATE_TEST_SUITE_P(Signals, Killed, testing::Values(SIGKILL, SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) {
                             // Gives the name without "SIG", such as "KILL", which suits
                             // GoogleTest's rule for names.
                             return std::string(sigabbrev_np(row.param));
                         });

TEST(Converts, CutsRoomAnEmptyOutputHeld)
{
    if (const char* why = unmet(Needs::posix)) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}, {"DOOR.raw", file("")}});
    const int fd = ::open((dir.path / "DOOR.raw").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Reserves 1 GiB while the length stays 0, so the file looks empty yet holds room. Not every
    // file system can do this, hence the skip below.
    const bool reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, std::int64_t{1} << 30) == 0;
    ::close(fd);
    if (!reserved) {
        GTEST_SKIP() << "the test folder's file system cannot reserve room";
    }

    expect_run(run_program(dir.path, {"DOOR.SND"}), door_report, 0);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}}));
    // The tree comparison cannot see reserved blocks, so they are measured here. 64 KiB leaves
    // space for the file system's rounding and is far below the 1 GiB set aside before.
    EXPECT_LE(allocated(dir.path / "DOOR.raw"), std::uint64_t{64} << 10U);
}

TEST(Converts, FileSizeLimitLeavesNothingSetAside)
{
    if (const char* why = unmet(Needs::posix)) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(snd(0xFFFFFFFFU, 8000, 8, 1, "abc"))}});
    const std::uint64_t limit = std::uint64_t{1000} * 1024;

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"}, {.file_size_limit = limit});

    expect_run(outcome, report("DOOR.raw", -1, 8000, 8, 1) + failure("Couldn't write DOOR.raw"), 1);
    EXPECT_EQ(fs::file_size(dir.path / "DOOR.raw"), limit);
    // The same run as the padding row of user_cases, but with the room on disk measured too: a
    // write that fails must not leave blocks reserved beyond the 1024000 bytes kept.
    EXPECT_LE(allocated(dir.path / "DOOR.raw"), limit + (std::uint64_t{64} << 10U));
}

// However little memory the program may map, it converts or says nothing
// of its own: no uncaught exception, nothing on standard error.
TEST(Converts, TightAddressSpaceNeverAborts)
{
    if (const char* why = unmet(Needs::static_executable)) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    const std::string data = pattern(block * 2);
    const std::string input = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    make_tree(dir.path, {{"DOOR.SND", file(input)}});
    int converted = 0;
    // From 256 KiB to 12 MiB in steps of 64 KiB, 189 runs, so that the limit strikes at many
    // different points of start-up and copying.
    for (std::uint64_t kib = 256; kib <= 12288; kib += 64) {
        std::error_code ignored;
        // The output of the previous round must go, or a run that wrote nothing could pass on its
        // leftovers. On the first round there is none, and that error is ignored.
        fs::remove(dir.path / "DOOR.raw", ignored);
        const Outcome outcome =
            run_program(dir.path, {"DOOR.SND"}, {.address_space_limit = kib << 10U});
        // Too little room for the program to start at all, or a conversion.
        const bool started = outcome.status != 127 && outcome.status != 128 + SIGKILL &&
                             outcome.status != 128 + SIGSEGV;
        // Statuses 127, 137 and 139 are taken as a program that never got going. Any other must be
        // a full conversion, so an abort, which gives 134, fails the test.
        if (started) {
            EXPECT_EQ(outcome.err, "") << kib << " KiB";
            EXPECT_EQ(outcome.status, 0) << kib << " KiB";
            EXPECT_EQ(outcome.out, report("DOOR.raw", static_cast<long>(data.size()), 8000, 8, 1));
            EXPECT_EQ(read_tree(dir.path).at("DOOR.raw"), file(data)) << kib << " KiB";
            ++converted;
        }
    }
    // If no limit let the program start, nothing was tested, and a skip says so where a pass would
    // mislead.
    if (converted == 0) {
        GTEST_SKIP() << "the program never started under any limit tried (a sanitizer build?)";
    }
}

// Faults a real disk seldom shows on demand: a preloaded shim in the
// dynamically linked build, the kernel's own injection (strace) in any.
std::vector<Case> fault_cases()
{
    // 600 KiB is more than two blocks, so a fault can strike after part of the data has already
    // been written.
    const std::string data = pattern(std::size_t{600} << 10U);
    const std::string input = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    const std::string input_report = report("DOOR.raw", static_cast<long>(data.size()), 8000, 8, 1);
    // 20000 bytes fit in one block, which keeps the data to a single write. The rules that count
    // calls, such as when=2, depend on that.
    const std::string small = pattern(20000);
    const std::string small_input = snd(20000, 8000, 8, 1, small);
    const std::string small_report = report("DOOR.raw", 20000, 8000, 8, 1);
    // The rows are built even when no shim was given and are skipped later by unmet(), so the null
    // pointer must not reach the string addition.
    const auto shim = [](std::string setting) {
        return RunSetup{
            .environment = {std::string("LD_PRELOAD=") + (fault_shim != nullptr ? fault_shim : ""),
                            std::move(setting)}};
    };
    // The report is the first write, the data the second; the output is
    // closed before the input.
    const auto inject = [](const std::string& rule) {
        return RunSetup{.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "inject=" + rule}};
    };
    // The shim counts bytes from the start of the input, header included. Failing after 262144 +
    // 1000 = 263144 bytes therefore leaves 263116 bytes of data in the output, which is the "- 28"
    // in that row. What was copied before a fault stays.
    return {
        {.name = "shim_read_fails_in_header",
         .before = {{"DOOR.SND", file(input)}},
         .args = {"DOOR.SND"},
         .out = failure("Couldn't read the SND header of DOOR.SND"),
         .status = 1,
         .setup = shim("BELVIKO_FAIL_READ_AFTER=10"),
         .needs = Needs::fault_shim},
        {.name = "shim_read_fails_in_data",
         .before = {{"DOOR.SND", file(input)}},
         .args = {"DOOR.SND"},
         .out = input_report + failure("Couldn't read DOOR.SND"),
         .status = 1,
         .changed = {{"DOOR.raw", file(data.substr(0, block + 1000 - 28))}},
         .setup = shim("BELVIKO_FAIL_READ_AFTER=" + std::to_string(block + 1000)),
         .needs = Needs::fault_shim},
        // Where the kernel cannot move the bytes, they go the ordinary way, all of them.
        {.name = "shim_no_splice_in",
         .before = {{"DOOR.SND", file(input)}},
         .args = {"DOOR.SND"},
         .out = input_report,
         .changed = {{"DOOR.raw", file(data)}},
         .setup = shim("BELVIKO_NO_SPLICE=in"),
         .needs = Needs::fault_shim},
        {.name = "shim_no_splice_out",
         .before = {{"DOOR.SND", file(input)}},
         .args = {"DOOR.SND"},
         .out = input_report,
         .changed = {{"DOOR.raw", file(data)}},
         .setup = shim("BELVIKO_NO_SPLICE=out"),
         .needs = Needs::fault_shim},
        {.name = "shim_close_of_output_fails",
         .before = {{"DOOR.SND", file(door)}},
         .args = {"DOOR.SND"},
         .out = door_report + failure("Couldn't write DOOR.raw"),
         .status = 1,
         .changed = {{"DOOR.raw", file("abcd")}},
         .setup = shim("BELVIKO_FAIL_CLOSE=1"),
         .needs = Needs::fault_shim},
        {.name = "injected_read_error_in_header",
         .before = {{"DOOR.SND", file(small_input)}},
         .args = {"DOOR.SND"},
         .out = failure("Couldn't read the SND header of DOOR.SND"),
         .status = 1,
         .setup = inject("read:error=EIO:when=1"),
         .needs = Needs::strace},
        {.name = "injected_full_disk",
         .before = {{"DOOR.SND", file(small_input)}},
         .args = {"DOOR.SND"},
         .out = small_report + failure("Couldn't write DOOR.raw"),
         .status = 1,
         .changed = {{"DOOR.raw", file("")}},
         .setup = inject("write:error=ENOSPC:when=2"),
         .needs = Needs::strace},
        {.name = "injected_interrupted_write_retried",
         .before = {{"DOOR.SND", file(small_input)}},
         .args = {"DOOR.SND"},
         .out = small_report,
         .changed = {{"DOOR.raw", file(small)}},
         .setup = inject("write:error=EINTR:when=2"),
         .needs = Needs::strace},
        {.name = "injected_close_error",
         .before = {{"DOOR.SND", file(small_input)}},
         .args = {"DOOR.SND"},
         .out = small_report + failure("Couldn't write DOOR.raw"),
         .status = 1,
         .changed = {{"DOOR.raw", file(small)}},
         .setup = inject("close:error=EIO:when=1"),
         .needs = Needs::strace},
    };
}

class Faults : public testing::TestWithParam<Case> {};

TEST_P(Faults, AreReported)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Injected, Faults, testing::ValuesIn(fault_cases()), case_name);

// Files past 2 and 4 GiB, where 32-bit offsets end; on tmpfs where there is
// one, as sparse files where they can be.
struct Large {
    std::string name;
    std::uint64_t input_size; // the input, header included, made sparse past its data
    std::uint32_t declared;
    std::string data;                  // what follows the header
    std::uint64_t existing_output = 0; // a sparse output there before, 0 for none
};

void PrintTo(const Large& c, std::ostream* out)
{
    *out << c.name;
}

class LargeFiles : public testing::TestWithParam<Large> {};

// Two of the rows write 2 GiB and almost 4 GiB of 0xFF bytes, which cannot be sparse, so memory is
// preferred to a disk when it is there and writable.
fs::path large_base()
{
    return ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// The output is `data` and then pad bytes up to `size`, read in pieces.
void expect_padded_file(const fs::path& path, const std::string& data, std::uint64_t size)
{
    ASSERT_EQ(fs::file_size(path), size);
    std::ifstream in(path, std::ios::binary);
    // One buffer of 1 MiB is reused, so checking a file of almost 4 GiB does not need it in
    // memory.
    std::string piece(std::size_t{1} << 20U, '\0');
    std::uint64_t at = 0;
    while (at < size) {
        // The last piece is usually shorter. At 0xFFFFFFFF bytes there are 4095 full pieces and
        // one of 1048575.
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
        in.read(piece.data(), static_cast<std::streamsize>(take));
        ASSERT_TRUE(in) << "short read at " << at;
        // Piece by piece against what is promised there; a mismatch names its byte.
        std::string want = at < data.size() ? data.substr(static_cast<std::size_t>(at), take) : "";
        // For data "abc" the first piece wanted is those 3 bytes and then 0xFF up to its length;
        // pieces past the data start empty and become 0xFF throughout.
        want.resize(take, '\xFF');
        if (piece.compare(0, take, want) != 0) {
            // Searched for only after the quick comparison has failed. The casts to unsigned char
            // make a pad byte print as 255 and not as -1.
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
    const Large& c = GetParam();
    const LargeFileTurn turn;
    const TempDir dir(large_base());
    const std::string head = snd(c.declared, 8000, 8, 1, c.data);
    make_tree(dir.path, {{"DOOR.SND", file(head)}});
    // Growing a file this way adds zeros without writing them. The rows with 31 and 32 bytes
    // already have that size, 28 for the header and the data, so nothing changes for them.
    fs::resize_file(dir.path / "DOOR.SND", c.input_size);
    if (c.existing_output != 0) {
        make_tree(dir.path, {{"DOOR.raw", file("old")}});
        fs::resize_file(dir.path / "DOOR.raw", c.existing_output);
    }

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    // The cast gives the signed value the program prints: 0x80000000 becomes -2147483648 and
    // 0xFFFFFFFF becomes -1.
    expect_run(outcome, report("DOOR.raw", static_cast<std::int32_t>(c.declared), 8000, 8, 1), 0);
    EXPECT_EQ(fs::file_size(dir.path / "DOOR.SND"), c.input_size);
    // Past the data the input is zeros; the output copies them, then pads.
    std::string expected = c.data;
    // The input holds input_size - 28 bytes after its header, and no more than `declared` of them
    // are copied. With 2 GiB + 100 bytes and 10 declared that is 10; with 31 bytes and 2 GiB
    // declared it is 3, and the rest is padding.
    expected.resize(std::min<std::uint64_t>(c.input_size - 28, c.declared), '\0');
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
    [](const testing::TestParamInfo<Large>& row) { return row.param.name; });

} // namespace
} // namespace belviko::test

// After GoogleTest's own flags: [--host=windows] [--fault-shim=PATH]
// [--memcheck] COMMAND... They are read first, as the tables depend on them.
int main(int argc, char** argv)
{
    auto& program = belviko::test::program();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Left in argv for InitGoogleTest, which reads them after this loop.
        if (arg.starts_with("--gtest_")) {
            continue;
        }
        if (arg == "--host=windows") {
            program.windows = true;
            program.line_end = "\r\n";
        } else if (arg == "--memcheck") {
            program.memcheck = true;
        } else if (arg.starts_with("--fault-shim=")) {
            // Taken from argv[i] and not from `arg`, because `arg` is gone at the end of this
            // round while the pointer is used by the tests.
            belviko::test::fault_shim = argv[i] + std::string_view("--fault-shim=").size();
        } else if (arg.find('/') != std::string::npos && std::filesystem::exists(arg)) {
            // The program runs from inside each test's folder.
            program.command.push_back(std::filesystem::absolute(arg).string());
        } else {
            // A word without a slash, such as a tool's name or an option, is passed on as typed,
            // and so is one with a slash that names nothing on disk.
            program.command.push_back(arg);
        }
    }
    // Must come after the loop: this call builds the tables, which read the host setting and the
    // shim's path.
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests runs none of them, so it works without a command.
    if (program.command.empty() && !GTEST_FLAG_GET(list_tests)) {
        (void)std::fputs("usage: belviko_e2e [gtest flags] [--host=windows] [--fault-shim=PATH] "
                         "[--memcheck] COMMAND...\n",
                         stderr);
        // Kept apart from the 0 and 1 that RUN_ALL_TESTS returns, so a wrong call does not look
        // like a failed test.
        return 2;
    }
    return RUN_ALL_TESTS();
}
