// The built program run as a user runs it: in a fresh folder, with the
// folder's whole content, standard output and standard error checked after
// every run.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace belviko::test {
namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& first_line)
{
    return first_line + "\n  Exiting!!!!\n";
}

std::string report(const std::string& output, long bytes, long rate, long bits, long channels)
{
    return "Writing " + output + " file\n" + std::to_string(bytes) + " bytes\t" +
           std::to_string(rate) + " sample rate\t" + std::to_string(bits) + " bits\t" +
           std::to_string(channels) + " channel(s)\n";
}

const std::string usage = failure("Usage BELVIKO.EXE <SND file to convert>");
const std::string door = snd(4, 11025, 8, 1, "abcd");
const std::string door_report = report("DOOR.raw", 4, 11025, 8, 1);

// Bytes that differ from one position to the next, over several blocks.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<char>(state >> 24U);
    }
    return bytes;
}

struct Case {
    std::string name;
    Tree before;                   // the folder as the run finds it
    std::vector<std::string> args; // after the program name
    std::string out;               // standard output, with "\n" for a line end
    int status = 0;
    Tree changed; // what the run adds or replaces; the rest stays as it was
};

// Standard output byte for byte, with the host's line ends; nothing on
// standard error; the status.
void expect_run(const Outcome& outcome, const std::string& out, int status)
{
    EXPECT_EQ(outcome.out, host_lines(out));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, status);
}

