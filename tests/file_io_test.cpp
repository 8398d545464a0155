#include "file_io.hpp"
#include "host.hpp"

#include "e2e.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace belviko {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
// GoogleTest finds it by argument-dependent lookup, which the check cannot see.
using test::PrintTo; // NOLINT(misc-unused-using-decls)

// An input that is none of the files a test writes.
File unrelated_input()
{
    File input;
    EXPECT_TRUE(open_input("/dev/zero", input));
    return input;
}

// The output at `path`, claimed as a run claims it, beside an unrelated input.
File claimed(const fs::path& path)
{
    File none = unrelated_input();
    File output;
    EXPECT_EQ(test::open_output(path, none, output), Output::ready);
    return output;
}

TEST(FileIo, ReadAtLeastGathersAPipesPieces)
{
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    File reader;
    reader.fd = ends[0];
    for (const std::string piece : {"abc", "defg", "h"}) {
        ASSERT_EQ(::write(ends[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(ends[1]);
    std::array<unsigned char, 16> buffer{};

    EXPECT_EQ(read_at_least(reader, buffer, 8), (Transfer{8, Stop::none}));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), "abcdefgh");
    EXPECT_EQ(read_at_least(reader, buffer, 8), (Transfer{0, Stop::input_ended}));
}

// The output is compared through the descriptor that is locked and
// written, whatever length it shows, and left at its start; over several
// of the guard's reads, past its first 512 bytes.
struct Held {
    std::string name;
    std::string output; // what the output's name holds beforehand
    Output opened;
};

class ContentGuard : public testing::TestWithParam<Held> {};

// The input's first bytes.
const std::string evidence = "HEADER" + test::pattern(1994);

TEST_P(ContentGuard, ReadsTheLockedOutput)
{
    const Held& c = GetParam();
    const TempDir dir;
    test::make_tree(dir.path, {{"out", test::file(c.output)}});
    File none = unrelated_input();
    File output;
    ASSERT_EQ(test::open_output(dir.path / "out", none, output, Wait::yes, evidence), c.opened);
    EXPECT_EQ(test::read_tree(dir.path).at("out"), test::file(c.output));
    if (c.opened == Output::ready) {
        std::array<unsigned char, 4096> buffer{};
        const Transfer got = read_at_least(output, buffer, buffer.size());
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(got.bytes)),
                  c.output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileIo, ContentGuard,
    testing::Values(Held{"a_copy", evidence, Output::is_input},
                    Held{"a_copy_and_more", evidence + ", and more", Output::is_input},
                    // A view with an old, shorter length gives fewer bytes: each of
                    // them, one at the least, is proof.
                    Held{"cut_short", evidence.substr(0, 1300), Output::is_input},
                    Held{"one_byte", "H", Output::is_input},
                    Held{"other_bytes", "HEADER!", Output::ready},
                    Held{"other_bytes_past_the_first_read",
                         evidence.substr(0, 1200) + "x" + evidence.substr(1201), Output::ready},
                    Held{"other_bytes_in_the_last_read", evidence.substr(0, 1999) + "x",
                         Output::ready},
                    Held{"empty", "", Output::ready}),
    test::row_name<Held>);

TEST(FileIo, AWriteThatFailsPartWayCountsWhatItWrote)
{
    // A pipe that holds one page, full after 4096 bytes, never blocking.
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe2(ends.data(), O_NONBLOCK), 0);
    ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    File writer;
    writer.fd = ends[1];
    const std::string bytes(10000, 'x');

    const Transfer put =
        write_all(writer, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    EXPECT_EQ(put, (Transfer{4096, Stop::write_failed}));
    ::close(ends[0]);
}

TEST(FileIo, OutputIsComparedWithTheInputBeforeItIsCut)
{
    const TempDir dir;
    test::make_tree(dir.path, {{"in", test::file("keep me")}, {"link", test::symlink("in")}});
    File input;
    ASSERT_TRUE(open_input((dir.path / "in").string(), input));
    EXPECT_EQ(input.facts.id.size, 7U);
    EXPECT_TRUE(input.facts.regular);

    for (const char* name : {"in", "link", "./in"}) {
        File output;
        EXPECT_EQ(test::open_output(dir.path / name, input, output), Output::is_input) << name;
        EXPECT_EQ(output.fd, -1);
    }
    EXPECT_EQ(test::read_tree(dir.path).at("in"), test::file("keep me"));
}

TEST(FileIo, AFifoIsTheInputToo)
{
    const TempDir dir;
    const auto fifo = (dir.path / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open both ways, so that neither open below waits for a peer.
    File both;
    both.fd = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(both.fd, 0);
    File input;
    ASSERT_TRUE(open_input(fifo, input));
    EXPECT_FALSE(input.facts.regular);
    File output;
    EXPECT_EQ(test::open_output(fifo, input, output), Output::is_input);
}

TEST(FileIo, AnOtherExistingOutputIsCutToNothing)
{
    const TempDir dir;
    test::make_tree(dir.path, {{"in", test::file("x")}, {"out", test::file("old content")}});
    File input;
    ASSERT_TRUE(open_input((dir.path / "in").string(), input));
    File output;
    ASSERT_EQ(test::open_output(dir.path / "out", input, output), Output::ready);
    EXPECT_EQ(fs::file_size(dir.path / "out"), 11U);
    ASSERT_TRUE(cut(output));
    EXPECT_EQ(output.facts.id.size, 0U);
    EXPECT_EQ(fs::file_size(dir.path / "out"), 0U);
}

// The facts go with the descriptor, whichever way the file is moved.
TEST(FileIo, AMovedFileKeepsItsFacts)
{
    const TempDir dir;
    test::make_tree(dir.path, {{"in", test::file("old content")}});
    File opened;
    ASSERT_TRUE(open_input((dir.path / "in").string(), opened));
    const int fd = opened.fd;
    const FileId id = opened.facts.id;
    ASSERT_EQ(id.size, 11U);

    File built(std::move(opened));
    EXPECT_EQ(opened.fd, -1); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(built.fd, fd);
    EXPECT_EQ(built.facts.id, id);
    EXPECT_TRUE(built.facts.known && built.facts.regular && built.facts.holds_bytes);

    File assigned = unrelated_input();
    assigned = std::move(built);
    EXPECT_EQ(assigned.fd, fd);
    EXPECT_EQ(assigned.facts.id, id);
    EXPECT_TRUE(assigned.facts.known && assigned.facts.regular && assigned.facts.holds_bytes);
}

TEST(FileIo, AnOpenOutputIsLockedUntilClosed)
{
    const TempDir dir;
    File output = claimed(dir.path / "out");
    ASSERT_GE(output.fd, 0);
    const int other = ::open((dir.path / "out").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(close_file(output));
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST(FileIo, ALockHeldElsewhereIsBusyAndCutsNothing)
{
    const TempDir dir;
    test::make_tree(dir.path, {{"out", test::file("theirs")}});
    const auto path = (dir.path / "out").string();
    const int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    File none = unrelated_input();
    File output;
    EXPECT_EQ(test::open_output(path, none, output, Wait::no), Output::busy);
    EXPECT_EQ(output.fd, -1);
    EXPECT_EQ(test::read_tree(dir.path).at("out"), test::file("theirs"));
    ::close(other);
    EXPECT_EQ(test::open_output(path, none, output, Wait::no), Output::ready);
}

TEST(FileIo, DirectoriesOpenNeitherWay)
{
    const TempDir dir;
    File input;
    EXPECT_FALSE(open_input(dir.path.string(), input));
    File output;
    EXPECT_EQ(test::open_output(dir.path, input, output), Output::cannot_open);
}

TEST(FileIo, ReservedSpaceLeavesTheLengthAlone)
{
    const TempDir dir;
    File output = claimed(dir.path / "out");
    ASSERT_GE(output.fd, 0);
    const bool reserved = host::fast::reserve_space(output.fd, 0, std::uint64_t{1} << 20U);
    EXPECT_EQ(fs::file_size(dir.path / "out"), 0U);
    if (!host::fast::moves_data()) {
        EXPECT_FALSE(reserved);
        return;
    }
    // Every Linux file system the tests run on (ext4, tmpfs, xfs) can reserve.
    EXPECT_TRUE(reserved);
    struct stat info {};
    ASSERT_EQ(::fstat(output.fd, &info), 0);
    EXPECT_GE(info.st_blocks * 512, 1 << 20);
    // Cutting the file back returns the room it was not given bytes for.
    ASSERT_TRUE(host::truncate(output.fd, 0));
    ASSERT_EQ(::fstat(output.fd, &info), 0);
    EXPECT_EQ(info.st_blocks, 0);
}

// A device has no length to cut: the cut leaves it alone and succeeds. The
// kernel refuses to cut this one (EINVAL), so a cut that asked the host
// would fail.
TEST(FileIo, DevicesAreNeverCut)
{
    File output = claimed("/dev/null");
    ASSERT_GE(output.fd, 0);
    ASSERT_NE(::ftruncate(output.fd, 0), 0);
    EXPECT_FALSE(output.facts.regular);
    EXPECT_TRUE(cut(output));
}

TEST(FileIo, MemoryFileSystemsAreNotReserved)
{
    if (::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
    const TempDir dir("/dev/shm");
    File output = claimed(dir.path / "out");
    ASSERT_GE(output.fd, 0);
    EXPECT_FALSE(host::fast::reservation_pays(output.fd));
}

} // namespace
} // namespace belviko
