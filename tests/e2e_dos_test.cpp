// End-to-end cases that only a DOS program under DOSBox meets: links the
// host made in a mounted folder, and FAT disk images through DOS's own file
// system, which takes a cut or a read-only file otherwise than the host does.

#include "e2e.hpp"

#include <filesystem>
#include <string>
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

// The data and the padding go through a buffer past the program's own
// segment where DOS gave the program the memory; with only what the segment
// needs (64 KiB, here 91 KiB free), they go through the near buffer, slower
// and as exact.
TEST(Dos, ConvertsWithOnlyTheMemoryItsSegmentNeeds)
{
    BELVIKO_SKIP_UNLESS(Needs::dosbox);
    const std::string data = pattern(std::size_t{200} << 10U);
    const auto declared = static_cast<std::uint32_t>(data.size() * 2);
    for (const char* taken : {"", "540"}) {
        const TempDir dir;
        make_tree(dir.path, {{"DOOR.SND", file(snd(declared, 8000, 8, 1, data))}});
        expect_run(run_program(dir.path, {"DOOR.SND"},
                               {.environment = {std::string("BELVIKO_DOS_LOADFIX=") + taken}}),
                   expected::report("DOOR.raw", declared, 8000, 8, 1), 0);
        EXPECT_EQ(read_tree(dir.path).at("DOOR.RAW"), file(padded(data, declared))) << taken;
    }
}

// A FAT floppy image, filled from a folder, that DOS then sees as C:.
struct Floppy {
    TempDir dir;
    fs::path files = dir.path / "files";
    fs::path back = dir.path / "back";
    std::string image = (dir.path / "floppy.img").string();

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
        return tool({"mkfs.fat", "-C", image, "1440"}) == 0 && tool(copy_in) == 0;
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

    // Takes every free cluster with a file of its own, FILL.
    std::string fill()
    {
        std::string filler = pattern(static_cast<std::size_t>(free_bytes()), 3);
        make_tree(files, {{"FILL", file(filler)}});
        EXPECT_EQ(tool({"mcopy", "-i", image, "FILL", "::/"}), 0);
        EXPECT_EQ(free_bytes(), 0U);
        return filler;
    }

    [[nodiscard]] Outcome run(const std::string& input) const
    {
        return run_program(dir.path, {input}, {.environment = {"BELVIKO_DOS_IMAGE=" + image}});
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

// A floppy image's files before and after a run, with the files that are
// read-only there.
struct Image {
    std::string name;
    Tree before;
    std::vector<std::string> read_only;
    bool full = false; // no cluster left free before the run
    std::string input;
    std::string out;
    int status = 0;
    Tree changed;
};

class FatImage : public testing::TestWithParam<Image> {};

TEST_P(FatImage, TakesCutsAndReadOnlyFiles)
{
    BELVIKO_SKIP_UNLESS(Needs::dosbox);
    const Image& c = GetParam();
    Floppy floppy;
    if (!floppy.make(c.before)) {
        GTEST_SKIP() << "cannot make a FAT floppy image here (needs dosfstools and mtools)";
    }
    for (const auto& name : c.read_only) {
        ASSERT_EQ(floppy.tool({"mattrib", "-i", floppy.image, "+r", "::/" + name}), 0);
    }
    Tree expected = c.before;
    if (c.full) {
        expected["FILL"] = file(floppy.fill());
    }

    const Outcome outcome = floppy.run(c.input);

    expect_run(outcome, c.out, c.status);
    for (const auto& [name, entry] : c.changed) {
        expected[name] = entry;
    }
    EXPECT_EQ(floppy.files_on_it(), expected);
}

// DOSBox's create over an existing file keeps the old file's clusters
// allocated: a second conversion must leave as much room as the first.
TEST(Dos, ASecondConversionTakesNoMoreRoom)
{
    BELVIKO_SKIP_UNLESS(Needs::dosbox);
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

std::vector<Image> image_cases()
{
    const std::string data = pattern(3000);
    const std::string input = snd(3000, 8000, 8, 1, data);
    const std::string report = expected::report("L.raw", 3000, 8000, 8, 1);
    return {
        {.name = "longer_output_cut",
         .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(100000, 7))}},
         .input = "L.SND",
         .out = report,
         .changed = {{"L.RAW", file(data)}}},
        {.name = "cut_to_nothing",
         .before = {{"L.SND", file(snd(0, 8000, 8, 1, ""))}, {"L.RAW", file(pattern(5000, 7))}},
         .input = "L.SND",
         .out = expected::report("L.raw", 0, 8000, 8, 1),
         .changed = {{"L.RAW", file("")}}},
        {.name = "created",
         .before = {{"L.SND", file(input)}},
         .input = "L.SND",
         .out = report,
         .changed = {{"L.RAW", file(data)}}},
        {.name = "full_created_output_takes_nothing",
         .before = {{"L.SND", file(input)}},
         .full = true,
         .input = "L.SND",
         .out = report + expected::cannot_write("L.raw"),
         .status = 1,
         .changed = {{"L.RAW", file("")}}},
        {.name = "full_older_output_kept",
         .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(1000, 7))}},
         .full = true,
         .input = "L.SND",
         .out = report + expected::cannot_write("L.raw"),
         .status = 1},
        {.name = "full_older_output_room_enough",
         .before = {{"L.SND", file(input)}, {"L.RAW", file(pattern(3500, 7))}},
         .full = true,
         .input = "L.SND",
         .out = report,
         .changed = {{"L.RAW", file(data)}}},
        {.name = "read_only_output_kept",
         .before = {{"L.SND", file(input)}, {"L.RAW", file("keep")}},
         .read_only = {"L.RAW"},
         .input = "L.SND",
         .out = report + expected::cannot_open_output("L.raw"),
         .status = 1},
    };
}

INSTANTIATE_TEST_SUITE_P(Floppy, FatImage, testing::ValuesIn(image_cases()), row_name<Image>);

} // namespace
} // namespace belviko::test
