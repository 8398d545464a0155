#include "host/line_ends.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace belviko {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)

struct Turn {
    std::string name;
    std::string message;
    std::size_t room;                // bytes of text each piece may take
    std::vector<std::string> pieces; // what each call writes, in turn
};

class CrLf : public testing::TestWithParam<Turn> {};

// Every byte goes out once and in order, a line end never split across two
// writes, each piece as full as its room lets it be.
TEST_P(CrLf, FillsEachPieceAndNeverSplitsALineEnd)
{
    const Turn& c = GetParam();
    std::string_view message = c.message;
    std::string text(c.room, '\0');
    std::vector<std::string> pieces;
    do {
        const std::span<const char> piece = host::take_crlf(message, text);
        pieces.emplace_back(piece.begin(), piece.end());
    } while (!message.empty() && pieces.size() <= c.message.size());
    EXPECT_EQ(pieces, c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrLf,
    testing::Values(Turn{"nothing", "", 4, {""}}, Turn{"one_line", "ab\n", 8, {"ab\r\n"}},
                    Turn{"exactly_the_room", "ab\n", 4, {"ab\r\n"}},
                    Turn{"exactly_the_room_without_a_line_end", "abcd", 4, {"abcd"}},
                    Turn{"a_line_end_that_would_be_split", "abc\nd", 4, {"abc", "\r\nd"}},
                    Turn{"lines_in_turn", "a\nb\n", 3, {"a\r\n", "b\r\n"}},
                    Turn{"room_for_one_line_end", "\n\n", 2, {"\r\n", "\r\n"}},
                    Turn{"longer_than_the_room", "abcdefg", 3, {"abc", "def", "g"}}),
    test::row_name<Turn>);

} // namespace
} // namespace belviko
