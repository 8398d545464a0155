// The fault sweep. Each conversion below is traced once as it runs clean;
// then the program is run again for every system call of its own in that
// trace and every occurrence of it (all up to a dozen, a sample past that),
// the call failed with each error it can give, and with the preloaded shim a
// read, write or splice that moves less than asked. Every run is held to one
// promise: the exact conversion, or one message of the README's table with
// the files as that message leaves them.

#include "e2e.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace belviko::test {
namespace {

namespace fs = std::filesystem;
// GoogleTest finds it by argument-dependent lookup, which the check cannot see.
using test::PrintTo; // NOLINT(misc-unused-using-decls)

// A conversion the sweep runs; together they reach every path of the copy.
struct Scenario {
    std::string name;
    std::string data; // what follows the header
    std::uint32_t declared;
    std::optional<std::string> older; // DOOR.raw before the run
    bool fifo = false;                // the input a named pipe
    std::set<std::string> calls;      // what a clean run calls, each swept in a case of its own
};

// What every run calls.
const std::set<std::string> common = {"poll",  "openat", "newfstatat",   "read",
                                      "write", "flock",  "rt_sigaction", "close"};

std::set<std::string> with(std::set<std::string> more)
{
    more.insert(common.begin(), common.end());
    return more;
}

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
        {"new_output", pattern(20000), 20000, std::nullopt, false, common},
        {"older_longer_output", pattern(20000), 20000, std::string(50000, 'o'), false,
         with({"ftruncate", "lseek"})},
        {"fifo_input", pattern(20000), 20000, std::nullopt, true, common},
        // Padding of more than a reservation's worth.
        {"short_input_padded", pattern(1000), 400000, std::nullopt, false,
         with({"fallocate", "fstatfs"})},
        {"large_moved_and_reserved", pattern(std::size_t{4} << 20U), 4U << 20U, std::nullopt, false,
         with({"splice", "pipe2", "fcntl", "fallocate", "fstatfs"})},
    };
    return all;
}

std::string input_of(const Scenario& s)
{
    return snd(s.declared, 8000, 8, 1, s.data);
}

// What each call the program makes can answer, besides success; "none" is
// a transfer of no bytes, which strace returns without making the call.
const std::map<std::string, std::vector<std::string>>& errors()
{
    static const std::map<std::string, std::vector<std::string>> table = {
        {"poll", {"EINTR", "ENOMEM", "EINVAL", "EFAULT"}},
        {"openat",
         {"EACCES", "EPERM", "ENOENT", "EIO", "EINTR", "ENOMEM", "ENOSPC", "EDQUOT", "EMFILE",
          "EROFS"}},
        {"newfstatat", {"EIO", "ENOMEM", "EOVERFLOW", "EACCES", "ENOENT", "EINTR"}},
        {"read", {"EIO", "EINTR", "EAGAIN", "ENOMEM", "EINVAL", "EISDIR", "none"}},
        {"write",
         {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR", "EAGAIN", "EPERM", "EINVAL", "EPIPE",
          "none"}},
        {"lseek", {"EINVAL", "EIO", "EOVERFLOW"}},
        {"flock", {"EINTR", "EAGAIN", "ENOLCK", "EINVAL", "ENOMEM"}},
        {"ftruncate", {"EIO", "EINTR", "EPERM", "EFBIG", "EINVAL", "EROFS"}},
        {"fallocate",
         {"ENOSPC", "EDQUOT", "EIO", "EINTR", "EOPNOTSUPP", "EFBIG", "EPERM", "EINVAL"}},
        {"fstatfs", {"EIO", "ENOSYS", "ENOMEM", "EOVERFLOW", "EINTR"}},
        {"pipe2", {"EMFILE", "ENFILE", "ENOMEM"}},
        {"fcntl", {"EPERM", "EBUSY", "EINVAL"}},
        {"splice",
         {"EIO", "EINVAL", "ENOMEM", "EAGAIN", "EINTR", "ENODATA", "ENOSPC", "EDQUOT", "EFBIG",
          "EPERM", "none"}},
        {"close", {"EIO", "EINTR", "ENOSPC", "EDQUOT"}},
        {"rt_sigaction", {"EINVAL", "EFAULT"}},
    };
    return table;
}