void check(const Case& c, const std::vector<std::string>& environment = {})
{
    const TempDir dir;
    make_tree(dir.path, c.before);
    const Outcome outcome = run_program(dir.path, c.args, environment);

    expect_run(outcome, c.out, c.status);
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
    const std::string long_dir = long_parent + "/" + std::string(200, 'b') + "/" +
                                 std::string(200, 'c') + "/" + std::string(200, 'd');
    const std::string long_input = long_dir + "/" + std::string(200, 'e') + ".SND";
    const std::string long_output = long_dir + "/" + std::string(200, 'e') + ".raw";
    const std::string big = pattern((std::size_t{256} << 10U) * 3 + 99);
    const std::uint32_t past_blocks = (std::uint32_t{256} << 10U) * 2 + 17;

    std::vector<Case> table = {
        {"no_argument", {}, {}, usage, 1, {}},
        {"missing_input", {}, {"NOPE.SND"}, failure("Couldn't open NOPE.SND for input"), 1, {}},
        {"empty_argument", {}, {""}, failure("Couldn't open  for input"), 1, {}},
        {"input_is_directory",
         {{"DOOR.SND", directory()}},
         {"DOOR.SND"},
         failure("Couldn't open DOOR.SND for input"),
         1,
         {}},
        {"every_byte_value",
         {{"DOOR.SND", file(snd(256, 11025, 8, 1, all_bytes()))}},
         {"DOOR.SND"},
         report("DOOR.raw", 256, 11025, 8, 1),
         0,
         {{"DOOR.raw", file(all_bytes())}}},
        {"only_first_argument_used",
         {{"DOOR.SND", file(door)}, {"OTHER.SND", file(door)}},
         {"DOOR.SND", "OTHER.SND", "--help"},
         door_report,
         0,
         {{"DOOR.raw", file("abcd")}}},
        {"zero_length",
         {{"DOOR.SND", file(snd(0, 22050, 16, 2, "abc"))}},
         {"DOOR.SND"},
         report("DOOR.raw", 0, 22050, 16, 2),
         0,
         {{"DOOR.raw", file("")}}},
        {"short_data_padded_with_ff",
         {{"DOOR.SND", file(snd(10, 8000, 8, 1, "abcd"))}},
         {"DOOR.SND"},
         report("DOOR.raw", 10, 8000, 8, 1),
         0,
         {{"DOOR.raw", file("abcd" + std::string(6, '\xFF'))}}},
        {"padding_past_several_blocks",
         {{"DOOR.SND", file(snd(past_blocks, 8000, 8, 1, "xyz"))}},
         {"DOOR.SND"},
         report("DOOR.raw", past_blocks, 8000, 8, 1),
         0,
         {{"DOOR.raw", file("xyz" + std::string(past_blocks - 3, '\xFF'))}}},
        {"surplus_data_left_out",
         {{"DOOR.SND", file(snd(3, 8000, 8, 1, "abcdef"))}},
         {"DOOR.SND"},
         report("DOOR.raw", 3, 8000, 8, 1),
         0,
         {{"DOOR.raw", file("abc")}}},
        {"data_over_several_blocks",
         {{"DOOR.SND", file(snd(static_cast<std::uint32_t>(big.size() - 5), 44100, 16, 2, big))}},
         {"DOOR.SND"},
         report("DOOR.raw", static_cast<long>(big.size() - 5), 44100, 16, 2),
         0,
         {{"DOOR.raw", file(big.substr(0, big.size() - 5))}}},
        {"signed_fields_and_opaque_words",
         {{"DOOR.SND",
           file(snd(2, -1, INT32_MAX, INT32_MIN, "ab", {0xDEADBEEF, 0xFFFFFFFF, 0x01020304}))}},
         {"DOOR.SND"},
         report("DOOR.raw", 2, -1, INT32_MAX, INT32_MIN),
         0,
         {{"DOOR.raw", file("ab")}}},
        // The copy runs to the unsigned length while the report shows it signed.
        {"largest_length_reported_negative",
         {{"DOOR.SND", file(snd(0xFFFFFFFFU, 1, 2, 3, "abc"))}, {"DOOR.raw", symlink("/dev/null")}},
         {"DOOR.SND"},
         report("DOOR.raw", -1, 1, 2, 3),
         0,
         {}},
        {"existing_output_truncated",
         {{"DOOR.SND", file(door)}, {"DOOR.raw", file(std::string(5000, 'x'))}},
         {"DOOR.SND"},
         door_report,
         0,
         {{"DOOR.raw", file("abcd")}}},
        {"output_is_directory",
         {{"DOOR.SND", file(door)}, {"DOOR.raw", directory()}, {"DOOR.raw/keep", file("k")}},
         {"DOOR.SND"},
         door_report + failure("Couldn't open DOOR.raw for output"),
         1,
         {}},
        {"input_named_as_its_output",
         {{"DOOR.raw", file(door)}},
         {"DOOR.raw"},
         door_report + failure("Couldn't write DOOR.raw: it is the input file"),
         1,
         {}},
        {"output_symlink_to_input",
         {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("DOOR.SND")}},
         {"DOOR.SND"},
         door_report + failure("Couldn't write DOOR.raw: it is the input file"),
         1,
         {}},
        {"input_symlink_to_output",
         {{"DOOR.raw", file(door)}, {"DOOR.SND", symlink("DOOR.raw")}},
         {"DOOR.SND"},
         door_report + failure("Couldn't write DOOR.raw: it is the input file"),
         1,
         {}},
        {"dangling_output_symlink_followed",
         {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("elsewhere.pcm")}},
         {"DOOR.SND"},
         door_report,
         0,
         {{"elsewhere.pcm", file("abcd")}}},
        {"full_disk",
         {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("/dev/full")}},
         {"DOOR.SND"},
         door_report + failure("Couldn't write DOOR.raw"),
         1,
         {}},
        {"name_without_dot",
         {{"DOOR", file(door)}},
         {"DOOR"},
         door_report,
         0,
         {{"DOOR.raw", file("abcd")}}},
        {"dot_only_in_folder_name",
         {{"sfx.v2", directory()}, {"sfx.v2/DOOR", file(door)}},
         {"sfx.v2/DOOR"},
         report("sfx.raw", 4, 11025, 8, 1),
         0,
         {{"sfx.raw", file("abcd")}}},
        {"output_beside_input_in_folder",
         {{"sfx", directory()}, {"sfx/DOOR.SND", file(door)}},
         {"sfx/DOOR.SND"},
         report("sfx/DOOR.raw", 4, 11025, 8, 1),
         0,
         {{"sfx/DOOR.raw", file("abcd")}}},
        {"path_is_data_in_messages",
         {{"%s%n %d.SND", file(door)}},
         {"%s%n %d.SND"},
         report("%s%n %d.raw", 4, 11025, 8, 1),
         0,
         {{"%s%n %d.raw", file("abcd")}}},
        {"missing_input_with_percent",
         {},
         {"%n%s.SND"},
         failure("Couldn't open %n%s.SND for input"),
         1,
         {}},
        {"non_ascii_name",
         {{"T\xC3\xBCr \xE2\x99\xAA.SND", file(door)}},
         {"T\xC3\xBCr \xE2\x99\xAA.SND"},
         report("T\xC3\xBCr \xE2\x99\xAA.raw", 4, 11025, 8, 1),
         0,
         {{"T\xC3\xBCr \xE2\x99\xAA.raw", file("abcd")}}},
        {"path_longer_than_any_buffer",
         {{long_parent, directory()},
          {long_parent + "/" + std::string(200, 'b'), directory()},
          {long_parent + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'), directory()},
          {long_dir, directory()},
          {long_input, file(door)}},
         {long_input},
         report(long_output, 4, 11025, 8, 1),
         0,
         {{long_output, file("abcd")}}},
    };
    // Windows file names ignore case, so DOOR.RAW's output DOOR.raw is DOOR.RAW itself.
    if (program().windows) {
        table.push_back({"case_variant_is_the_input",
                         {{"DOOR.RAW", file(door)}},
                         {"DOOR.RAW"},
                         door_report + failure("Couldn't write DOOR.raw: it is the input file"),
                         1,
                         {}});
    } else {
        table.push_back({"case_variant_is_another_file",
                         {{"DOOR.RAW", file(door)}},
                         {"DOOR.RAW"},
                         door_report,
                         0,
                         {{"DOOR.raw", file("abcd")}}});
    }
    for (std::size_t length = 0; length < 28; ++length) {
        table.push_back({"header_of_" + std::to_string(length) + "_bytes",
                         {{"DOOR.SND", file(door.substr(0, length))}},
                         {"DOOR.SND"},
                         failure("Couldn't read the SND header of DOOR.SND"),
                         1,
                         {}});
    }
    return table;
}

