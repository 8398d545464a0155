// Times belviko against the tools a user would otherwise reach for, side by
// side: each pair runs in turn, outputs removed before every run, and the
// figure is the median of the pairwise wall-time ratios. Peak memory is the
// kernel's maximum resident set size of the child, the figure GNU time's %M
// prints, taken through a small static launcher so that the launcher's own
// memory does not count.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One child process to run and time. The entries of `outputs` are relative to `cwd`, since
// run_once joins the two, and `argv[0]` may be a bare name such as cp, which is then looked up in
// PATH.
struct Command {
    std::string label;
    std::vector<std::string> argv;
    fs::path cwd;
    std::vector<fs::path> outputs; // removed before each run
    bool cold = false;             // the page cache dropped before each run
};

struct Sample {
    double seconds = 0;
    long max_rss_kib = 0;
};

// Ends the whole benchmark with status 2. std::exit flushes stdout, so table rows printed before
// the failure still come out, but no local destructors run and the input files made so far stay on
// disk.
[[noreturn]] void die(const std::string& what)
{
    (void)std::fprintf(stderr, "belviko_bench: %s\n", what.c_str());
    std::exit(2);
}

// Writes back and drops every cached page, so that the input comes from disk.
void drop_caches()
{
    ::sync();
    // The sync comes first because the kernel drops only clean pages: data not yet written back
    // would stay cached and the next run would not read it from disk.
    std::FILE* control = std::fopen("/proc/sys/vm/drop_caches", "w");
    // The text sits in the stdio buffer until the close, so a refused write shows up only in the
    // result of fclose.
    if (control == nullptr || std::fputs("3", control) < 0 || std::fclose(control) != 0) {
        die("cannot drop the page cache");
    }
}

// Runs the command to its end and returns its wall time. The child's stdout is discarded, and so
// is its stderr unless `capture` is given, which peak_rss uses to read the launcher's figure. A
// command that cannot start or does not exit with 0 ends the benchmark.
Sample run_once(const Command& command, std::FILE* capture = nullptr)
{
    // Removal happens before the clock starts, so each run pays for creating its output and not
    // for truncating or freeing an old one. An output that does not exist yet, as on the first
    // run, is no error.
    for (const auto& output : command.outputs) {
        std::error_code ignored;
        fs::remove(command.cwd / output, ignored);
    }
    if (command.cold) {
        drop_caches();
    }
    // These pointers refer to the strings inside `command`, which must outlive the spawn; nothing
    // is copied. The extra place is for the null pointer that ends the list.
    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const auto& arg : command.argv) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (capture != nullptr) {
        // The child shares the open file description of `capture`, and with it the file offset, so
        // the caller has to rewind before it can read what was written.
        posix_spawn_file_actions_adddup2(&actions, fileno(capture), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child alone changes directory. Program paths from the command line still resolve
    // afterwards because parse makes them absolute.
    posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

    // The interval covers process creation, exec, the work and the exit, up to the moment the
    // child is reaped. For small files the start-up cost is a large part of it. A steady clock
    // keeps adjustments of the system time out of the figure.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp returns the error number itself and leaves errno alone, so the comparison is
    // with 0 and not with -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        die("cannot start " + command.argv[0]);
    }
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again; other
    // errors are final.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            die("wait4 failed");
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // A run that failed may have stopped early, and its short time would distort the median, so
    // the benchmark stops instead of recording it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(command.label + " failed");
    }
    return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
}

// Takes its values by copy, so sorting leaves the caller's order alone. The list must not be
// empty: with no values `middle - 1` would wrap around. {3, 1, 2} gives 2, and {4, 1, 3, 2} gives
// (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times are in seconds, and a ratio below 1 means belviko was faster. The ratio is not `ours /
// theirs`: for the pairs (1, 2), (3, 3) and (4, 2) the medians are 3 and 2, yet the ratios 0.5, 1
// and 2 have the median 1.
struct Pairing {
    double ours = 0;
    double theirs = 0;
    double ratio = 0;
};

