// End-to-end cases that only a DOS program meets, under DOSBox and on
// FreeDOS: FAT floppy and disk images through DOS's own file system, which
// takes a cut, a full disk, a read-only file or a 2 GiB file otherwise than
// the host does; the free space DOS tells; little memory and closed
// handles; a drive that fails or is changed; Ctrl-C; and links the host
// made, or a host program's changes, in a folder DOSBox mounts. Every run
// also leaves DOS's memory chain whole, and on FreeDOS its drive clean and
// no key waiting, or its runner fails it.

#include "e2e.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace belviko::test {
namespace {

namespace fs = std::filesystem;
// GoogleTest finds it by argument-dependent lookup, which the check cannot see.
using test::PrintTo; // NOLINT(misc-unused-using-decls)

// DOS has no links, and canonical names cannot tell that X.RAW is X.SND by
// another name on the host; the length and the bytes still tell.
TEST(Dos, HostLinksAreStillTheInput)
{
    BELVIKO_SKIP_UNLESS(Needs::dosbox);
    const TempDir dir;
    make_tree(dir.path, {{"X.SND", file(door)}, {"Y.SND", file(door)}});
    fs::create_hard_link(dir.path / "X.SND", dir.path / "X.RAW");
    fs::create_symlink("Y.SND", dir.path / "Y.RAW");

    for (const char* stem : {"X", "Y"}) {
        const std::string output = std::string(stem) + ".raw";
        expect_run(run_program(dir.path, {std::string(stem) + ".SND"}),
                   expected::report(output, 4, 11025, 8, 1) + expected::is_the_input(output), 1);
    }
    EXPECT_EQ(read_tree(dir.path), (Tree{{"X.SND", file(door)},
                                         {"X.RAW", file(door)},
                                         {"Y.SND", file(door)},
                                         {"Y.RAW", symlink("Y.SND")}}));
}

// A host program may change a folder DOSBox mounts while the run writes:
// it removes X.RAW, or moves another file onto it. DOS's identity, the
// canonical name, cannot tell; the name's folder entry, asked after the
// copy, is missing or of another length, and the run fails.
class HostChangesTheOutput : public testing::TestWithParam<std::string> {};

TEST_P(HostChangesTheOutput, DuringTheCopy)
{
    BELVIKO_SKIP_UNLESS(Needs::dosbox);
    const bool removed = GetParam() == "removed";
    const std::uint32_t declared = 100U << 20U;
    const std::string input = snd(declared, 8000, 8, 1, "");
    const TempDir dir;
    make_tree(dir.path, {{"X.SND", file(input)}});
    const fs::path output = dir.path / "X.RAW";
    std::thread host([&] {
        std::error_code error;
        const auto written = [&] {
            const std::uintmax_t size = fs::file_size(output, error);
            return !error && size > (1U << 20U);
        };
        for (int tries = 0; tries < 60'000 && !written(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (removed) {
            fs::remove(output, error);
            return;
        }
        make_tree(dir.path, {{"DECOY", file("decoy!")}});
        fs::rename(dir.path / "DECOY", output, error);
    });
    const Outcome outcome = run_program(dir.path, {"X.SND"});
    host.join();
    expect_run(outcome,
               expected::report("X.raw", declared, 8000, 8, 1) + expected::cannot_write("X.raw"),
               1);
    Tree after = {{"X.SND", file(input)}};
    if (!removed) {
        after["X.RAW"] = file("decoy!");
    }
    EXPECT_EQ(read_tree(dir.path), after);
}

INSTANTIATE_TEST_SUITE_P(Dos, HostChangesTheOutput, testing::Values("removed", "replaced"),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

// The data and the padding go through a buffer past the program's own
// segment where DOS gave the program the memory, 0xFE00 bytes a call; with
// only what the segment needs (64 KiB, and the environment), through the
// near buffer, 32 KiB a call, slower and as exact; with less, DOS does not
// load the program. A launcher of the test's own leaves that little free
// and counts the calls.
class LittleMemory : public testing::TestWithParam<Case> {};

TEST_P(LittleMemory, TakesTheNearBufferOrNothing)
{
    check(GetParam());
}

// The run started by the launcher with `free` (KiB, or with "p" paragraphs)
// left free, whose account of the run must start with `trace`.
Arrange launched_with(std::string free, std::string trace)
{
    return [free = std::move(free), trace = std::move(trace)](const fs::path&) {
        auto kept = std::make_shared<TempDir>();
        const fs::path told = kept->path / "trace";
        return Stage{
            .environment = {"BELVIKO_DOS_FREE=" + free, "BELVIKO_DOS_TRACE=" + told.string()},
            .also =
                [told, trace] {
                    const std::string account = read_file(told);
                    EXPECT_TRUE(account.starts_with(trace)) << account;
                },
            .held = kept};
    };
}

const std::string far_data = pattern(std::size_t{200} << 10U);
const auto far_declared = static_cast<std::uint32_t>(far_data.size() * 2);
const std::string far_input = snd(far_declared, 8000, 8, 1, far_data);

// DOOR.SND, 200 KiB of data padded to twice that, converted with `free`
// left; the account tells the largest transfer a call took.
Case with_free(std::string name, std::string free, std::string trace)
{
    return arranged(launched_with(std::move(free), std::move(trace)),
                    needing({Needs::dos_runner},
                            converts(std::move(name), {{"DOOR.SND", file(far_input)}}, "DOOR.SND",
                                     expected::report("DOOR.raw", far_declared, 8000, 8, 1),
                                     {{"DOOR.raw", file(padded(far_data, far_declared))}})));
}

// DOS refuses to load the program with `free` left: the launcher's status 2,
// nothing said, nothing written.
Case refused_with(std::string name, std::string free)
{
    return arranged(launched_with(std::move(free), "refused 8\r\n"),
                    needing({Needs::dos_runner}, Case{.name = std::move(name),
                                                      .before = {{"DOOR.SND", file(far_input)}},
                                                      .args = {"DOOR.SND"},
                                                      .status = 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Dos, LittleMemory,
    testing::Values(with_free("room_for_the_far_buffer", "400", "largest 65024 status 0 ticks "),
                    with_free("only_the_segment", "96", "largest 32768 status 0 ticks "),
                    // The segment and the environment: 100Ah paragraphs
                    // under DOSBox, 1009h on FreeDOS.
                    with_free("just_enough", "4106p", "largest 32768 status 0 ticks "),
                    refused_with("two_paragraphs_short", "4104p"),
                    refused_with("less_than_the_segment", "60")),
    row_name<Case>);

// A parent that closed handles 0, 1 and 2 leaves them closed in the
// program: DOS would hand their numbers to the input and the output, and
// a message would go into a file. They are opened on NUL first, so the
// messages go nowhere and no file is written by them.
class ClosedHandles : public testing::TestWithParam<Case> {};

TEST_P(ClosedHandles, AreOpenedOnNul)
{
    check(GetParam());
}

// The launcher's "c" closes the handles.
const RunSetup handles_closed{.environment = {"BELVIKO_DOS_FREE=400c"}};

INSTANTIATE_TEST_SUITE_P(
    Dos, ClosedHandles,
    testing::Values(needing({Needs::dos_runner},
                            under(handles_closed, refuses("input_named_as_its_output",
                                                          {{"X.RAW", file(door)}}, {"X.RAW"}, ""))),
                    needing({Needs::dos_runner},
                            under(handles_closed,
                                  converts("converted", {{"DOOR.SND", file(door)}}, "DOOR.SND", "",
                                           {{"DOOR.raw", file("abcd")}})))),
    row_name<Case>);

// A FAT floppy image, filled from a folder, that DOS then sees as its
// current drive.
struct Floppy {
    TempDir dir;
    fs::path files = dir.path / "files";
    fs::path back = dir.path / "back";
    std::string image = (dir.path / "floppy.img").string();
    std::string serial = "B0E1C0DE"; // the volume's serial number

    [[nodiscard]] int tool(std::vector<std::string> command) const
    {
        return run_program(files, {}, {.command = std::move(command)}).status;
    }

    // Lays out `before` on a new image; false where the tools are missing.
    bool make(const Tree& before)
    {
        fs::create_directory(files);
        fs::create_directory(back);
        make_tree(files, before);
        std::vector<std::string> copy_in = {"mcopy", "-i", image};
        for (const auto& [name, entry] : before) {
            copy_in.push_back(name);
        }
        copy_in.emplace_back("::/");
        return tool({"mkfs.fat", "-C", "-i", serial, image, "1440"}) == 0 && tool(copy_in) == 0;
    }

    // The bytes free on the image, as mdir's last line tells them.
    [[nodiscard]] std::uint64_t free_bytes() const
    {
        const Outcome listing = run_program(files, {}, {.command = {"mdir", "-i", image, "::/"}});
        std::string digits;
        const std::size_t at = listing.out.rfind(" bytes free");
        for (std::size_t i = listing.out.rfind('\n', at) + 1; i < at; ++i) {
            if (listing.out[i] >= '0' && listing.out[i] <= '9') {
                digits.push_back(listing.out[i]);
            }
        }
        return digits.empty() ? 0 : std::stoull(digits);
    }

    // Takes all free clusters but `room` bytes' worth with a file of its
    // own, FILL.
    std::string fill(std::uint64_t room)
    {
        std::string filler = pattern(static_cast<std::size_t>(free_bytes() - room), 3);
        make_tree(files, {{"FILL", file(filler)}});
        EXPECT_EQ(tool({"mcopy", "-i", image, "FILL", "::/"}), 0);
        EXPECT_EQ(free_bytes(), room);
        return filler;
    }

    [[nodiscard]] Outcome run(const std::string& input, bool write_protected = false) const
    {
        std::vector<std::string> environment = {"BELVIKO_DOS_IMAGE=" + image};
        if (write_protected) {
            environment.emplace_back("BELVIKO_DOS_READONLY=1");
        }
        return run_program(dir.path, {input}, {.environment = environment});
    }

    // Every file on the image.
    [[nodiscard]] Tree files_on_it() const
    {
        for (const auto& entry : fs::directory_iterator(back)) {
            fs::remove_all(entry.path());
        }
        EXPECT_EQ(tool({"mcopy", "-n", "-i", image, "::/*", back.string()}), 0);
        return read_tree(back);
    }
};

// What a floppy holds beyond its files, and how the drive is.
struct FloppySetup {
    std::vector<std::string> read_only;
    std::vector<std::string> hidden;   // hidden and system before the run, and after it
    std::optional<std::uint64_t> room; // bytes left free before the run, if not all
    bool write_protected = false;
};

// The case's files on a floppy image, which the run has for its current
// drive; what the run leaves is read back from the image.
Arrange on_a_floppy(FloppySetup setup = {})
{
    return [setup = std::move(setup)](const fs::path& dir) {
        auto floppy = std::make_shared<Floppy>();
        Stage stage{.cwd = floppy->dir.path,
                    .environment = {"BELVIKO_DOS_IMAGE=" + floppy->image},
                    .held = floppy};
        if (!floppy->make(read_tree(dir))) {
            stage.skip = "cannot make a FAT floppy image here (needs dosfstools and mtools)";
            return stage;
        }
        for (const auto& name : setup.read_only) {
            EXPECT_EQ(floppy->tool({"mattrib", "-i", floppy->image, "+r", "::/" + name}), 0);
        }
        for (const auto& name : setup.hidden) {
            EXPECT_EQ(floppy->tool({"mattrib", "-i", floppy->image, "+h", "+s", "::/" + name}), 0);
        }
        if (setup.room) {
            floppy->fill(*setup.room);
        }
        if (setup.write_protected) {
            stage.environment.emplace_back("BELVIKO_DOS_READONLY=1");
        }
        stage.files = [floppy = floppy.get()] { return floppy->files_on_it(); };
        // The hidden files stay hidden, whatever the run did.
        stage.also = [floppy = floppy.get(), hidden = setup.hidden] {
            for (const auto& name : hidden) {
                const Outcome listed = run_program(
                    floppy->files, {}, {.command = {"mattrib", "-i", floppy->image, "::/" + name}});
                EXPECT_NE(listed.out.find("SH "), std::string::npos) << listed.out;
            }
        };
        return stage;
    };
}

class FatImage : public testing::TestWithParam<Case> {};

TEST_P(FatImage, TakesCutsFullDisksAndReadOnlyFiles)
{
    check(GetParam());
}

// DOSBox's create over an existing file keeps the old file's clusters
// allocated: a second conversion must leave as much room as the first.
TEST(Dos, ASecondConversionTakesNoMoreRoom)
{
    BELVIKO_SKIP_UNLESS(Needs::dos_runner);
    const std::string data = pattern(51'200);
    Floppy floppy;
    if (!floppy.make({{"L.SND", file(snd(51'200, 8000, 8, 1, data))}})) {
        GTEST_SKIP() << "cannot make a FAT floppy image here (needs dosfstools and mtools)";
    }
    const std::string report = expected::report("L.raw", 51'200, 8000, 8, 1);
    expect_run(floppy.run("L.SND"), report, 0);
    const std::uint64_t after_first = floppy.free_bytes();
    expect_run(floppy.run("L.SND"), report, 0);

    EXPECT_EQ(floppy.free_bytes(), after_first);
    EXPECT_EQ(floppy.files_on_it().at("L.RAW"), file(data));
}

// A 1.44 MB floppy's root folder holds 224 entries: L.SND and these.
Tree root_fillers()
{
    Tree fillers;
    for (int i = 1; i < 224; ++i) {
        fillers["F" + std::to_string(i)] = file("f");
    }
    return fillers;
}

// L.SND converted on a floppy as `setup` says.
Case on_floppy(Case c, FloppySetup setup = {})
{
    c.args = {"L.SND"};
    return arranged(on_a_floppy(std::move(setup)), needing({Needs::dos_runner}, std::move(c)));
}

// A floppy with 3072 bytes free, six 512-byte clusters, and an input of
// `data` declaring `declared` bytes: the output fits to the byte, or is
// refused before a byte is written.
Case with_room_for(std::string name, std::uint32_t declared, const std::string& data)
{
    const bool fits = declared <= 3072;
    std::string out = expected::report("L.raw", declared, 8000, 8, 1);
    if (!fits) {
        out += expected::cannot_write("L.raw");
    }
    return on_floppy({.name = std::move(name),
                      .before = {{"L.SND", file(snd(declared, 8000, 8, 1, data))}},
                      .out = out,
                      .status = fits ? 0 : 1,
                      .changed = {{"L.RAW", file(fits ? padded(data, declared) : "")}}},
                     {.room = 3072});
}

std::vector<Case> image_cases()
{
    const std::string data = pattern(3000);
    const std::string input = snd(3000, 8000, 8, 1, data);
    const std::string report = expected::report("L.raw", 3000, 8000, 8, 1);
    Tree full_root = root_fillers();
    full_root["L.SND"] = file(input);
    std::vector<Case> table = {
        on_floppy({.name = "longer_output_cut",
                   .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(100000, 7))}},
                   .out = report,
                   .changed = {{"L.RAW", file(data)}}}),
        // Created anew where the cut does not take (DOSBox), it stays hidden.
        on_floppy({.name = "hidden_system_output_cut",
                   .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(100000, 7))}},
                   .out = report,
                   .changed = {{"L.RAW", file(data)}}},
                  {.hidden = {"L.RAW"}}),
        on_floppy(
            {.name = "cut_to_nothing",
             .before = {{"L.SND", file(snd(0, 8000, 8, 1, ""))}, {"L.RAW", file(pattern(5000, 7))}},
             .out = expected::report("L.raw", 0, 8000, 8, 1),
             .changed = {{"L.RAW", file("")}}}),
        on_floppy({.name = "created",
                   .before = {{"L.SND", file(input)}},
                   .out = report,
                   .changed = {{"L.RAW", file(data)}}}),
        on_floppy({.name = "full_created_output_takes_nothing",
                   .before = {{"L.SND", file(input)}},
                   .out = report + expected::cannot_write("L.raw"),
                   .status = 1,
                   .changed = {{"L.RAW", file("")}}},
                  {.room = 0}),
        on_floppy({.name = "full_older_output_kept",
                   .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(1000, 7))}},
                   .out = report + expected::cannot_write("L.raw"),
                   .status = 1},
                  {.room = 0}),
        on_floppy({.name = "full_older_output_room_enough",
                   .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(3500, 7))}},
                   .out = report,
                   .changed = {{"L.RAW", file(data)}}},
                  {.room = 0}),
        on_floppy({.name = "root_folder_full",
                   .before = full_root,
                   .out = report + expected::cannot_open_output("L.raw"),
                   .status = 1}),
        on_floppy({.name = "read_only_output_kept",
                   .before = {{"L.SND", file(input)}, {"L.RAW", file("keep")}},
                   .out = report + expected::cannot_open_output("L.raw"),
                   .status = 1},
                  {.read_only = {"L.RAW"}}),
        on_floppy({.name = "read_only_input_read",
                   .before = {{"L.SND", file(input)}},
                   .out = report,
                   .changed = {{"L.RAW", file(data)}}},
                  {.read_only = {"L.SND"}}),
        // DOS's prompt, answered Fail, fails the call: the run says so and
        // ends by itself.
        on_floppy({.name = "write_protected_new_output",
                   .before = {{"L.SND", file(input)}},
                   .out = report + expected::cannot_open_output("L.raw"),
                   .status = 1,
                   .needs = {Needs::critical_errors}},
                  {.write_protected = true}),
        on_floppy({.name = "write_protected_older_output_kept",
                   .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(1000, 7))}},
                   .out = report + expected::cannot_open_output("L.raw"),
                   .status = 1,
                   .needs = {Needs::critical_errors}},
                  {.write_protected = true}),
    };
    table.push_back(with_room_for("exactly_the_room_data", 3072, pattern(3072)));
    table.push_back(with_room_for("one_byte_short_data", 3073, pattern(3073)));
    table.push_back(with_room_for("exactly_the_room_padding", 3072, ""));
    table.push_back(with_room_for("one_byte_short_padding", 3073, ""));
    return table;
}