// The C library's own start-up before main, which the program does not make.
const std::set<std::string> start_up = {
    "execve",    "brk",      "arch_prctl", "set_tid_address", "set_robust_list", "rseq",
    "prlimit64", "readlink", "readlinkat", "getrandom",       "mprotect",        "uname"};

struct Call {
    std::string name;
    std::string first; // its first argument as strace shows it
};

// One run's fault: which call, which of its occurrences, and how it fails.
struct Fault {
    std::string call;
    int when = 0;
    std::string error;    // an errno name, "none", or "half"
    bool console = false; // the call writes standard output
};

std::ostream& operator<<(std::ostream& out, const Fault& f)
{
    return out << f.call << " #" << f.when << " " << f.error;
}

// Lays out the folder a scenario's run finds; a named pipe's writer is
// started, and `stop_writer` ends it.
pid_t lay_out(const Scenario& s, const fs::path& dir)
{
    if (s.older) {
        make_tree(dir, {{"DOOR.raw", file(*s.older)}});
    }
    const std::string input = input_of(s);
    if (!s.fifo) {
        make_tree(dir, {{"DOOR.SND", file(input)}});
        return -1;
    }
    const fs::path fifo = dir / "DOOR.SND";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        return -1;
    }
    // All at once: it fits in the pipe. A run that never opens the pipe
    // leaves the writer waiting, until it is ended.
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const bool sent = fd >= 0 && ::write(fd, input.data(), input.size()) ==
                                         static_cast<ssize_t>(input.size());
        ::_exit(sent && ::close(fd) == 0 ? 0 : 1);
    }
    return writer;
}

void stop_writer(pid_t writer)
{
    if (writer > 0) {
        ::kill(writer, SIGKILL);
        int ignored = 0;
        ::waitpid(writer, &ignored, 0);
    }
}

// Every run's deadline, far past what the largest takes: killed past it,
// seen as status 124 or 137.
const std::vector<std::string> deadline = {"timeout", "-k", "5", "30"};

bool hung(const Outcome& run)
{
    return run.status == 124 || run.status == 137;
}

// What a run printed, and so what it must have left.
enum class End { converted, stopped, before_output, open_output, write, read, unknown };

// Standard output: the report (lost only where its own write failed), the
// waiting line where a lock was taken for held, then what ended the run.
End ending(const Scenario& s, const Fault& f, const Outcome& run, std::ostream& wrong)
{
    std::string rest = run.out;
    // Where the standard descriptors cannot be asked after, the run stops
    // at once, saying nothing and touching nothing.
    if (rest.empty() && run.status == 1 && f.call == "poll") {
        return End::stopped;
    }
    if (rest == expected::cannot_open_input("DOOR.SND") ||
        rest == expected::cannot_read_header("DOOR.SND")) {
        return End::before_output;
    }
    const std::string report = expected::report("DOOR.raw", s.declared, 8000, 8, 1);
    const std::string waiting = expected::waiting("DOOR.raw");
    if (rest.starts_with(report)) {
        rest.erase(0, report.size());
    } else if (!f.console) {
        wrong << "no report; ";
    }
    if (rest.starts_with(waiting) && f.call == "flock" && f.error == "EAGAIN") {
        rest.erase(0, waiting.size());
    }
    const std::map<std::string, End> ends = {
        {"", End::converted},
        {expected::cannot_open_output("DOOR.raw"), End::open_output},
        {expected::cannot_write("DOOR.raw"), End::write},
        {expected::cannot_read("DOOR.SND"), End::read},
    };
    const auto found = ends.find(rest);
    return found == ends.end() ? End::unknown : found->second;
}