// Needs at least one run, since median cannot take an empty list. Each command runs `runs + 1`
// times, and the warm-up results are thrown away.
Pairing pair(const Command& ours, const Command& theirs, int runs)
{
    // One warm-up each: page cache, binaries and the file system's own state.
    run_once(ours);
    run_once(theirs);
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so neither always follows the other.
        Sample x;
        Sample y;
        // Whatever the order, `x` belongs to `ours` and `y` to `theirs`. With an odd number of
        // runs `ours` goes first once more than `theirs`.
        if (i % 2 == 0) {
            x = run_once(ours);
            y = run_once(theirs);
        } else {
            y = run_once(theirs);
            x = run_once(ours);
        }
        a.push_back(x.seconds);
        b.push_back(y.seconds);
        // Dividing within the pair lets a slow drift of the machine cancel out, because both runs
        // of a pair happen close together.
        ratios.push_back(x.seconds / y.seconds);
    }
    return {median(a), median(b), median(ratios)};
}

// Puts the launcher in front of the command, so that it starts the real program as its own child
// and prints the peak on stderr. `command` is a copy, so the caller's stays unchanged. The result
// is the median in KiB.
long peak_rss(const std::string& launcher, Command command, int runs)
{
    command.argv.insert(command.argv.begin(), launcher);
    std::vector<double> values;
    for (int i = 0; i < runs; ++i) {
        // A fresh temporary file for each run, so a figure from an earlier run cannot be read
        // again; it disappears when closed.
        std::FILE* capture = std::tmpfile();
        run_once(command, capture);
        std::rewind(capture);
        char text[32] = {}; // NOLINT(modernize-avoid-c-arrays)
        const bool got = std::fgets(text, sizeof text, capture) != nullptr;
        (void)std::fclose(capture);
        char* end = nullptr;
        // strtol leaves `end` at the start of the text when it finds no digits. That tells a
        // missing figure, such as an error message in its place, from a real 0.
        const long kib = got ? std::strtol(text, &end, 10) : 0;
        if (!got || end == text) {
            die("no figure from " + launcher);
        }
        values.push_back(static_cast<double>(kib));
    }
    return static_cast<long>(median(values));
}

// An SND file of `actual` data bytes that declares `declared`.
void make_snd(const fs::path& path, std::uint32_t declared, std::uint64_t actual)
{
    // The file is always 28 + `actual` bytes long, whatever the header says. A `declared` larger
    // than `actual` makes the converter pad the difference.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        die("cannot write " + path.string());
    }
    unsigned char header[28] = {}; // NOLINT(modernize-avoid-c-arrays)
    // NOLINTNEXTLINE(modernize-avoid-c-arrays)
    const std::uint32_t words[7] = {0, 0, declared, 44100, 16, 2, 0};
    for (int w = 0; w < 7; ++w) {
        for (int b = 0; b < 4; ++b) {
            // Writes each word with its lowest byte first. The declared length is word 2 and so
            // lands at offset 8: for 20000, which is 0x4E20, bytes 8 to 11 become 20 4E 00 00.
            header[w * 4 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
        }
    }
    bool written = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    std::vector<unsigned char> block(std::size_t{1} << 20);
    // A xorshift generator with a fixed start, so every benchmark run gets the same data. The
    // state must not be 0, because shifts and xors would keep it at 0 and the file would be all
    // zeros.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t left = actual; left != 0;) {
        for (auto& byte : block) {
            state ^= state << 13U;
            state ^= state >> 7U;
            state ^= state << 17U;
            byte = static_cast<unsigned char>(state);
        }
        // The block is refilled in full each time, but only what is left goes out: for 3 data
        // bytes, 1 MiB is generated and 3 bytes are written.
        const std::size_t take = std::min<std::uint64_t>(left, block.size());
        written = written && std::fwrite(block.data(), 1, take, out) == take;
        left -= take;
    }
    // The close comes first in the condition so that it happens even after a failed write, and
    // because it may report an error for data still buffered.
    if (std::fclose(out) != 0 || !written) {
        die("cannot write " + path.string());
    }
}