INSTANTIATE_TEST_SUITE_P(Floppy, FatImage, testing::ValuesIn(image_cases()), row_name<Case>);

// A drive with no disk in it: DOS's prompt, answered Fail, fails the open.
TEST(Dos, AnEmptyDriveFailsTheOpen)
{
    BELVIKO_SKIP_UNLESS(Needs::dos_runner);
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(door)}});
    expect_run(
        run_program(dir.path, {"B:DOOR.SND"}, {.environment = {"BELVIKO_DOS_EMPTY_DRIVE=1"}}),
        expected::cannot_open_input("B:DOOR.SND"), 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(door)}}));
}

// An older output of 2 GiB on a FAT16 disk of 64 KiB clusters (sparse, made
// on the host), with room beside it or none: DOSBox seeks with signed 32-bit
// positions and reads its length as 0, so its length and clusters come
// from its folder entry, and it is cut (removed and created anew, as
// DOSBox's FAT driver takes no cut) and counts as room.
class OlderOutputOf2GiB : public testing::TestWithParam<std::string> {};

TEST_P(OlderOutputOf2GiB, IsCutAndCountsAsRoom)
{
    BELVIKO_SKIP_UNLESS(Needs::dosbox);
    const bool full = GetParam() == "full_disk";
    const std::string data = pattern(10);
    const std::string input = snd(10, 8000, 8, 1, data);
    const TempDir dir;
    const fs::path files = dir.path / "files";
    const std::string disk = (dir.path / "disk.img").string();
    const std::string drive = disk + "@@32256";
    const std::string tool = std::string(BELVIKO_TEST_TOOLS) + "/dos/fat16-disk";
    fs::create_directory(files);
    make_tree(files, {{"X.SND", file(input)}, {"X.RAW", file("x")}, {"FILL", file("f")}});
    const auto host = [&](std::vector<std::string> command) {
        return run_program(files, {}, {.command = std::move(command)});
    };
    ASSERT_EQ(host({tool, "make", disk, "2300"}).status, 0);
    ASSERT_EQ(host({"mcopy", "-i", drive, "X.SND", "X.RAW", "FILL", "::/"}).status, 0);
    ASSERT_EQ(host({tool, "grow", disk, "X       RAW", "2147483648"}).status, 0);
    if (full) {
        ASSERT_EQ(host({tool, "fill", disk, "FILL       "}).status, 0);
    }

    expect_run(run_program(files, {"X.SND"}, {.environment = {"BELVIKO_DOS_DISK=" + disk}}),
               expected::report("X.raw", 10, 8000, 8, 1), 0);
    // The listing first: an output left at 2 GiB is not to be read back.
    const Outcome listing = host({"mdir", "-i", drive, "::/"});
    ASSERT_NE(listing.out.find("X        RAW        10 "), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find(full ? " 2 147 418 112 bytes free" : " 2 411 069 440 bytes free"),
              std::string::npos)
        << listing.out;
    EXPECT_EQ(host({"mtype", "-i", drive, "::/X.RAW"}).out, data);
    EXPECT_EQ(host({"mtype", "-i", drive, "::/X.SND"}).out, input);
}