// Whether `held` is what the end leaves of the conversion, the older output
// or none as `as_before` says, an empty output as `empty` says.
bool leaves(End end, const std::string& held, bool as_before, bool empty,
            const std::string& conversion)
{
    switch (end) {
    case End::converted:
        return held == conversion;
    case End::stopped:
    case End::before_output:
        return as_before;
    case End::open_output:
        // A new output may stay as it was created, empty; an older one is
        // empty where its cut took and only the look at what it left failed.
        return as_before || empty;
    case End::read:
        // An input found changed before the copy leaves the output as it was.
        if (as_before) {
            return true;
        }
        [[fallthrough]];
    case End::write:
        // Every byte a write accepted stays, and nothing else.
        return held.size() <= conversion.size() && conversion.compare(0, held.size(), held) == 0;
    case End::unknown:
        break;
    }
    return true;
}

// How a run ended, judged; empty when it kept every promise.
std::string judge(const Scenario& s, const Fault& f, const Outcome& run, const fs::path& dir)
{
    std::ostringstream wrong;
    if (!run.err.empty()) {
        wrong << "wrote on standard error: " << run.err << "; ";
    }
    if (run.status != 0 && run.status != 1) {
        wrong << "ended with status " << run.status << " (a signal, or the deadline); ";
    }
    const fs::path in = dir / "DOOR.SND";
    const bool input_kept = s.fifo ? fs::symlink_status(in).type() == fs::file_type::fifo
                                   : read_file(in) == input_of(s);
    if (!input_kept) {
        wrong << "the input changed; ";
    }
    std::error_code ignored;
    fs::remove(in, ignored);

    const End end = ending(s, f, run, wrong);
    if (end == End::unknown) {
        wrong << "printed what no run may: '" << run.out << "'; ";
    } else if ((end == End::converted) != (run.status == 0) && end != End::stopped) {
        wrong << "status " << run.status << " for what it printed; ";
    }
    // A write into the output that takes nothing is a failed one, never
    // made again and again.
    if (f.call == "write" && f.error == "none" && !f.console && end != End::write) {
        wrong << "a write of nothing was not taken for a failed write; ";
    }

    Tree after = read_tree(dir);
    const std::optional<Entry> output =
        after.contains("DOOR.raw") ? std::optional(after.at("DOOR.raw")) : std::nullopt;
    after.erase("DOOR.raw");
    if (!after.empty()) {
        wrong << "left other files:\n" << describe(after);
    }
    const std::string held = output ? output->content : "";
    const bool as_before = s.older ? output == file(*s.older) : !output;
    const bool empty = output == file("");
    if (!leaves(end, held, as_before, empty, padded(s.data, s.declared))) {
        wrong << "left " << (output ? std::to_string(held.size()) + " bytes" : "no output")
              << " in DOOR.raw; ";
    }
    if (output && allocated(dir / "DOOR.raw") > held.size() + allocation_slack) {
        wrong << "kept " << allocated(dir / "DOOR.raw") << " bytes allocated for " << held.size()
              << "; ";
    }
    return wrong.str();
}

// The program's own calls in a clean run's trace, in order.
std::vector<Call> clean_calls(const Scenario& s, std::string& trouble)
{
    const TempDir dir;
    const TempDir trace;
    const fs::path log = trace.path / "calls";
    const pid_t writer = lay_out(s, dir.path);
    std::vector<std::string> wrapper = deadline;
    wrapper.insert(wrapper.end(), {"strace", "-qq", "-o", log.string()});
    const Outcome clean = run_program(dir.path, {"DOOR.SND"}, {.wrapper = wrapper});
    stop_writer(writer);
    trouble = judge(s, Fault{}, clean, dir.path);
    if (clean.status != 0) {
        trouble += "the clean run failed";
    }
    std::vector<Call> calls;
    std::istringstream lines(read_file(log));
    bool starting = true;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find('(');
        if (open == std::string::npos || line.starts_with("+++") || line.starts_with("---")) {
            continue;
        }
        Call call{line.substr(0, open), line.substr(open + 1)};
        call.first = call.first.substr(0, call.first.find_first_of(",)"));
        starting = starting && start_up.contains(call.name);
        if (!starting && call.name != "exit_group") {
            calls.push_back(call);
        }
    }
    return calls;
}