// Test names say enough; GoogleTest would otherwise print every byte.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class Converts : public testing::TestWithParam<Case> {};

TEST_P(Converts, AsPromised)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, Converts, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Converts, RefusesAHardLinkToTheInput)
{
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    fs::create_hard_link(dir.path / "DOOR.SND", dir.path / "DOOR.raw");

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});

    expect_run(outcome, door_report + failure("Couldn't write DOOR.raw: it is the input file"), 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file(door)}}));
    EXPECT_EQ(fs::hard_link_count(dir.path / "DOOR.SND"), 2U);
}

TEST(Converts, ReplacesOnlyTheOutputsContentKeepingItsLinks)
{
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

// Messages that cannot be written change neither the steps nor the status.
class ConsoleGone : public testing::TestWithParam<Console> {};

TEST_P(ConsoleGone, StillConverts)
{
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"}, {}, GetParam());

    // Nothing to read back: every message went nowhere.
    expect_run(outcome, "", 0);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}, {"DOOR.raw", file("abcd")}}));
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleGone,
                         testing::Values(Console::full_device, Console::closed_pipe),
                         [](const testing::TestParamInfo<Console>& info) {
                             return info.param == Console::full_device ? "full_device"
                                                                       : "closed_pipe";
                         });

TEST(Converts, PadsWhenAFifosWriterClosesEarly)
{
    const TempDir dir;
    const fs::path fifo = dir.path / "DOOR.SND";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer sends the header and 10 of the 100 declared bytes, then goes.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const std::string bytes = snd(100, 8000, 8, 1, "0123456789");
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const bool sent = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size());
        ::_exit(sent && ::close(fd) == 0 ? 0 : 1);
    }

    const Outcome outcome = run_program(dir.path, {"DOOR.SND"});
    int writer_status = 0;
    ASSERT_EQ(::waitpid(writer, &writer_status, 0), writer);

    EXPECT_EQ(writer_status, 0);
    expect_run(outcome, report("DOOR.raw", 100, 8000, 8, 1), 0);
    ASSERT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    fs::remove(fifo);
    EXPECT_EQ(read_tree(dir.path),
              (Tree{{"DOOR.raw", file("0123456789" + std::string(90, '\xFF'))}}));
}