INSTANTIATE_TEST_SUITE_P(Dos, OlderOutputOf2GiB, testing::Values("room_beside_it", "full_disk"),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

// A drive that fails the write 4 KiB into the output: DOS took clusters for
// the whole call first, and the output is cut back to what was written, so
// that the runner's fsck.fat finds the drive clean.
TEST(Dos, AFailedWriteFreesWhatItTook)
{
    BELVIKO_SKIP_UNLESS(Needs::critical_errors);
    const std::string data = pattern(100'000);
    const std::string input = snd(100'000, 8000, 8, 1, data);
    const TempDir dir;
    make_tree(dir.path, {{"T.SND", file(input)}});
    expect_run(run_program(dir.path, {"T.SND"}, {.environment = {"BELVIKO_DOS_FAIL_WRITE=4096"}}),
               expected::report("T.raw", 100'000, 8000, 8, 1) + expected::cannot_write("T.raw"), 1);
    EXPECT_EQ(read_tree(dir.path),
              (Tree{{"T.SND", file(input)}, {"T.RAW", file(data.substr(0, 4096))}}));
}

// The floppy changed for another through qemu's monitor during the copy:
// DOS raises no critical error and writes on, onto the other disk, which
// the program cannot undo; but the volume's serial number, taken at the
// output's open and again before success, differs, and the run fails.
TEST(Dos, AChangedDiskIsNoSuccess)
{
    BELVIKO_SKIP_UNLESS(Needs::keyboard);
    const std::string input = snd(1'200'000, 8000, 8, 1, "");
    Floppy floppy;
    Floppy other;
    other.serial = "0BE1F00D";
    if (!floppy.make({{"L.SND", file(input)}}) || !other.make({{"OTHER", file("other")}})) {
        GTEST_SKIP() << "cannot make a FAT floppy image here (needs dosfstools and mtools)";
    }
    expect_run(run_program(floppy.dir.path, {"L.SND"},
                           {.environment = {"BELVIKO_DOS_IMAGE=" + floppy.image,
                                            "BELVIKO_DOS_SWAP=65536:" + other.image}}),
               expected::report("L.raw", 1'200'000, 8000, 8, 1) + expected::cannot_write("L.raw"),
               1);
    EXPECT_EQ(floppy.files_on_it().at("L.SND"), file(input));
}

// FAT32: a conversion, and an older, longer output cut to the new length.
TEST(Dos, ConvertsOnFat32)
{
    BELVIKO_SKIP_UNLESS(Needs::fat32);
    const std::string data = pattern(std::size_t{300} << 10U);
    const std::string input = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    for (const bool older : {false, true}) {
        const TempDir dir;
        Tree before = {{"DOOR.SND", file(input)}};
        if (older) {
            before["DOOR.RAW"] = file(pattern(std::size_t{500} << 10U, 7));
        }
        make_tree(dir.path, before);
        expect_run(
            run_program(dir.path, {"DOOR.SND"}, {.environment = {"BELVIKO_DOS_FAT32=1"}}),
            expected::report("DOOR.raw", static_cast<std::uint32_t>(data.size()), 8000, 8, 1), 0);
        EXPECT_EQ(read_tree(dir.path), (Tree{{"DOOR.SND", file(input)}, {"DOOR.RAW", file(data)}}))
            << older;
    }
}

// The free space on a FAT32 drive over 2 GiB, where FreeDOS's function 36h
// counts in scaled clusters, rounded down: function 7303h's exact count
// lets an output that fits through, and refuses one that cannot, before
// the older output is cut. FILL takes all the free space but `room`.
struct Room {
    std::string name;
    std::uint64_t room = 0;
    std::uint32_t data = 0;
    std::optional<std::string> older;
    bool fits = true;
};

class ExactFreeSpace : public testing::TestWithParam<Room> {};

TEST_P(ExactFreeSpace, OnALargeFat32Drive)
{
    BELVIKO_SKIP_UNLESS(Needs::fat32);
    const Room& c = GetParam();
    const std::string data = pattern(c.data);
    const std::string input = snd(c.data, 8000, 8, 1, data);
    const TempDir dir;
    Tree before = {{"T.SND", file(input)}, {"FILL", file("f")}};
    if (c.older) {
        before["T.RAW"] = file(*c.older);
    }
    make_tree(dir.path, before);
    const Outcome outcome = run_program(
        dir.path, {"T.SND"},
        {.environment = {"BELVIKO_DOS_FAT32=2600", "BELVIKO_DOS_ROOM=" + std::to_string(c.room)}});
    const std::string report = expected::report("T.raw", c.data, 8000, 8, 1);
    expect_run(outcome, c.fits ? report : report + expected::cannot_write("T.raw"), c.fits ? 0 : 1);
    EXPECT_EQ(read_tree(dir.path), (Tree{{"T.SND", file(input)},
                                         {"T.RAW", file(c.fits ? data : c.older.value_or(""))}}));
}

INSTANTIATE_TEST_SUITE_P(
    Dos, ExactFreeSpace,
    testing::Values(Room{.name = "three_clusters_free_two_taken", .room = 12288, .data = 8192},
                    Room{.name = "none_free_older_output_kept",
                         .room = 0,
                         .data = 4097,
                         .older = "k",
                         .fits = false}),
    row_name<Room>);

// Ctrl-C during a long copy ends the run with status 1, which a batch reads
// as a failure, whatever BREAK says (as booted, FreeDOS has it off); what
// was written so far stays, and no Ctrl-C is left for the next program
// (the runner looks).
class CtrlC : public testing::TestWithParam<std::string> {};

TEST_P(CtrlC, EndsTheRunAsAFailure)
{
    BELVIKO_SKIP_UNLESS(Needs::keyboard);
    const std::uint32_t declared = 24U << 20U;
    const std::string input = snd(declared, 8000, 8, 1, "");
    const TempDir dir;
    make_tree(dir.path, {{"DOOR.SND", file(input)}});
    std::vector<std::string> environment = {"BELVIKO_DOS_CTRL_C=3"};
    if (GetParam() != "as_booted") {
        environment.push_back("BELVIKO_DOS_BREAK=" + GetParam());
    }
    expect_run(run_program(dir.path, {"DOOR.SND"}, {.environment = environment}),
               expected::report("DOOR.raw", declared, 8000, 8, 1), 1);
    const Tree after = read_tree(dir.path);
    EXPECT_EQ(after.at("DOOR.SND"), file(input));
    const std::string& left = after.at("DOOR.RAW").content;
    EXPECT_GT(left.size(), 0U);
    EXPECT_LT(left.size(), declared);
    EXPECT_EQ(left, padded("", left.size()));
}

INSTANTIATE_TEST_SUITE_P(Dos, CtrlC, testing::Values("as_booted", "ON", "OFF"),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

} // namespace
} // namespace belviko::test
