#include "snd_header.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>

namespace belviko {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)

using Bytes = std::array<unsigned char, snd_header_size>;

// Every word, the three the converter never looks at included, comes out
// whole and in its place: least significant byte first, on any host.
TEST(SndHeader, DecodesEachWordLeastSignificantByteFirst)
{
    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i + 1);
    }
    const SndHeader header = decode_snd_header(bytes);
    EXPECT_EQ(header.opaque_0, 0x04030201U);
    EXPECT_EQ(header.opaque_1, 0x08070605U);
    EXPECT_EQ(header.data_bytes, 0x0C0B0A09U);
    EXPECT_EQ(header.sample_rate, 0x100F0E0D);
    EXPECT_EQ(header.sample_bits, 0x14131211);
    EXPECT_EQ(header.channels, 0x18171615);
    EXPECT_EQ(header.opaque_6, 0x1C1B1A19U);
}

struct Word {
    std::string name;
    std::array<unsigned char, 4> bytes;
    std::uint32_t as_unsigned;
    std::int32_t as_signed;
};

class Words : public testing::TestWithParam<Word> {};

// The length reads as unsigned, the three reported fields as signed, from
// the same bits.
TEST_P(Words, ReadUnsignedForTheLengthAndSignedForTheRest)
{
    const Word& word = GetParam();
    Bytes bytes{};
    for (const std::size_t offset : {8U, 12U, 16U, 20U}) {
        std::copy(word.bytes.begin(), word.bytes.end(), bytes.begin() + offset);
    }
    const SndHeader header = decode_snd_header(bytes);
    EXPECT_EQ(header.data_bytes, word.as_unsigned);
    EXPECT_EQ(header.sample_rate, word.as_signed);
    EXPECT_EQ(header.sample_bits, word.as_signed);
    EXPECT_EQ(header.channels, word.as_signed);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Words,
    testing::Values(Word{"zero", {0x00, 0x00, 0x00, 0x00}, 0U, 0},
                    Word{"one", {0x01, 0x00, 0x00, 0x00}, 1U, 1},
                    Word{"rate_11025", {0x11, 0x2B, 0x00, 0x00}, 11025U, 11025},
                    Word{"all_ones", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFU, -1},
                    Word{"top_bit_only", {0x00, 0x00, 0x00, 0x80}, 0x80000000U, INT32_MIN},
                    Word{"largest_signed", {0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFFU, INT32_MAX}),
    test::row_name<Word>);

} // namespace
} // namespace belviko