std::string mib(std::uint64_t bytes)
{
    // Exact multiples are tried first, from the largest unit down, so that a size prints without
    // rounding where it can: 256 << 20 gives "256 MiB" and 64 << 10 gives "64 KiB".
    if (bytes >= (1U << 30U) && bytes % (1U << 30U) == 0) {
        return std::to_string(bytes >> 30U) + " GiB";
    }
    if (bytes >= (1U << 20U) && bytes % (1U << 20U) == 0) {
        return std::to_string(bytes >> 20U) + " MiB";
    }
    if (bytes >= (1U << 10U) && bytes % (1U << 10U) == 0) {
        return std::to_string(bytes >> 10U) + " KiB";
    }
    // From here on the size is not a multiple of 1024 and is rounded down, so 1 GiB and 1 byte
    // prints as "1 GiB".
    if (bytes >= (1U << 30U)) {
        return std::to_string(bytes >> 30U) + " GiB";
    }
    if (bytes >= (1U << 20U)) {
        return std::to_string(bytes >> 20U) + " MiB";
    }
    // The last resort counts in thousands: 20000 is no multiple of 1024, falls through every test
    // above and prints as "20 KB".
    return std::to_string(bytes / 1000) + " KB";
}

// The first four programs and `disk` are required, and parse rejects an empty one except for
// `shared`, which, like `tmpfs` and `plot`, leaves its rows or files out when not given.
struct Options {
    std::string belviko;
    std::string bytewise;
    std::string peak_rss;
    std::string floor;
    std::string shared; // the Debian flavour: libc shared, the C++ runtime linked in
    fs::path disk;
    std::optional<fs::path> tmpfs;
    bool quick = false;
    bool cold = false;            // drop the whole machine's page cache for the cold-cache row
    std::optional<fs::path> plot; // where to write the curves' data, one file per file system
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current one and moves `i` on to it, so the loop does not
        // read the value as an option. With `--disk` at index 1 it returns `argv[2]`, and the loop
        // goes on at index 3.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                die("missing value for " + arg);
            }
            return argv[++i];
        };
        if (arg == "--belviko") {
            options.belviko = fs::absolute(value()).string();
        } else if (arg == "--bytewise") {
            options.bytewise = fs::absolute(value()).string();
        } else if (arg == "--shared") {
            options.shared = fs::absolute(value()).string();
        } else if (arg == "--floor") {
            options.floor = fs::absolute(value()).string();
        } else if (arg == "--peak-rss") {
            options.peak_rss = fs::absolute(value()).string();
        } else if (arg == "--disk") {
            options.disk = fs::absolute(value());
        } else if (arg == "--tmpfs") {
            options.tmpfs = fs::absolute(value());
        } else if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--cold") {
            options.cold = true;
        } else if (arg == "--plot") {
            options.plot = fs::absolute(value());
        } else {
            die("unknown argument " + arg);
        }
    }
    if (options.belviko.empty() || options.bytewise.empty() || options.peak_rss.empty() ||
        options.floor.empty() || options.disk.empty()) {
        die("usage: belviko_bench --belviko EXE --bytewise EXE --peak-rss EXE --floor EXE "
            "--disk DIR [--tmpfs DIR] [--shared EXE] [--quick] [--cold] [--plot DIR]");
    }
    return options;
}

void row(const std::string& what, const Pairing& p)
{
    std::printf("| %-44s | %9.2f ms | %9.2f ms | %6.3f | |\n", what.c_str(), p.ours * 1e3,
                p.theirs * 1e3, p.ratio);
}

void row(const std::string& what, const Pairing& p, double target)
{
    // The verdict uses the unrounded ratio, so 1.0504 prints as 1.050 and still misses a target of
    // 1.05.
    std::printf("| %-44s | %9.2f ms | %9.2f ms | %6.3f | %s %.2f |\n", what.c_str(), p.ours * 1e3,
                p.theirs * 1e3, p.ratio, p.ratio <= target ? "met, <=" : "MISSED, <=", target);
}