// The calls of Linux's fast path alone, which a build with only the
// portable copy never makes.
const std::set<std::string> fast_path = {"splice", "pipe2", "fcntl", "fallocate", "fstatfs"};

bool has_fast_path(const std::vector<Call>& calls)
{
    return std::any_of(calls.begin(), calls.end(),
                       [](const Call& call) { return fast_path.contains(call.name); });
}

// Every occurrence up to a dozen, then a sample growing by half, and the last.
std::vector<int> occurrences(int count)
{
    std::vector<int> picked;
    for (int when = 1; when <= std::min(count, 12); ++when) {
        picked.push_back(when);
    }
    for (int when = 18; when < count; when += when / 2) {
        picked.push_back(when);
    }
    if (count > 12) {
        picked.push_back(count);
    }
    return picked;
}

// A part of the sweep that runs on its own: one scenario's one call.
struct Shard {
    std::string name;
    const Scenario* scenario;
    std::string call;
};

// The shards of every scenario's calls among `swept`.
std::vector<Shard> shards(const std::set<std::string>& swept)
{
    std::vector<Shard> all;
    for (const Scenario& s : scenarios()) {
        for (const std::string& call : s.calls) {
            if (swept.contains(call)) {
                all.push_back({s.name + "_" + call, &s, call});
            }
        }
    }
    return all;
}

// What a run with a fault does to the scenario, judged; a failure names the
// case and the command line that repeats it.
// Whether it hung: a shard stops at its first hang, as the rest would wait
// as long.
bool expect_kept(const Scenario& s, const Fault& f, const RunSetup& setup,
                 const std::string& repeat)
{
    const TempDir dir;
    const pid_t writer = lay_out(s, dir.path);
    const Outcome run = run_program(dir.path, {"DOOR.SND"}, setup);
    stop_writer(writer);
    const std::string wrong = judge(s, f, run, dir.path);
    EXPECT_EQ(wrong, "") << s.name << ", " << f << " (by hand: " << repeat << " DOOR.SND)";
    return hung(run);
}

class Sweep : public testing::TestWithParam<Shard> {};

// The kernel's faults, through strace, into the static executable.
TEST_P(Sweep, EveryCallFailsInTurn)
{
    BELVIKO_SKIP_UNLESS(Needs::strace);
    const Shard& shard = GetParam();
    const Scenario& s = *shard.scenario;
    std::string trouble;
    const std::vector<Call> calls = clean_calls(s, trouble);
    ASSERT_EQ(trouble, "") << "the clean run of " << s.name;
    std::vector<const Call*> made;
    for (const Call& call : calls) {
        if (call.name == shard.call) {
            made.push_back(&call);
        }
    }
    if (made.empty() && !has_fast_path(calls)) {
        GTEST_SKIP() << "a build without Linux's fast path (the portable copy) makes no "
                     << shard.call << " call";
    }
    ASSERT_FALSE(made.empty()) << "a clean run of " << s.name << " makes no " << shard.call
                               << " call";
    for (const int when : occurrences(static_cast<int>(made.size()))) {
        const bool console =
            shard.call == "write" && made[static_cast<std::size_t>(when - 1)]->first == "1";
        for (const std::string& error : errors().at(shard.call)) {
            // A pipe's end is a read of nothing: that is no fault.
            if (s.fifo && shard.call == "read" && error == "none") {
                continue;
            }
            const std::string how = error == "none" ? "retval=0" : "error=" + error;
            const std::string rule =
                "inject=" + shard.call + ":" + how + ":when=" + std::to_string(when);
            std::vector<std::string> wrapper = deadline;
            wrapper.insert(wrapper.end(), {"strace", "-qq", "-o", "/dev/null", "-e", rule});
            if (expect_kept(s, {shard.call, when, error, console}, {.wrapper = wrapper},
                            "strace -e " + rule + " belviko")) {
                return;
            }
        }
    }
}

