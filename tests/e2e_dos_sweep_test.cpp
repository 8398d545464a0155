// The fault sweep on DOS: a clean run of a conversion, counted call by
// call by a launcher of the tests' own (tests/dos/sweep.asm), then one run
// for each DOS call the program made and each of its occurrences, that call
// failed with a DOS error, or a read or write made to move fewer bytes than
// asked or none; and on FreeDOS, a sector failed beneath the kernel. Every
// run, under DOSBox (a FAT image through its FAT driver, a folder of the
// host's) and on FreeDOS, is held to one oracle: ERRORLEVEL 0 and the exact
// conversion, or 1 and one of the README's messages; the input as it was;
// an older output whole or replaced as the README says; the drive clean for
// fsck.fat; DOS's memory chain whole.

#include "e2e.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace belviko::test {
namespace {

namespace fs = std::filesystem;
// GoogleTest finds it by argument-dependent lookup, which the check cannot see.
using test::PrintTo; // NOLINT(misc-unused-using-decls)

// Where each run's drive lies.
enum class Medium : std::uint8_t {
    image,   // a FAT floppy image, through DOSBox's FAT driver
    folder,  // a host's folder, mounted by DOSBox
    freedos, // a FAT16 partition on FreeDOS
};

// One conversion, run again and again with a fault put in.
struct Conversion {
    std::string name;
    std::string data;                 // after the header
    std::uint32_t declared = 0;       // the header's length
    std::optional<std::string> older; // DOOR.RAW before the run, if any
};

struct Sweep {
    std::string name;
    Conversion conversion;
    Medium medium = Medium::image;
};

// What the launcher does to one call: its function (AH), which of its
// calls, how (F fails, S moves half, Z moves nothing, C is the clean run),
// and the error code for F.
struct Fault {
    unsigned function = 0;
    unsigned nth = 0;
    char mode = 'C';
    unsigned code = 0;
};

std::string hex(unsigned value, int digits)
{
    std::array<char, 8> text{};
    (void)std::snprintf(text.data(), text.size(), "%0*X", digits, value);
    return text.data();
}

// The launcher's arguments for the fault, which rerun it by hand.
std::string arguments(const Fault& f)
{
    return hex(f.function, 2) + " " + std::to_string(f.nth) + " " + f.mode + " " + hex(f.code, 4);
}

std::string describe(const Fault& f)
{
    const std::string call =
        "call " + std::to_string(f.nth) + " of function " + hex(f.function, 2) + "h";
    switch (f.mode) {
    case 'F':
        return call + " failed with error " + hex(f.code, 4) + "h";
    case 'S':
        return call + " moving half the bytes asked";
    case 'Z':
        return call + " moving no byte";
    default:
        return "the clean run";
    }
}

// Calls that cannot fail: vectors, the version, the exit and the like.
bool cannot_fail(unsigned function)
{
    switch (function) {
    case 0x0B:
    case 0x0E:
    case 0x19:
    case 0x1A:
    case 0x25:
    case 0x2F:
    case 0x30:
    case 0x35:
    case 0x4C:
    case 0x4D:
    case 0x50:
    case 0x51:
    case 0x62:
        return true;
    default:
        return false;
    }
}

// The errors DOS gives for each function; 36h says an invalid drive by
// AX = FFFFh, 7303h an unknown call by 7300h.
std::vector<unsigned> errors_of(unsigned function)
{
    switch (function) {
    case 0x36:
        return {0xFFFF};
    case 0x3C:
        return {0x03, 0x04, 0x05};
    case 0x3D:
    case 0x6C:
        return {0x02, 0x04, 0x05};
    case 0x3E:
        return {0x06};
    case 0x3F:
        return {0x05, 0x1E};
    case 0x40:
        return {0x05, 0x1D};
    case 0x41:
        return {0x02, 0x05};
    case 0x42:
    case 0x44:
        return {0x01, 0x06};
    case 0x43:
    case 0x60:
        return {0x02, 0x03};
    case 0x45:
    case 0x46:
        return {0x04, 0x06};
    case 0x4E:
    case 0x4F:
        return {0x02, 0x12};
    case 0x68:
        return {0x06, 0x1F};
    case 0x73:
        return {0x7300, 0x01};
    default:
        return {0x05, 0x1F};
    }
}

// Every occurrence up to a dozen, then every third and the last.
bool sampled(unsigned nth, unsigned count)
{
    return nth <= 12 || nth % 3 == 0 || nth == count;
}

// The faults of a clean run's counts, by function.
std::vector<Fault> plan(const std::map<unsigned, unsigned>& counts)
{
    std::vector<Fault> faults;
    for (const auto& [function, count] : counts) {
        if (cannot_fail(function)) {
            continue;
        }
        for (unsigned nth = 1; nth <= count; ++nth) {
            if (!sampled(nth, count)) {
                continue;
            }
            for (const unsigned code : errors_of(function)) {
                faults.push_back({function, nth, 'F', code});
            }
            if (function == 0x3F || function == 0x40) {
                faults.push_back({function, nth, 'S', 0});
                faults.push_back({function, nth, 'Z', 0});
            }
        }
    }
    return faults;
}

const char* medium_name(Medium medium)
{
    switch (medium) {
    case Medium::image:
        return "image";
    case Medium::folder:
        return "folder";
    case Medium::freedos:
        return "freedos";
    }
    return "";
}

// Lays out one run for the sweep's script.
void lay_run(const fs::path& run, const Tree& before, const std::string& args, const Fault& f)
{
    make_tree(run, {{"before", directory()}});
    make_tree(run / "before", before);
    make_tree(run, {{"args", file(args)}, {"fault", file(arguments(f))}});
}

// Runs every run laid under `plan`; false where the script failed.
bool sweep(Medium medium, const fs::path& plan)
{
    const Outcome outcome =
        run_program(plan.parent_path(), {},
                    {.command = {BELVIKO_TEST_TOOLS "/dos-sweep", medium_name(medium),
                                 program().command.back(), plan.string()}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.status == 0;
}

// What a run's launcher said.
struct Told {
    int status = -1;
    int hit = -1;
    std::map<unsigned, unsigned> calls;
};

std::optional<Told> told(const std::string& trace)
{
    Told t;
    std::istringstream in(trace);
    std::string word;
    if (!(in >> word) || word != "status" || !(in >> t.status >> word) || word != "hit" ||
        !(in >> t.hit >> word) || word != "calls") {
        return std::nullopt;
    }
    while (in >> word) {
        const std::size_t colon = word.find(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        const auto function = static_cast<unsigned>(std::stoul(word.substr(0, colon), nullptr, 16));
        t.calls[function] = static_cast<unsigned>(std::stoul(word.substr(colon + 1)));
    }
    return t;
}

// What the conversion's run must print and leave.
struct Promise {
    std::string input;
    std::string report;
    std::string result; // the output, converted
    std::optional<std::string> older;
    std::string stem = "DOOR";
};

Promise promise_of(const Conversion& c, const std::string& stem = "DOOR")
{
    return {.input = snd(c.declared, 8000, 8, 1, c.data),
            .report = expected::report(stem + ".raw", c.declared, 8000, 8, 1),
            .result = padded(c.data, c.declared),
            .older = c.older,
            .stem = stem};
}

// What the README allows a run to say, and what it may leave of the output.
enum class Said : std::uint8_t {
    converted,      // the report alone, status 0
    before_output,  // the input refused: nothing touched
    output_refused, // the output refused: an older one whole, a new one empty
    copy_failed,    // a read or write failed: the older whole, or a part of the conversion
    other,
};

Said said(const Promise& p, const std::string& out)
{
    const std::string input = p.stem + ".SND";
    const std::string output = p.stem + ".raw";
    const auto is = [&](const std::string& text) { return out == host_lines(text); };
    if (is(p.report)) {
        return Said::converted;
    }
    if (is(expected::cannot_open_input(input)) || is(expected::cannot_read_header(input))) {
        return Said::before_output;
    }
    if (is(p.report + expected::cannot_open_output(output)) ||
        is(p.report + expected::is_the_input(output))) {
        return Said::output_refused;
    }
    if (is(p.report + expected::cannot_write(output)) ||
        is(p.report + expected::cannot_read(input))) {
        return Said::copy_failed;
    }
    return Said::other;
}

// Where an output is left `left` after the run said `what`, whether the
// README allows it: a refused input touches nothing, a refused output
// keeps an older one whole or leaves a new one empty, a failed copy keeps
// the older one whole (refused before a byte is written) or holds a part
// of the conversion, every byte a write took.
bool allowed(Said what, const Promise& p, const std::optional<std::string>& left)
{
    const bool kept = left == p.older;
    switch (what) {
    case Said::before_output:
        return kept;
    case Said::output_refused:
        return kept || (!p.older && left == "");
    case Said::copy_failed:
        return (p.older && kept) || (left && p.result.starts_with(*left));
    case Said::converted:
        return left == p.result;
    case Said::other:
        break;
    }
    return false;
}

std::string size_of(const std::optional<std::string>& left)
{
    return left ? std::to_string(left->size()) + " bytes" : std::string("none");
}

// What the machine tells of a run that broke the oracle, one line each,
// and the run's status in `status`: the launcher's line, the fault put
// in, DOS's memory chain, the drive's file system.
std::string judge_machine(const fs::path& run, bool checks_fat, char mode, int& status)
{
    if (fs::exists(run / "hung")) {
        return "\n  " + read_file(run / "hung");
    }
    const std::string trace = read_file(run / "trace");
    const std::optional<Told> t = told(trace);
    if (!t) {
        return "\n  the launcher said: " + trace;
    }
    status = t->status;
    std::string why;
    // The status as a batch reads it: the levels its IF lines found reached.
    const std::string levels = read_file(run / "errorlevel");
    const int errorlevel = levels.find('2') != std::string::npos   ? 2
                           : levels.find('1') != std::string::npos ? 1
                           : levels.find('0') != std::string::npos ? 0
                                                                   : -1;
    if (errorlevel != std::min(status, 2)) {
        why += "\n  ERRORLEVEL " + std::to_string(errorlevel) + " after status " +
               std::to_string(status);
    }
    const bool cut_passed = t->hit == 2 && mode != 'F';
    if (mode != 'C' && t->hit != 1 && !cut_passed) {
        why += "\n  the call to fault never came";
    }
    if (const std::string chain = read_file(run / "chain"); !chain.empty()) {
        why += "\n  " + chain;
    }
    const std::string fsck = checks_fat ? read_file(run / "fsck") : "0\n";
    if (!fsck.starts_with("0\n")) {
        why += "\n  fsck.fat -n finds the drive unclean:\n" + fsck.substr(fsck.find('\n') + 1);
    }
    return why;
}

// What the run printed and left that broke the oracle, one line each.
std::string judge_files(const Promise& p, const fs::path& run, int status)
{
    std::string why;
    Tree after = read_tree(run / "after");
    const std::string input = p.stem + ".SND";
    const std::string output = p.stem + ".RAW";
    if (after[input] != file(p.input)) {
        why += "\n  the input changed";
    }
    std::optional<std::string> left;
    if (const auto at = after.find(output); at != after.end()) {
        left = at->second.content;
    }
    for (const auto& entry : after) {
        if (entry.first != input && entry.first != output) {
            why += "\n  a file the run left: " + entry.first;
        }
    }
    const std::string out = read_file(run / "out");
    const Said what = said(p, out);
    if ((status == 0) != (what == Said::converted) || status < 0 || status > 1 ||
        what == Said::other) {
        why += "\n  status " + std::to_string(status) + " after saying:\n" + out;
    } else if (!allowed(what, p, left)) {
        why += what == Said::converted
                   ? "\n  status 0, the output not the conversion ("
                   : "\n  the output left as no run that says so may leave it (";
        why += size_of(left) + ") after saying:\n" + out;
    }
    return why;
}

// Every way the run in `run` broke the oracle, one line each; empty where
// it kept every promise.
std::string judge(const Promise& p, const fs::path& run, bool checks_fat, char mode)
{
    int status = -1;
    std::string why = judge_machine(run, checks_fat, mode, status);
    if (status >= 0) {
        why += judge_files(p, run, status);
    }
    return why;
}

// Why the sweep cannot run here, or null.
const char* unmet_sweep(Medium medium)
{
    if (const char* why = unmet({Needs::dos_runner})) {
        return why;
    }
    if (medium == Medium::freedos && !program().freedos) {
        return "FreeDOS's own: a partition on FreeDOS under qemu";
    }
    if (medium != Medium::freedos && program().freedos) {
        return "DOSBox's own: its FAT driver and the host's folders it mounts";
    }
    if (::access("/usr/sbin/fsck.fat", X_OK) != 0 || ::access("/usr/bin/mcopy", X_OK) != 0) {
        return "cannot make or check FAT drives here (needs dosfstools and mtools)";
    }
    return nullptr;
}

class DosSweep : public testing::TestWithParam<Sweep> {};

TEST_P(DosSweep, EveryCallFailedKeepsThePromises)
{
    const Sweep& s = GetParam();
    if (const char* why = unmet_sweep(s.medium)) {
        GTEST_SKIP() << why;
    }
    const Promise p = promise_of(s.conversion);
    Tree before = {{"DOOR.SND", file(p.input)}};
    if (p.older) {
        before["DOOR.RAW"] = file(*p.older);
    }
    const bool checks_fat = s.medium != Medium::folder;

    const TempDir counted;
    const fs::path clean = counted.path / "plan" / "R0000";
    lay_run(clean, before, "DOOR.SND", {});
    ASSERT_TRUE(sweep(s.medium, counted.path / "plan"));
    const std::string wrong = judge(p, clean, checks_fat, 'C');
    ASSERT_EQ(wrong, "");
    const std::optional<Told> t = told(read_file(clean / "trace"));
    ASSERT_TRUE(t && t->status == 0);

    const std::vector<Fault> faults = plan(t->calls);
    const TempDir swept;
    const fs::path runs = swept.path / "plan";
    for (std::size_t i = 0; i < faults.size(); ++i) {
        lay_run(runs / ("R" + hex(static_cast<unsigned>(i), 4)), before, "DOOR.SND", faults[i]);
    }
    ASSERT_TRUE(sweep(s.medium, runs));
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const Fault& f = faults[i];
        const std::string why =
            judge(p, runs / ("R" + hex(static_cast<unsigned>(i), 4)), checks_fat, f.mode);
        EXPECT_EQ(why, "") << describe(f) << " (SWEEP.COM " << arguments(f) << ")";
    }
}

std::vector<Sweep> sweeps()
{
    const std::vector<Conversion> conversions = {
        {.name = "new_output", .data = pattern(3000), .declared = 3000},
        {.name = "older_longer_output",
         .data = pattern(3000),
         .declared = 3000,
         .older = pattern(100'000, 7)},
        {.name = "short_input_padded", .data = pattern(3000), .declared = 140'000},
        {.name = "several_transfers", .data = pattern(200'000), .declared = 200'000},
    };
    std::vector<Sweep> table;
    for (const Medium medium : {Medium::image, Medium::folder, Medium::freedos}) {
        for (const Conversion& c : conversions) {
            table.push_back({std::string(medium_name(medium)) + "_" + c.name, c, medium});
        }
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P(Dos, DosSweep, testing::ValuesIn(sweeps()), row_name<Sweep>);

// A sector that fails beneath FreeDOS's kernel (qemu's blkdebug), the
// kernel's critical error answered Fail by the program: each DOS call of a
// 200,000-byte conversion in turn, and the last, partial sector, which the
// kernel writes through its buffers. The kernel takes clusters for a whole
// 0xFE00-byte call before its write fails: the output must keep no more
// than was written.
struct Sector {
    std::string name;
    std::string event;               // write_aio or read_aio
    std::string file;                // whose sector fails
    std::size_t offset;              // which byte of it
    std::optional<std::size_t> kept; // the output's length, where a whole call failed
};

std::vector<Sector> sectors()
{
    return {
        {"first_write", "write_aio", "T.RAW", 0, 0},
        {"first_far_write_4_kib_in", "write_aio", "T.RAW", 4096, 4096},
        {"second_far_write", "write_aio", "T.RAW", 4096 + 0xFE00, 4096 + 0xFE00},
        {"third_far_write", "write_aio", "T.RAW", 4096 + 2 * 0xFE00, 4096 + 2 * 0xFE00},
        {"last_write", "write_aio", "T.RAW", 4096 + 3 * 0xFE00, 4096 + 3 * 0xFE00},
        {"last_partial_sector", "write_aio", "T.RAW", 199'999, std::nullopt},
        {"header_read", "read_aio", "T.SND", 0, std::nullopt},
        {"first_far_read", "read_aio", "T.SND", 10'000, std::nullopt},
        {"second_far_read", "read_aio", "T.SND", 100'000, std::nullopt},
        {"third_far_read", "read_aio", "T.SND", 150'000, std::nullopt},
        {"last_read", "read_aio", "T.SND", 200'027, std::nullopt},
    };
}

TEST(DosSweep, FailedSectorsLeaveTheDriveClean)
{
    if (const char* why = unmet_sweep(Medium::freedos)) {
        GTEST_SKIP() << why;
    }
    const Conversion c = {.name = "T", .data = pattern(200'000), .declared = 200'000};
    const Promise p = promise_of(c, "T");
    const std::vector<Sector> table = sectors();
    const TempDir dir;
    const fs::path plan = dir.path / "plan";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const fs::path run = plan / ("R" + hex(static_cast<unsigned>(i), 4));
        lay_run(run, {{"T.SND", file(p.input)}}, "T.SND", {});
        make_tree(run, {{"blkdebug", file(table[i].event + " " + table[i].file + " " +
                                          std::to_string(table[i].offset))}});
    }
    ASSERT_TRUE(sweep(Medium::freedos, plan));

    for (std::size_t i = 0; i < table.size(); ++i) {
        const Sector& row = table[i];
        const fs::path run = plan / ("R" + hex(static_cast<unsigned>(i), 4));
        EXPECT_EQ(judge(p, run, true, 'C'), "") << row.name;
        const bool header = row.event == "read_aio" && row.offset < 28;
        const std::string out = read_file(run / "out");
        EXPECT_EQ(out, host_lines(header ? expected::cannot_read_header("T.SND")
                                  : row.event == "read_aio"
                                      ? p.report + expected::cannot_read("T.SND")
                                      : p.report + expected::cannot_write("T.raw")))
            << row.name;
        if (row.kept) {
            EXPECT_EQ(
                read_tree(run / "after"),
                (Tree{{"T.SND", file(p.input)}, {"T.RAW", file(c.data.substr(0, *row.kept))}}))
                << row.name;
        }
    }
}

} // namespace
} // namespace belviko::test