// The median time of `runs` runs of one command, after a warm-up.
double timed(const Command& command, int runs)
{
    run_once(command);
    std::vector<double> seconds;
    seconds.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        seconds.push_back(run_once(command).seconds);
    }
    return median(seconds);
}

// Time per conversion against size, for the plot: one line per size, one
// column per program, in milliseconds; "-" where a program does not apply.
void curve(const Options& options, const fs::path& dir, const fs::path& data_file)
{
    fs::create_directories(dir);
    std::FILE* out = std::fopen(data_file.c_str(), "w");
    if (out == nullptr) {
        die("cannot write " + data_file.string());
    }
    (void)std::fprintf(out,
                       "bytes\tbelviko\tcp\tdd\tfewest_calls\theader_splice\treserve_splice\n");
    const std::uint64_t largest =
        options.quick ? std::uint64_t{16} << 20U : std::uint64_t{1} << 30U;
    // Sizes grow fourfold from 4 KiB, to 16 MiB in a quick run and to 1 GiB otherwise. The counter
    // has 64 bits so that the step from 1 GiB to 4 GiB ends the loop; in 32 bits it would wrap to
    // 0 and the loop would not end.
    for (std::uint64_t size = 4096; size <= largest; size *= 4) {
        const auto declared = static_cast<std::uint32_t>(size);
        make_snd(dir / "c.snd", declared, size);
        const int runs = options.quick ? 3 : (size >= (std::uint64_t{64} << 20U) ? 5 : 41);
        const auto program = [&](std::vector<std::string> argv, const char* output) {
            // Braced initializers are evaluated from left to right, so the label is copied from
            // `argv.front()` before `argv` is moved from. Written as a call with parentheses, the
            // order would not be guaranteed.
            return timed(Command{argv.front(), std::move(argv), dir, {output}}, runs) * 1e3;
        };
        const double ours = program({options.belviko, "c.snd"}, "c.raw");
        const double cp = program({"cp", "c.snd", "out"}, "out");
        // The flags make dd count `skip` and `count` in bytes, so it passes over the 28-byte
        // header and copies the data alone while still using 1 MiB blocks.
        const double dd =
            program({"dd", "if=c.snd", "of=out", "bs=1M", "iflag=skip_bytes,count_bytes", "skip=28",
                     "count=" + std::to_string(size), "status=none"},
                    "out");
        const double splice = program({options.floor, "splice", "c.snd"}, "c.raw");
        const double reserve = program({options.floor, "reserve", "c.snd"}, "c.raw");
        // One read of the whole file: only as large as the floor's buffer.
        if (size <= (std::uint64_t{256} << 10U)) {
            // The floor's buffer holds 256 KiB + 4096 bytes, which leaves room for the largest
            // file here, 256 KiB + 28 bytes. Anything that did not fit would be cut short by its
            // single read.
            const double fewest = program({options.floor, "small", "c.snd"}, "c.raw");
            (void)std::fprintf(out, "%llu\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n",
                               static_cast<unsigned long long>(size), ours, cp, dd, fewest, splice,
                               reserve);
        } else {
            (void)std::fprintf(out, "%llu\t%.4f\t%.4f\t%.4f\t-\t%.4f\t%.4f\n",
                               static_cast<unsigned long long>(size), ours, cp, dd, splice,
                               reserve);
        }
        fs::remove(dir / "c.snd");
    }
    if (std::fclose(out) != 0) {
        die("cannot write " + data_file.string());
    }
}

} // namespace

