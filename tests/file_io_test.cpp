#include "file_io.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace belviko {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(FileIo, ReadAtLeastGathersAPipesPieces)
{
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    File reader;
    reader.fd = ends[0];
    for (const char* piece : {"abc", "defg", "h"}) {
        ASSERT_EQ(::write(ends[1], piece, std::char_traits<char>::length(piece)),
                  static_cast<ssize_t>(std::char_traits<char>::length(piece)));
    }
    ::close(ends[1]);
    std::array<unsigned char, 16> buffer{};

    const ReadResult first = read_at_least(reader, buffer, 8);
    EXPECT_EQ(first.size, 8U);
    EXPECT_FALSE(first.end);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), "abcdefgh");

    const ReadResult second = read_at_least(reader, buffer, 8);
    EXPECT_EQ(second.size, 0U);
    EXPECT_TRUE(second.end);
    EXPECT_FALSE(second.error);
}

TEST(FileIo, ReadFromAWriteOnlyDescriptorIsAnError)
{
    const TempDir dir;
    test::make_tree(dir.path, {{"f", test::file("data")}});
    File input;
    ASSERT_TRUE(open_input((dir.path / "f").string(), input));
    File output;
    ASSERT_EQ(open_output((dir.path / "f").string(), File{}, output), OutputOpen::opened);
    std::array<unsigned char, 4> buffer{};
    const ReadResult result = read_at_least(output, buffer, 1);
    EXPECT_TRUE(result.error);
}

TEST(FileIo, OutputIsComparedWithTheInputBeforeItIsCut)
{
    const TempDir dir;
    test::make_tree(dir.path, {{"in", test::file("keep me")}, {"link", test::symlink("in")}});
    File input;
    ASSERT_TRUE(open_input((dir.path / "in").string(), input));
    EXPECT_EQ(input.size, 7U);
    EXPECT_TRUE(input.regular);

    for (const char* name : {"in", "link", "./in"}) {
        File output;
        EXPECT_EQ(open_output((dir.path / name).string(), input, output), OutputOpen::is_input)
            << name;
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
    EXPECT_FALSE(input.regular);
    File output;
    EXPECT_EQ(open_output(fifo, input, output), OutputOpen::is_input);
}

TEST(FileIo, AnOtherExistingOutputIsCutToNothing)
{
    const TempDir dir;
    test::make_tree(dir.path, {{"in", test::file("x")}, {"out", test::file("old content")}});
    File input;
    ASSERT_TRUE(open_input((dir.path / "in").string(), input));
    File output;
    ASSERT_EQ(open_output((dir.path / "out").string(), input, output), OutputOpen::opened);
    EXPECT_EQ(output.size, 0U);
    EXPECT_EQ(fs::file_size(dir.path / "out"), 0U);
}

TEST(FileIo, DirectoriesOpenNeitherWay)
{
    const TempDir dir;
    File input;
    EXPECT_FALSE(open_input(dir.path.string(), input));
    File output;
    EXPECT_EQ(open_output(dir.path.string(), input, output), OutputOpen::failed);
}

TEST(FileIo, ReservedSpaceLeavesTheLengthAlone)
{
    const TempDir dir;
    File input;
    File output;
    ASSERT_EQ(open_output((dir.path / "out").string(), input, output), OutputOpen::opened);
    const bool reserved = reserve_space(output, std::uint64_t{1} << 20U);
    EXPECT_EQ(fs::file_size(dir.path / "out"), 0U);
#if defined(__linux__) && !defined(BELVIKO_PORTABLE_IO)
    // Every Linux file system the tests run on (ext4, tmpfs, xfs) can reserve.
    EXPECT_TRUE(reserved);
    struct stat info {};
    ASSERT_EQ(::fstat(output.fd, &info), 0);
    EXPECT_GE(info.st_blocks * 512, 1 << 20);
    // Cutting the file back returns the room it was not given bytes for.
    ASSERT_TRUE(truncate_to(output, 0));
    ASSERT_EQ(::fstat(output.fd, &info), 0);
    EXPECT_EQ(info.st_blocks, 0);
#else
    EXPECT_FALSE(reserved);
#endif
    EXPECT_TRUE(close_file(output));
}

TEST(FileIo, DevicesAreNeverReservedNorCut)
{
    File input;
    File output;
    ASSERT_EQ(open_output("/dev/null", input, output), OutputOpen::opened);
    EXPECT_FALSE(output.regular);
    EXPECT_FALSE(reserve_space(output, 4096));
}

} // namespace
} // namespace belviko