const std::set<std::string> swept_calls = [] {
    std::set<std::string> names;
    for (const auto& entry : errors()) {
        names.insert(entry.first);
    }
    return names;
}();

INSTANTIATE_TEST_SUITE_P(Faults, Sweep, testing::ValuesIn(shards(swept_calls)), row_name<Shard>);

// The calls a clean run makes are those the scenario sweeps, each with
// errors of its own: a call the program comes to make is swept too.
class Swept : public testing::TestWithParam<Scenario> {};

TEST_P(Swept, IsEveryCallOfACleanRun)
{
    BELVIKO_SKIP_UNLESS(Needs::strace);
    const Scenario& s = GetParam();
    std::string trouble;
    const std::vector<Call> calls = clean_calls(s, trouble);
    ASSERT_EQ(trouble, "");
    std::set<std::string> made;
    for (const Call& call : calls) {
        made.insert(call.name);
    }
    std::set<std::string> expected = s.calls;
    if (!has_fast_path(calls)) {
        for (const std::string& call : fast_path) {
            expected.erase(call);
        }
    }
    EXPECT_EQ(made, expected);
    for (const std::string& call : made) {
        EXPECT_TRUE(errors().contains(call)) << "no errors listed for " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Swept, testing::ValuesIn(scenarios()), row_name<Scenario>);

// Short counts, from the shim preloaded into the dynamic build: the Nth
// read, write or splice moves half what it was asked, or nothing.
class ShortCounts : public testing::TestWithParam<Shard> {};

TEST_P(ShortCounts, AreTakenForWhatTheyAre)
{
    BELVIKO_SKIP_UNLESS(Needs::fault_shim);
    const Shard& shard = GetParam();
    const Scenario& s = *shard.scenario;
    const TempDir marks;
    int reached = 0;
    for (int when = 1;; when = when < 12 ? when + 1 : when + when / 2) {
        bool made = false;
        for (const std::string how : {"half", "none"}) {
            if (s.fifo && shard.call == "read" && how == "none") {
                continue;
            }
            const fs::path mark = marks.path / (std::to_string(when) + how);
            const std::string rule = shard.call + ":" + std::to_string(when) + ":" + how;
            std::vector<std::string> wrapper = deadline;
            wrapper.insert(wrapper.end(),
                           {"env", std::string("LD_PRELOAD=") + program().fault_shim,
                            "BELVIKO_SHORT=" + rule, "BELVIKO_SHORT_MARK=" + mark.string()});
            const TempDir dir;
            const pid_t writer = lay_out(s, dir.path);
            const Outcome run = run_program(dir.path, {"DOOR.SND"}, {.wrapper = wrapper});
            stop_writer(writer);
            // The shim marks the call it shortened with its descriptor.
            if (!fs::exists(mark)) {
                continue;
            }
            made = true;
            const Fault f{shard.call, when, how, shard.call == "write" && read_file(mark) == "1"};
            EXPECT_EQ(judge(s, f, run, dir.path), "")
                << s.name << ", " << f << " (by hand: LD_PRELOAD=fault_shim BELVIKO_SHORT=" << rule
                << " belviko DOOR.SND)";
            if (hung(run)) {
                return;
            }
        }
        if (!made) {
            break;
        }
        reached = when;
    }
    // Whether a clean run makes the call at all is for Swept to say.
    if (reached == 0 && fast_path.contains(shard.call)) {
        GTEST_SKIP() << "a build without Linux's fast path (the portable copy) makes no "
                     << shard.call << " call";
    }
    EXPECT_GT(reached, 0) << "a run of " << s.name << " makes no " << shard.call << " call";
}

INSTANTIATE_TEST_SUITE_P(Shim, ShortCounts, testing::ValuesIn(shards({"read", "write", "splice"})),
                         row_name<Shard>);

} // namespace
} // namespace belviko::test