// A script of rows, read from top to bottom.
int main(int argc, char** argv) // NOLINT(readability-function-cognitive-complexity)
{
    const Options options = parse(argc, argv);
    const bool quick = options.quick;
    // These sizes go into the header's 32-bit length field, so they must stay below 4 GiB; the
    // largest is 1 GiB.
    const std::uint32_t big = quick ? 4U << 20U : 256U << 20U;
    const std::uint32_t padded = quick ? 16U << 20U : 1U << 30U;
    const std::uint32_t shm = quick ? 8U << 20U : 512U << 20U;
    const std::uint32_t small = 20000;
    const int runs = quick ? 3 : 15;
    const int small_runs = quick ? 21 : 401;
    const fs::path& disk = options.disk;
    fs::create_directories(disk);

    make_snd(disk / "big.snd", big, big);
    // Only 3 data bytes under a large declared length, so nearly the whole output is padding and
    // the row measures the fill.
    make_snd(disk / "pad.snd", padded, 3);
    make_snd(disk / "one.snd", 1U << 20U, 1U << 20U);
    make_snd(disk / "small.snd", small, small);

    const auto ours = [&](const fs::path& dir, const std::string& name) {
        return Command{"belviko " + name, {options.belviko, name + ".snd"}, dir, {name + ".raw"}};
    };
    const auto cp = [&](const fs::path& dir, const std::string& name) {
        return Command{"cp", {"cp", name + ".snd", "out"}, dir, {"out"}};
    };
    const Command dd{"dd",
                     {"dd", "if=big.snd", "of=out", "bs=1M", "iflag=skip_bytes,count_bytes",
                      "skip=28", "count=" + std::to_string(big), "status=none"},
                     disk,
                     {"out"}};
    // Without the byte flags, `count` is in blocks of 1 MiB: 1 GiB shifted right by 20 gives 1024
    // of them, the same total as the padded output.
    const Command dd_zero{"dd from /dev/zero",
                          {"dd", "if=/dev/zero", "of=out", "bs=1M",
                           "count=" + std::to_string(padded >> 20U), "status=none"},
                          disk,
                          {"out"}};
    const Command bytewise{"byte-at-a-time", {options.bytewise, "big.snd"}, disk, {"big.raw"}};
    // In pad mode `name` is a byte count in decimal and not a file, and the floor program then
    // writes to the fixed name pad.raw. In the other modes it names the input without its
    // extension.
    const auto floor = [&](const fs::path& dir, const std::string& mode, const std::string& name) {
        const bool padding = mode == "pad";
        return Command{"floor " + mode,
                       {options.floor, mode, padding ? name : name + ".snd"},
                       dir,
                       {padding ? "pad.raw" : name + ".raw"}};
    };

    const auto spliced = [&](const fs::path& dir, const std::string& name) {
        return floor(dir, "splice", name);
    };
    // Fit only for inputs the floor program can take in one read, so it is used here for 20000
    // bytes and 64 KiB alone.
    const auto fewest = [&](const fs::path& dir, const std::string& name) {
        return floor(dir, "small", name);
    };
    std::printf("| case | belviko | other | median ratio | target |\n|---|---|---|---|---|\n");
    row(mib(big) + " on disk, against cp", pair(ours(disk, "big"), cp(disk, "big"), runs), 0.85);
    row(mib(big) + " on disk, against dd bs=1M", pair(ours(disk, "big"), dd, runs), 0.85);
    row(mib(big) + " on disk, against header + splice",
        pair(ours(disk, "big"), spliced(disk, "big"), runs), 1.05);
    // A quarter of the small-file count, 100 pairs or 5 in a quick run, since each of these runs
    // takes longer.
    row("1 MiB on disk, against header + splice",
        pair(ours(disk, "one"), spliced(disk, "one"), small_runs / 4), 1.05);
    // Medium files, against a reference that reserves the whole output and
    // splices; at 64 KiB, where one read and one write are as cheap, against
    // the fewest calls too.
    for (const std::uint32_t size : {64U << 10U, 256U << 10U, 1U << 20U, 2U << 20U, 4U << 20U}) {
        // Each size overwrites the same name, so the commands for `mid` must run before the next
        // pass.
        make_snd(disk / "mid.snd", size, size);
        const Command reserved{
            "floor reserve", {options.floor, "reserve", "mid.snd"}, disk, {"mid.raw"}};
        row(mib(size) + " on disk, against reserve + splice",
            pair(ours(disk, "mid"), reserved, small_runs / 4), 1.05);
        if (size == (64U << 10U)) {
            row(mib(size) + " on disk, against the fewest calls",
                pair(ours(disk, "mid"), fewest(disk, "mid"), small_runs / 4), 1.05);
        }
        fs::remove(disk / "mid.snd");
    }
    row(mib(padded) + " declared over 3 bytes, against dd from /dev/zero",
        pair(ours(disk, "pad"), dd_zero, runs), 1.0);
    row(mib(padded) + " declared over 3 bytes, against writing 0xFF alone",
        pair(ours(disk, "pad"), floor(disk, "pad", std::to_string(padded)), runs), 1.10);
    row(mib(small) + " per run, against cp",
        pair(ours(disk, "small"), cp(disk, "small"), small_runs), 0.70);
    row(mib(small) + " per run, against the fewest calls",
        pair(ours(disk, "small"), fewest(disk, "small"), small_runs), 1.05);
    if (!options.shared.empty()) {
        Command debian = ours(disk, "small");
        // Only the executable is swapped; the input, directory and output stay those of the
        // ordinary small-file command.
        debian.argv[0] = options.shared;
        row(mib(small) + " per run, Debian build, against cp",
            pair(debian, cp(disk, "small"), small_runs), 0.70);
    }

    // A batch: every file one run, as many runs at once as there are cores.
    const fs::path batch = disk / "batch";
    fs::create_directories(batch);
    const int files = quick ? 200 : 2000;
    std::vector<fs::path> raws;
    for (int i = 0; i < files; ++i) {
        // Built by append: GCC 12 warns falsely on "f" + std::to_string(i) at -O3.
        std::string name = "f";
        name.append(std::to_string(i));
        make_snd(batch / (name + ".snd"), small, small);
        // Names relative to the batch directory, which is the command's `cwd`. Every one of these
        // outputs is removed before each timed run, outside the measured time.
        raws.emplace_back(name + ".raw");
    }
    const auto xargs = [&](const std::string& label, const std::string& program) {
        // The filter keeps .raw files out of the list. The shell splits `program` into words,
        // which is how the floor gets its `small` argument. The pipeline's status is that of
        // xargs, which is not 0 if a conversion failed, so run_once notices. A core count of 0,
        // meaning unknown, lets GNU xargs run as many at once as it can.
        const std::string line = "ls | grep 'snd$' | xargs -n1 -P" +
                                 std::to_string(std::thread::hardware_concurrency()) + " " +
                                 program;
        return Command{label, {"sh", "-c", line}, batch, raws};
    };
    row(std::to_string(files) + " files of " + mib(small) +
            " with xargs -P, against the fewest calls",
        pair(xargs("belviko", options.belviko), xargs("floor", options.floor + " small"),
             quick ? 3 : 7));
    fs::remove_all(batch);

    if (options.tmpfs) {
        const fs::path& shm_dir = *options.tmpfs;
        fs::create_directories(shm_dir);
        make_snd(shm_dir / "small.snd", small, small);
        make_snd(shm_dir / "one.snd", 1U << 20U, 1U << 20U);
        make_snd(shm_dir / "big.snd", big, big);
        make_snd(shm_dir / "huge.snd", shm, shm);
        row(mib(small) + " per run on tmpfs, against the fewest calls",
            pair(ours(shm_dir, "small"), fewest(shm_dir, "small"), small_runs));
        row("1 MiB on tmpfs, against header + splice",
            pair(ours(shm_dir, "one"), spliced(shm_dir, "one"), small_runs / 4));
        row(mib(big) + " on tmpfs, against header + splice",
            pair(ours(shm_dir, "big"), spliced(shm_dir, "big"), runs));
        row(mib(shm) + " on tmpfs, against cp",
            pair(ours(shm_dir, "huge"), cp(shm_dir, "huge"), runs), 1.00);
        // The floor itself, whose source sits 28 bytes off the pages cp copies whole.
        row(mib(shm) + " on tmpfs, header + splice against cp",
            pair(spliced(shm_dir, "huge"), cp(shm_dir, "huge"), runs));
        // Files on tmpfs occupy memory while they exist, so the inputs go before the larger disk
        // rows begin.
        for (const char* name : {"small.snd", "one.snd", "big.snd", "huge.snd"}) {
            fs::remove(shm_dir / name);
        }
    }

    const std::uint32_t gig = quick ? 8U << 20U : 1U << 30U;
    make_snd(disk / "gig.snd", gig, gig);
    row(mib(gig) + " on disk, against cp", pair(ours(disk, "gig"), cp(disk, "gig"), quick ? 3 : 7));
    if (!options.cold) {
        std::printf(
            "| cold cache: not asked for (--cold drops the machine's page cache) | | | | |\n");
    } else if (::access("/proc/sys/vm/drop_caches", W_OK) == 0) {
        // The access test comes before any cold run, so that a user without the right to write the
        // control file gets a note in the table and the later rows, where drop_caches would have
        // ended the benchmark.
        Command cold_ours = ours(disk, "gig");
        Command cold_cp = cp(disk, "gig");
        // The flag also covers the warm-up runs in pair, and the cache is dropped before each side
        // of a pair, so neither reads pages the other brought in.
        cold_ours.cold = true;
        cold_cp.cold = true;
        row(mib(gig) + " on disk from a cold cache, against cp",
            pair(cold_ours, cold_cp, quick ? 3 : 5));
    } else {
        std::printf(
            "| cold cache: skipped, /proc/sys/vm/drop_caches cannot be written | | | | |\n");
    }

    // Both programs write big.raw, which is no conflict because run_once removes it before every
    // run.
    const Pairing slow = pair(ours(disk, "big"), bytewise, quick ? 3 : 5);
    std::printf("| %-44s | %9.2f ms | %9.2f ms | %6.3f | (for scale) |\n",
                (mib(big) + " on disk, against a byte-at-a-time copy").c_str(), slow.ours * 1e3,
                slow.theirs * 1e3, slow.ratio);

    // All three figures go through the same launcher, so they can be compared. The two belviko
    // sizes show whether memory grows with the input, and the cp figure gives the level to compare
    // with.
    const int rss_runs = quick ? 3 : 7;
    const long one = peak_rss(options.peak_rss, ours(disk, "one"), rss_runs);
    const long many = peak_rss(options.peak_rss, ours(disk, "big"), rss_runs);
    const long cp_many = peak_rss(options.peak_rss, cp(disk, "big"), rss_runs);
    std::printf("\n| peak resident memory | KiB |\n|---|---|\n");
    std::printf("| belviko, 1 MiB | %ld |\n| belviko, %s | %ld |\n| cp, %s | %ld |\n", one,
                mib(big).c_str(), many, mib(big).c_str(), cp_many);
    // The difference is signed: a large run that happens to peak lower than the small one gives a
    // negative growth, which counts as met.
    std::printf("| growth from 1 MiB to %s | %ld (target <= 256: %s) |\n", mib(big).c_str(),
                many - one, many - one <= 256 ? "met" : "MISSED");
    std::printf("| belviko above cp | %ld (target <= 1024: %s) |\n", many - cp_many,
                many - cp_many <= 1024 ? "met" : "MISSED");

    // Frees the space before the curves, which make inputs of their own of up to 1 GiB.
    for (const char* name : {"big.snd", "pad.snd", "one.snd", "small.snd", "gig.snd"}) {
        fs::remove(disk / name);
    }
    if (options.plot) {
        fs::create_directories(*options.plot);
        // The first path is where the timed files live and decides which file system is measured;
        // the second is where the results go, and may be somewhere else entirely.
        curve(options, disk / "curve", *options.plot / "disk.tsv");
        if (options.tmpfs) {
            curve(options, *options.tmpfs / "curve", *options.plot / "tmpfs.tsv");
        }
    }
    return 0;
}
