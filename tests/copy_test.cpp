/*
 * Feeds copy_data rows of a table and compares both the result it returns and the bytes left in
 * the output. A row splits its input in two: a head handed over in memory as if already read, with
 * the stop that ended that read, and a rest still waiting in a file or a pipe. One suite copies
 * without a limit; the other lowers the process's file-size limit just around the copy, so that a
 * write fails midway, and then also measures the output on disk.
 */
#include "copy.hpp"

#include "file_io.hpp"
#include "host.hpp"

#include "harness.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace belviko {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)
using test::TempDir;

using test::padded;
using test::pattern;

// A pipe has no size and no position to seek to, and may hand its bytes over in short pieces.
enum class Feed { file, pipe };

struct CopyCase {
    std::string name;
    std::string head;    // what the first read gave
    Stop head_stop;      // how that read ended
    std::string rest;    // what the input still holds
    std::uint64_t count; // bytes to write
    // Padding counts as bytes written: "abc" that ended early, with a count of 10, expects {10,
    // input_ended}. A failed read is not padded: "ab" expects {2, read_failed}.
    Transfer expected;   // the copy's result
    std::string output;  // the output's content afterwards
    Feed source = Feed::file;
};

// The input: a file holding `head` and `rest`, read up to the rest, as a
// first read leaves it; or a pipe a thread fills with the rest.
struct Input {
    File file;
    std::thread feeder;
    Input(const TempDir& dir, const std::string& head, const std::string& rest, Feed source)
    {
        if (source == Feed::file) {
            test::make_tree(dir.path, {{"in", test::file(head + rest)}});
            EXPECT_TRUE(open_input((dir.path / "in").string(), file));
            // The copy gets the head from memory, so the descriptor must stand just past it; from
            // offset 0 the head would be met twice.
            EXPECT_EQ(::lseek(file.fd, static_cast<off_t>(head.size()), SEEK_SET),
                      static_cast<off_t>(head.size()));
            return;
        }
        // The feeder may still write when the copy has stopped reading.
        (void)std::signal(SIGPIPE, SIG_IGN);
        std::array<int, 2> ends{};
        EXPECT_EQ(::pipe(ends.data()), 0);
        file.fd = ends[0];
        // The text and the write end are captured by value, since the thread outlives the
        // constructor's locals. The thread owns that end, and closing it is what gives the reader
        // its end of input.
        feeder = std::thread([rest, fd = ends[1]] {
            std::size_t at = 0;
            while (at < rest.size()) {
                const ssize_t put = ::write(fd, rest.data() + at, rest.size() - at);
                // With SIGPIPE ignored, a write after the reader has gone returns -1, which ends
                // the loop.
                if (put <= 0) {
                    break;
                }
                at += static_cast<std::size_t>(put);
            }
            ::close(fd);
        });
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    // The close must come before the join: a feeder blocked on a full pipe wakes only when the
    // read end is gone, and joining first could wait forever.
    ~Input()
    {
        // A feeder still writing stops once no reader is left.
        (void)close_file(file);
        // Only a pipe starts a thread, and joining one that never started would throw.
        if (feeder.joinable()) {
            feeder.join();
        }
    }
};

// The case's copy from `input` into `output`.
Transfer copy_case(const Input& input, const File& output, const CopyCase& c)
{
    const auto* head = reinterpret_cast<const unsigned char*>(c.head.data());
    // The opening is built by hand, so a row can pair any head with any stop, a failed read
    // included, without making a real read fail.
    return copy_data(input.file, output, {.data = {head, c.head.size()}, .stop = c.head_stop},
                     c.count);
}

Transfer copy(const TempDir& dir, const CopyCase& c)
{
    Input input(dir, c.head, c.rest, c.source);
    File output;
    EXPECT_EQ(test::open_output(dir.path / "out", input.file, output), Output::ready);
    const Transfer copied = copy_case(input, output, c);
    EXPECT_TRUE(close_file(output));
    // A pipe's feeder may still wait for a reader that has gone.
    (void)close_file(input.file);
    return copied;
}

class Copies : public testing::TestWithParam<CopyCase> {};

TEST_P(Copies, WhatIsPromised)
{
    const CopyCase& c = GetParam();
    const TempDir dir;
    EXPECT_EQ(copy(dir, c), c.expected);
    EXPECT_EQ(test::read_tree(dir.path).at("out"), test::file(c.output));
}

std::vector<CopyCase> copy_cases()
{
    const std::size_t block_size = host::blocks.block_size;
    const std::string data = pattern(block_size * 3 + 5);
    const std::size_t all = 1000 + data.size();
    const std::string head = pattern(1000);
    std::vector<CopyCase> table = {
        {"head_is_everything", "abcd", Stop::none, "ignored", 4, {4, Stop::none}, "abcd"},
        {"head_past_the_count", "abcdef", Stop::none, "", 3, {3, Stop::none}, "abc"},
        {"nothing_to_copy", "abc", Stop::none, "def", 0, {0, Stop::none}, ""},
        {"ended_head_padded",
         "abc",
         Stop::input_ended,
         "",
         10,
         {10, Stop::input_ended},
         padded("abc", 10)},
        {"ended_head_padded_over_blocks",
         "xyz",
         Stop::input_ended,
         "",
         block_size * 3 + 1,
         {block_size * 3 + 1, Stop::input_ended},
         padded("xyz", block_size * 3 + 1)},
        {"empty_ended_head_padded",
         "",
         Stop::input_ended,
         "",
         5,
         {5, Stop::input_ended},
         padded("", 5)},
        {"failed_head_written_then_stopped",
         "ab",
         Stop::read_failed,
         "",
         10,
         {2, Stop::read_failed},
         "ab"},
    };
    for (const Feed source : {Feed::file, Feed::pipe}) {
        const std::string from = source == Feed::file ? "_from_file" : "_from_pipe";
        table.push_back({"head_then_rest_over_blocks" + from,
                         head,
                         Stop::none,
                         data,
                         all,
                         {all, Stop::none},
                         head + data,
                         source});
        // The count stops inside the rest: after the 1000-byte head, three blocks less 2 bytes of
        // it are written and its last 7 are not.
        table.push_back({"rest_past_the_count" + from,
                         head,
                         Stop::none,
                         data,
                         all - 7,
                         {all - 7, Stop::none},
                         (head + data).substr(0, all - 7),
                         source});
        // The input ends one block short of the count, so the output's last block is all padding,
        // yet the full count is reported.
        table.push_back({"rest_ends_early_then_padded" + from,
                         head,
                         Stop::none,
                         data,
                         all + block_size,
                         {all + block_size, Stop::input_ended},
                         padded(head + data, all + block_size),
                         source});
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P(Table, Copies, testing::ValuesIn(copy_cases()), test::row_name<CopyCase>);

// A file-size limit makes a write succeed in part and the next one fail.
class SizeLimit : public testing::TestWithParam<CopyCase> {
  protected:
    rlimit saved{};
    void SetUp() override
    {
        (void)std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    // The limit belongs to the whole process, so it is put back here too, in case the test body
    // was left early.
    void TearDown() override { ::setrlimit(RLIMIT_FSIZE, &saved); }
};

constexpr std::size_t limit = 300'001;

TEST_P(SizeLimit, KeepsEveryByteAWriteAccepted)
{
    const CopyCase& c = GetParam();
    const TempDir dir;
    Input input(dir, c.head, c.rest, c.source);
    File output;
    ASSERT_EQ(test::open_output(dir.path / "out", input.file, output), Output::ready);
    // Lowered only after the input exists, whose 1 MiB file would itself exceed the limit. The
    // hard limit stays as it was, since an unprivileged process could not raise it again.
    const rlimit tight{limit, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const Transfer copied = copy_case(input, output, c);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    (void)close_file(input.file);
    EXPECT_EQ(copied, c.expected);
    // Measured while the descriptor is still open, so it shows what the copy itself left, before
    // close_file runs.
    struct stat info {};
    ASSERT_EQ(::fstat(output.fd, &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), limit);
    // Nothing stays set aside past what was written.
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, limit + test::allocation_slack);
    EXPECT_TRUE(close_file(output));
    EXPECT_EQ(test::read_tree(dir.path).at("out"), test::file(c.output));
}

std::vector<CopyCase> limit_cases()
{
    const std::uint64_t count = std::uint64_t{64} << 20U;
    // 1'048'576 bytes, more than the limit of 300'001, so the data rows fail within the data: the
    // 3-byte head and 299'998 bytes of it are kept.
    const std::string data = pattern(std::size_t{1} << 20U);
    const Transfer cut{limit, Stop::write_failed};
    return {
        {"in_padding", "abc", Stop::input_ended, "", count, cut, padded("abc", limit)},
        {"in_data_from_file", "abc", Stop::none, data, count, cut, ("abc" + data).substr(0, limit)},
        {"in_data_from_pipe", "abc", Stop::none, data, count, cut, ("abc" + data).substr(0, limit),
         Feed::pipe},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, SizeLimit, testing::ValuesIn(limit_cases()),
                         test::row_name<CopyCase>);

} // namespace
} // namespace belviko