// A file system of 1 MiB that fills up several blocks into the copy.
TEST(Converts, ReportsADiskThatFillsPartWay)
{
    const TempDir dir;
    if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        const fs::path& path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path};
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
    // What was written stays, and is exactly what the copy promised so far.
    const std::string& written = after.at("DOOR.raw").content;
    const std::string promised = data + std::string(declared - data.size(), '\xFF');
    EXPECT_GT(written.size(), std::size_t{256} << 10U);
    EXPECT_LT(written.size(), promised.size());
    EXPECT_EQ(written, promised.substr(0, written.size()));
}

// Faults a real disk seldom shows on demand come from a preloaded shim.
const char* fault_shim = nullptr;

class Faults : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override
    {
        if (fault_shim == nullptr) {
            GTEST_SKIP() << "no fault shim given (a static or emulated program cannot take one)";
        }
    }
};

TEST_P(Faults, AreReported)
{
    const std::string& name = GetParam().name;
    std::vector<std::string> environment = {std::string("LD_PRELOAD=") + fault_shim};
    if (name == "close_of_output_fails") {
        environment.emplace_back("BELVIKO_FAIL_CLOSE=1");
    } else if (name.starts_with("no_splice_")) {
        environment.push_back("BELVIKO_NO_SPLICE=" + name.substr(name.rfind('_') + 1));
    } else {
        environment.push_back("BELVIKO_FAIL_READ_AFTER=" + name.substr(name.rfind('_') + 1));
    }
    check(GetParam(), environment);
}

std::vector<Case> fault_cases()
{
    const std::string data = pattern(std::size_t{600} << 10U);
    const std::string input = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    const std::string input_report = report("DOOR.raw", static_cast<long>(data.size()), 8000, 8, 1);
    const std::size_t block = std::size_t{256} << 10U;
    return {
        {"read_fails_in_header_after_10",
         {{"DOOR.SND", file(input)}},
         {"DOOR.SND"},
         failure("Couldn't read the SND header of DOOR.SND"),
         1,
         {}},
        // The first block arrives whole, the second is cut short by the error.
        {"read_fails_in_data_after_" + std::to_string(block + 1000),
         {{"DOOR.SND", file(input)}},
         {"DOOR.SND"},
         input_report + failure("Couldn't read DOOR.SND"),
         1,
         {{"DOOR.raw", file(data.substr(0, block + 1000 - 28))}}},
        // Where the kernel cannot move the bytes, they go the ordinary way, all of them.
        {"no_splice_in",
         {{"DOOR.SND", file(input)}},
         {"DOOR.SND"},
         input_report,
         0,
         {{"DOOR.raw", file(data)}}},
        {"no_splice_out",
         {{"DOOR.SND", file(input)}},
         {"DOOR.SND"},
         input_report,
         0,
         {{"DOOR.raw", file(data)}}},
        {"close_of_output_fails",
         {{"DOOR.SND", file(door)}},
         {"DOOR.SND"},
         door_report + failure("Couldn't write DOOR.raw"),
         1,
         {{"DOOR.raw", file("abcd")}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Shim, Faults, testing::ValuesIn(fault_cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace belviko::test

// After GoogleTest's own flags: [--host=windows] [--fault-shim=PATH] COMMAND...
// They are read first, as the tables depend on the host.
int main(int argc, char** argv)
{
    auto& program = belviko::test::program();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--gtest_")) {
            continue;
        }
        if (arg == "--host=windows") {
            program.windows = true;
            program.line_end = "\r\n";
        } else if (arg.starts_with("--fault-shim=")) {
            belviko::test::fault_shim = argv[i] + std::string_view("--fault-shim=").size();
        } else if (arg.find('/') != std::string::npos && std::filesystem::exists(arg)) {
            // The program runs from inside each test's folder.
            program.command.push_back(std::filesystem::absolute(arg).string());
        } else {
            program.command.push_back(arg);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    if (program.command.empty() && !GTEST_FLAG_GET(list_tests)) {
        (void)std::fputs("usage: belviko_e2e [gtest flags] [--host=windows] [--fault-shim=PATH] "
                         "COMMAND...\n",
                         stderr);
        return 2;
    }
    return RUN_ALL_TESTS();
}
